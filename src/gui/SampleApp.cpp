/*
 * Builds the main window in its constructor: a fixed canvas with the logo, an optional bell and
 * the greeting, then a notebook whose tabs work on one shared Data object. The order counts: the
 * bell comes before the greeting, which measures the room left of it, and the Data object before
 * the tabs, which take references to it. Account values come from the record handed to the
 * constructor and are passed on to the tabs. While a publishing run works, a close is refused and
 * the run asked to stop; the window then closes itself once the run's dialog is destroyed.
 */
#include "gui/SampleApp.h"

#include "gui/Feedback.h"
#include "gui/Look.h"
#include "gui/PublishingRunDialog.h"
#include "gui/tab1.h"
#include "gui/tab6.h"
#include "gui/tab2.h"
#include "gui/tab3.h"
#include "gui/tab4.h"
#include "inventory/Listing.h"
#include "util/Paths.h"
#include "util/Trace.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <array>

namespace torvela {
namespace {

// The parent owns the returned label. Text and geometry are left to buildGreeting, which needs the
// font set here to measure and elide the name.
QLabel* greetingLine(QWidget* parent, const QFont& font, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: white;").arg(cssColor(colors::kGrey)));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

// The parts of `start` are moved into members one by one, so the argument is spent when the body
// begins; everything below reads the members instead.
SampleApp::SampleApp(const Folders& folders, std::string name, long long id, AppContext context,
                     account::MainWindowStart start, QWidget* parent)
    : QWidget(parent), m_saveFolder(folders.saveFolder), m_dbFolder(folders.dbFolder), m_appFolder(folders.appFolder),
      m_nameAtSignIn(std::move(name)), m_id(id), m_context(std::move(context)), m_endpoints(std::move(start.endpoints)),
      m_account(std::move(start.account)), m_announcement(std::move(start.announcement)) {
    setObjectName(QStringLiteral("SampleApp"));

    applyStyles();
    setFixedSize(950, 650);
    setWindowIcon(appIcon(m_appFolder, "favicon.ico"));
    setWindowTitle(QStringLiteral("Torvela - Velmora"));

    auto* canvas = new QFrame(this);
    canvas->setObjectName(QStringLiteral("canvas"));
    // The canvas is taller than the fixed window, 800 against 650, and its lowest 150 pixels are
    // cut off. What is placed on it has to end above 650, as the notebook does at 80 + 560 = 640.
    canvas->setGeometry(0, 0, 950, 800);
    setBackground(canvas, colors::kWhite);
    auto* logo = new QLabel(canvas);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(appPixmap(m_appFolder, "logo_torvela_small.png"));
    logo->move(20, 10);
    logo->adjustSize();
    auto* divider = new QFrame(canvas);
    divider->setGeometry(10, 70, 930, 2);
    setBackground(divider, colors::kRule);

    // Without an announcement m_bell stays null, and buildGreeting tests for that to decide how
    // far right its lines may reach.
    if (!m_announcement.empty()) {
        m_bell = new QPushButton(canvas);
        m_bell->setObjectName(QStringLiteral("bell"));
        const QPixmap bell = appPixmap(m_appFolder, "campana.png");
        m_bell->setIcon(bell);
        m_bell->setIconSize(bell.size());
        m_bell->setFlat(true);
        m_bell->setCursor(Qt::PointingHandCursor);
        m_bell->setStyleSheet(QStringLiteral("QPushButton { background: white; border: none; }"));
        m_bell->setGeometry(900, 18, bell.width() + 4, bell.height() + 4);
        connect(m_bell, &QPushButton::clicked, this, &SampleApp::abre_anuncio);
    }
    buildGreeting(canvas);

    m_notebook = new QTabWidget(canvas);
    m_notebook->setObjectName(QStringLiteral("notebook"));
    m_notebook->setGeometry(10, 80, 930, 560);

    m_data = std::make_unique<Data>();
    // Drawn anew for each window and set before buildTabs, so a tab that reads the limit while it
    // is being built finds it in place.
    m_data->limite_diario_a_publicar_hoy.set(static_cast<int>(m_context.random().uniformInt(30, 40)));

    buildTabs();
}

SampleApp::~SampleApp() = default;

void SampleApp::buildGreeting(QWidget* canvas) {
    // Both lines end at the right edge, before the bell when there is one. A name too long for
    // the room left of it, beside the logo, is elided and shown whole in its tooltip.
    constexpr int kLeft = 400;
    // With the bell at x = 900 the right edge is 892 and the greeting 492 pixels wide; without it
    // the edge is 940 and the width 540.
    const int right = m_bell ? m_bell->x() - 8 : 940;
    auto* greeting = new QFrame(canvas);
    greeting->setObjectName(QStringLiteral("greeting"));
    setBackground(greeting, colors::kWhite);
    greeting->setGeometry(kLeft, 0, right - kLeft, 70);

    auto* welcome = greetingLine(greeting, uiFont(16), QStringLiteral("welcome"));
    welcome->setText(QStringLiteral("Bienvenido"));
    // The name may come as something other than text; displayValue then supplies the wording.
    const Json& nombre = m_account.at("NombreAgente");
    const QString fullName =
        QString::fromStdString(nombre.is_string() ? nombre.get<std::string>() : displayValue(nombre));
    auto* agentName = greetingLine(greeting, uiFont(10, true), QStringLiteral("agentName"));
    // Measured with the label's own font and the full width of the frame, the same width the label
    // gets below, so the elided text fits it exactly as calculated.
    const QString shown = QFontMetrics(agentName->font()).elidedText(fullName, Qt::ElideRight, greeting->width());
    agentName->setText(shown);
    if (shown != fullName)
        agentName->setToolTip(fullName);
    // Set even when nothing was cut, so assistive tools read the whole name and not the elided
    // one.
    agentName->setAccessibleName(fullName);

    // Size hints depend on text and font, so they are read only now that both are set. The name
    // line starts where the welcome line ends.
    const int welcomeHeight = welcome->sizeHint().height();
    welcome->setGeometry(0, 0, greeting->width(), welcomeHeight);
    agentName->setGeometry(0, welcomeHeight, greeting->width(), agentName->sizeHint().height());
}
// Set on the window, the sheet cascades to its child widgets, including tabs added later. One
// arg() call fills every %1 with the same grey, so a second colour would need its own marker and
// argument.
void SampleApp::applyStyles() {
    const QString grey = cssColor(colors::kGrey);
    setStyleSheet(QStringLiteral("QTabWidget::pane { border: 1px solid %1; }"
                                 "QTabBar::tab { margin: 1px 1px 0px 1px; padding: 5px 6px;"
                                 " font: bold 10pt \"URW Gothic L\"; background: #e6e6e6; color: black;"
                                 " border: 1px solid %1; border-bottom: none; }"
                                 "QTabBar::tab:selected { background: %1; }"
                                 "QFrame[themed=\"true\"] { background-color: %1; color: red; border: 1px solid %1; }"
                                 "QHeaderView::section { color: black; background-color: %1; }"
                                 "QTreeView, QTableView { background-color: %1; }"
                                 "QTreeView::item { height: 15px; }")
                      .arg(grey));
}

void SampleApp::buildTabs() {
    // Built and added in this order: each tab reads what the ones before it put into the shared state.
    struct Page {
        const char* objectName;
        QString caption;
    };
    const std::array<Page, 5> pages = {{{"tab1", QStringLiteral("Perfil de Usuario")},
                                        {"tab2", QStringLiteral("Inmuebles publicados")},
                                        {"tab3", QStringLiteral("Publicar inmuebles")},
                                        {"tab4", QStringLiteral("Alertas de actualización")},
                                        {"tab6", QStringLiteral("Links de trabajo Online")}}};
    // Gives a tab plain text whatever type the record holds: strings as they are, other values
    // through displayValue.
    auto text = [this](const char* key) {
        const Json& value = m_account.at(key);
        return value.is_string() ? value.get<std::string>() : displayValue(value);
    };
    // An id that is no whole number becomes 0 for the publish and alerts tabs; tab6 gets the value
    // unconverted.
    const long long idAgente = parseWholeNumber(m_account.at("id_agente")).value_or(0);
    // Kept outside the loop because the alerts tab connects to it. "tab3" must therefore stay
    // ahead of "tab4" in `pages`; otherwise the connection would be attempted with a null sender
    // and the alerts table would not be filled by that signal.
    tab3* publish = nullptr;
    for (const auto& page : pages) {
        // A string_view makes the tests below compare characters; on the bare pointers == would
        // compare addresses.
        const std::string_view name(page.objectName);
        QWidget* widget = nullptr;
        if (name == "tab1") {
            widget = new tab1(m_notebook, *m_data, m_appFolder, m_account, m_context);
        } else if (name == "tab6") {
            widget = new tab6(m_notebook, m_account.at("id"), m_account.at("id_grupo"), m_account.at("id_agente"),
                              m_context);
        } else if (name == "tab2") {
            widget = new tab2(m_notebook, *m_data, m_saveFolder, m_dbFolder, m_appFolder, m_id, m_account.at("id_grupo"),
                              text("fecha_activacion"), text("fecha_suspension"), m_account.at("grupos"), m_context);
        } else if (name == "tab3") {
            // Its inventory downloads on a worker; the window shows the progress meanwhile.
            publish = new tab3(m_notebook, *m_data, m_saveFolder, m_dbFolder, m_appFolder, m_id, m_account.at("id_grupo"),
                               idAgente, text("NombreAgente"), text("cel"), m_account.at("grupos"), text("Adicional"),
                               m_context);
            widget = publish;
        } else if (name == "tab4") {
            auto* alerts = new tab4(m_notebook, *m_data, m_appFolder, m_dbFolder, m_id, m_account.at("id_grupo"), idAgente);
            // The alerts compare with the inventory of the publish tab's first search.
            connect(publish, &tab3::inventoryLoaded, alerts, &tab4::llenar_tabla);
            widget = alerts;
        } else {
            auto* frame = new QFrame;
            frame->setObjectName(QString::fromLatin1(page.objectName));
            frame->setProperty("themed", true);
            widget = frame;
        }
        // The notebook takes ownership of the page here, and the order of these calls is the order
        // of the tabs on screen.
        m_notebook->addTab(widget, page.caption);
    }
}

void SampleApp::closeEvent(QCloseEvent* event) {
    // The run's last updates of the shared state and its report reach the agent before the tabs go:
    // the report names the listings that may have been clicked without a record.
    bool running = false;
    // The search is recursive, so a dialog parented to a tab is found as well as one parented to
    // the window. Dialogs whose run has ended are skipped and do not hold the window back.
    for (auto* run : findChildren<PublishingRunDialog*>()) {
        if (!run->isRunning())
            continue;
        running = true;
        // This only asks; the run may go on for a while after the call returns, which is why the
        // close is refused below.
        run->requestStop();
        // The signal is sent from inside the dialog's destruction, so the close is queued until
        // the event loop is back. The unique flag keeps repeated attempts from piling up: three
        // clicks on ✕ leave one connection. The queued close comes through this method again and
        // is refused once more if another run still works.
        connect(run, &QObject::destroyed, this, &QWidget::close,
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    }
    if (running) {
        trace("Se detiene la publicación en curso; la ventana se cerrará al cerrar el informe.");
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// The bell that leads here exists only when the link is not empty; other callers of this public
// slot can check evalua_anuncios() first.
void SampleApp::abre_anuncio() {
    openInBrowser(this, m_announcement);
}

} // namespace torvela
