#pragma once

#include "account/SignIn.h"
#include "gui/AppContext.h"
#include "gui/Data.h"
#include "service/Endpoints.h"
#include "util/Paths.h"

#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

class QCloseEvent;
class QPushButton;
class QTabWidget;

namespace torvela {

// The main window: greeting, announcement bell and the notebook of the agent's tabs, with the
// shared state that those tabs and the publishing run see each other's work through. What it
// needs from the service (its endpoints, the account record, the announcement) is loaded before,
// on a worker, by account::loadMainWindowStart; building the window itself waits for nothing.
class SampleApp : public QWidget {
    Q_OBJECT
public:
    // `folders` as the sign-in window prepared them: the base folder, the photos' and the stores'.
    SampleApp(const Folders& folders, std::string name, long long id, AppContext context,
              account::MainWindowStart start, QWidget* parent = nullptr);
    ~SampleApp() override;

    Data& data() { return *m_data; }
    // The account record's values that the tabs receive.
    const Json& account() const { return m_account; }
    const std::filesystem::path& appFolder() const { return m_appFolder; }
    QTabWidget* notebook() const { return m_notebook; }

    // The link of the last active announcement, or empty text.
    const std::string& evalua_anuncios() const { return m_announcement; }

public slots:
    void abre_anuncio();

protected:
    // A publishing run under way is asked to stop first (as Detener); the window stays until the
    // agent has closed the run's report, then closes.
    void closeEvent(QCloseEvent* event) override;

private:
    void applyStyles();
    void buildGreeting(QWidget* canvas);
    void buildTabs();

    std::filesystem::path m_saveFolder;
    std::filesystem::path m_dbFolder;
    std::filesystem::path m_appFolder;
    std::string m_nameAtSignIn; // the greeting takes the name from the directory instead
    long long m_id = 0;
    AppContext m_context;
    Endpoints m_endpoints;
    Json m_account = Json::object();
    std::string m_announcement;
    std::unique_ptr<Data> m_data;

    QPushButton* m_bell = nullptr;
    QTabWidget* m_notebook = nullptr;
};

} // namespace torvela
