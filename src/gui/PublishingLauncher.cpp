#include "gui/PublishingLauncher.h"

#include "gui/PublishingRunDialog.h"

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
        auto* dialog = startPublishingRun(parent, data, m_context, std::move(args), std::move(request.batch),
                                          [ended](const publishing::RunReport&) {
                                              if (ended)
                                                  ended();
                                          });
        // The run could not start (the agent was told why).
        if (!dialog && ended)
            ended();
    }

private:
    AppContext m_context;
};

} // namespace

std::shared_ptr<PublishingLauncher> defaultPublishingLauncher(const AppContext& context) {
    return std::make_shared<DialogPublishing>(context);
}

} // namespace torvela
