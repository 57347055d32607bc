#include "gui/PublishingLauncher.h"

#include "util/Trace.h"

#include <QMessageBox>
#include <QWidget>

namespace torvela {
namespace {

class UnavailablePublishing final : public PublishingLauncher {
public:
    void start(QWidget* parent, Data&, PublishingRequest request, std::function<void()> ended) override {
        trace("La publicación en Marketplace no está disponible en esta versión; lote sin publicar: " +
              std::to_string(request.batch.size()));
        QMessageBox box(QMessageBox::Information, QStringLiteral("Publicar inmuebles"),
                        QStringLiteral("La publicación en Marketplace todavía no está disponible en esta versión "
                                       "de Torvela.\nNo se publicó ninguna propiedad."),
                        QMessageBox::Ok, parent ? parent->window() : nullptr);
        box.setObjectName(QStringLiteral("publishingUnavailableBox"));
        box.exec();
        if (ended)
            ended();
    }
};

} // namespace

std::shared_ptr<PublishingLauncher> defaultPublishingLauncher() {
    return std::make_shared<UnavailablePublishing>();
}

} // namespace torvela
