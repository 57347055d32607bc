#include "gui/PublishingLauncher.h"

#include "gui/PublishingRunDialog.h"

#include <QApplication>

#include <utility>

namespace torvela {
namespace {

class DialogPublishing final : public PublishingLauncher {
public:
    explicit DialogPublishing(AppContext context) : m_context(std::move(context)) {}

    void start(QWidget* parent, Data& data, PublishingRequest request, std::function<void()> ended) override {
        publishing::RunArguments args;
        args.save_folder = request.saveFolder;
        args.db_folder = request.dbFolder;
        args.id_agente = request.idAgente;
        args.id_user = request.idUser;
        args.nombreAgente = request.nombreAgente;
        args.celularAgente = request.cel;
        args.adicional = request.adicional;
        args.urlLinks = request.bootstrapUrl;
        args.lockHolder = "torvela (publicación)";
        // Called once, whichever way comes first.
        auto pending = std::make_shared<std::function<void()>>(std::move(ended));
        auto finish = [pending] {
            if (auto call = std::exchange(*pending, nullptr))
                call();
        };
        auto* dialog = startPublishingRun(parent, data, m_context, std::move(args), std::move(request.batch),
                                          [finish](const publishing::RunReport&) { finish(); });
        // The run could not start (the agent was told why).
        if (!dialog) {
            finish();
            return;
        }
        // The dialog goes before its run ended only with its window, while that is being destroyed:
        // `ended` waits until the destruction is over.
        QObject::connect(dialog, &QObject::destroyed, qApp, [finish] {
            QMetaObject::invokeMethod(qApp, finish, Qt::QueuedConnection);
        });
    }

private:
    AppContext m_context;
};

} // namespace

std::shared_ptr<PublishingLauncher> defaultPublishingLauncher(const AppContext& context) {
    return std::make_shared<DialogPublishing>(context);
}

} // namespace torvela
