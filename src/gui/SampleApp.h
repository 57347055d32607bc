#pragma once

#include "gui/AppContext.h"
#include "gui/Data.h"
#include "gui/Feedback.h"
#include "service/Endpoints.h"

#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QPushButton;
class QTabWidget;

namespace torvela {

// The main window: greeting, announcement bell and the notebook of the agent's tabs, with the
// shared state that those tabs and the publishing run see each other's work through.
class SampleApp : public QWidget {
    Q_OBJECT
public:
    SampleApp(std::filesystem::path saveFolder, std::filesystem::path dbFolder, std::string name, long long id,
              AppContext context, QWidget* parent = nullptr);
    ~SampleApp() override;

    // Set when the window could not be built; it must then not be shown.
    const std::optional<Failure>& failure() const { return m_failure; }

    Data& data() { return *m_data; }
    // The account record's values that the tabs receive.
    const Json& account() const { return m_account; }
    const std::filesystem::path& appFolder() const { return m_appFolder; }
    QTabWidget* notebook() const { return m_notebook; }

    // The link of the last active announcement, or empty text.
    Result<std::string> evalua_anuncios();

public slots:
    void abre_anuncio();

private:
    bool fail(const std::string& consoleLine);
    void applyStyles();
    void buildTabs();

    std::filesystem::path m_saveFolder;
    std::filesystem::path m_dbFolder;
    std::filesystem::path m_appFolder;
    std::string m_nameAtSignIn; // the greeting takes the name from the directory instead
    long long m_id = 0;
    AppContext m_context;
    Endpoints m_endpoints;
    std::string m_linkBase;
    Json m_account = Json::object();
    std::string m_announcement;
    std::unique_ptr<Data> m_data;
    std::optional<Failure> m_failure;

    QPushButton* m_bell = nullptr;
    QTabWidget* m_notebook = nullptr;
};

} // namespace torvela
