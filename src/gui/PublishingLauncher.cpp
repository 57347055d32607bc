#include "gui/PublishingLauncher.h"

#include "gui/PublishingRunDialog.h"

#include <QApplication>

#include <utility>

namespace torvela {
namespace {

class DialogPublishing final : public PublishingLauncher {
public:
    explicit DialogPublishing(AppContext context) : m_context(std::move(context)) {}

    void start(QWidget* parent, SessionState& state, PublishingRequest request, std::function<void()> ended) override {
        // Called once, whichever way comes first.
        auto pending = std::make_shared<std::function<void()>>(std::move(ended));
        auto finish = [pending] {
            if (auto call = std::exchange(*pending, nullptr))
                call();
        };
        auto* dialog =
            startPublishingRun(parent, state, m_context, std::move(request.account), std::move(request.batch),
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
