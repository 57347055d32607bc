/*
 * Builds the signed-in agent's window and keeps it in step with a publishing run. The constructor
 * lays out the header, then creates the shared state, then the tabs and the run strip, which both
 * need that state. From there control arrives through signals: each change of the state's run cell
 * calls followRun, which resizes the window and wires the strip's labels to the run's dialog.
 * Closing goes through closeEvent, which puts the close off while a run is still working and
 * repeats it once that run's dialog is destroyed.
 */
#include "gui/MainWindow.h"

#include "gui/AlertsTab.h"
#include "gui/Feedback.h"
#include "gui/Look.h"
#include "gui/ProfileTab.h"
#include "gui/PublishTab.h"
#include "gui/PublishedTab.h"
#include "gui/PublishingRunDialog.h"
#include "gui/WorkLinksTab.h"
#include "util/Trace.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>

namespace torvela {
namespace {

constexpr int kWindowHeight = 650;
constexpr int kStripHeight = 40;

// Returns the label without text or geometry; buildGreeting sets both once it knows the room
// available.
QLabel* greetingLine(QWidget* parent, const QFont& font, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: white;").arg(cssColor(colors::kGrey)));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

// Takes `start` by value and uses it up: the account record is read into m_account, and the
// announcement text is moved into the window.
MainWindow::MainWindow(const Folders& folders, long long accountId, AppContext context, account::MainWindowStart start,
                       QWidget* parent)
    : QWidget(parent), m_account(account::AgentAccount::fromRecord(accountId, start.account, folders)),
      m_context(std::move(context)), m_announcement(std::move(start.announcement)) {
    setObjectName(QStringLiteral("mainWindow"));

    applyStyles();
    setFixedSize(950, kWindowHeight);
    setWindowIcon(appIcon(m_account.folders.appFolder, "favicon.ico"));
    setWindowTitle(QStringLiteral("Torvela - Velmora"));

    auto* canvas = new QFrame(this);
    canvas->setObjectName(QStringLiteral("canvas"));
    // Taller than the window on purpose of covering: at 800 it still fills the background when the
    // run strip raises the height from 650 to 690.
    canvas->setGeometry(0, 0, 950, 800);
    setBackground(canvas, colors::kWhite);
    auto* logo = new QLabel(canvas);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(appPixmap(m_account.folders.appFolder, "logo_torvela_small.png"));
    logo->move(20, 10);
    // No layout manages the logo, so the label has to be sized to its picture here.
    logo->adjustSize();
    auto* divider = new QFrame(canvas);
    divider->setGeometry(10, 70, 930, 2);
    setBackground(divider, colors::kRule);

    // Without an announcement m_bell stays null, and buildGreeting reads that to decide how far
    // right the text may go. The bell therefore has to be settled before the greeting is built.
    if (!m_announcement.empty()) {
        m_bell = new QPushButton(canvas);
        m_bell->setObjectName(QStringLiteral("bell"));
        const QPixmap bell = appPixmap(m_account.folders.appFolder, "campana.png");
        m_bell->setIcon(bell);
        m_bell->setIconSize(bell.size());
        m_bell->setFlat(true);
        m_bell->setCursor(Qt::PointingHandCursor);
        m_bell->setStyleSheet(QStringLiteral("QPushButton { background: white; border: none; }"));
        m_bell->setGeometry(900, 18, bell.width() + 4, bell.height() + 4);
        connect(m_bell, &QPushButton::clicked, this, &MainWindow::openAnnouncement);
    }
    buildGreeting(canvas);

    m_notebook = new QTabWidget(canvas);
    m_notebook->setObjectName(QStringLiteral("notebook"));
    m_notebook->setGeometry(10, 80, 930, 560);

    // Must exist before buildTabs and buildRunStrip, which both dereference it.
    m_state = std::make_unique<SessionState>();
    // The daily limit is drawn from the range 30 to 40 for this window, before any tab is built on
    // the state.
    m_state->dailyLimit.set(static_cast<int>(m_context.random().uniformInt(30, 40)));

    buildTabs();
    buildRunStrip();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildGreeting(QWidget* canvas) {
    // Both lines end at the right edge, before the bell when there is one. A name too long for
    // the room left of it, beside the logo, is elided and shown whole in its tooltip.
    constexpr int kLeft = 400;
    // With the bell at x 900 the text ends at 892, leaving a frame 492 wide; without it the text
    // ends at 940 and the frame is 540 wide.
    const int right = m_bell ? m_bell->x() - 8 : 940;
    auto* greeting = new QFrame(canvas);
    greeting->setObjectName(QStringLiteral("greeting"));
    setBackground(greeting, colors::kWhite);
    greeting->setGeometry(kLeft, 0, right - kLeft, 70);

    auto* welcome = greetingLine(greeting, uiFont(16), QStringLiteral("welcome"));
    welcome->setText(QStringLiteral("Bienvenido"));
    const QString fullName = QString::fromStdString(m_account.name);
    auto* agentName = greetingLine(greeting, uiFont(10, true), QStringLiteral("agentName"));
    // Measured with the label's own bold font and the frame's width, because the label itself has
    // not been given a geometry yet.
    const QString shown = QFontMetrics(agentName->font()).elidedText(fullName, Qt::ElideRight, greeting->width());
    agentName->setText(shown);
    if (shown != fullName)
        agentName->setToolTip(fullName);
    // Set in both cases, so assistive tools get the whole name even when the visible one is cut.
    agentName->setAccessibleName(fullName);

    // The first line's height comes from its font, and the name starts right below it, so a
    // substituted face with other metrics does not make the lines overlap.
    const int welcomeHeight = welcome->sizeHint().height();
    welcome->setGeometry(0, 0, greeting->width(), welcomeHeight);
    agentName->setGeometry(0, welcomeHeight, greeting->width(), agentName->sizeHint().height());
}
void MainWindow::applyStyles() {
    const QString grey = cssColor(colors::kGrey);
    // One arg call fills every %1, so borders, the selected tab, headers and tables share the same
    // grey.
    setStyleSheet(QStringLiteral("QTabWidget::pane { border: 1px solid %1; }"
                                 "QTabBar::tab { margin: 1px 1px 0px 1px; padding: 5px 6px;"
                                 " font: bold 10pt \"URW Gothic L\"; background: #e6e6e6; color: black;"
                                 " border: 1px solid %1; border-bottom: none; }"
                                 "QTabBar::tab:selected { background: %1; }"
                                 "QHeaderView::section { color: black; background-color: %1; }"
                                 "QTreeView, QTableView { background-color: %1; }"
                                 "QTreeView::item { height: 15px; }")
                      .arg(grey));
}

void MainWindow::buildTabs() {
    // Built and added in this order: each tab reads what the ones before it put into the shared state.
    SessionState& state = *m_state;
    m_notebook->addTab(new ProfileTab(m_notebook, state, m_account, m_context), QStringLiteral("Perfil de Usuario"));
    m_notebook->addTab(new PublishedTab(m_notebook, state, m_account, m_context),
                       QStringLiteral("Inmuebles publicados"));
    // Its inventory downloads on a worker; the window shows the progress meanwhile.
    auto* publish = new PublishTab(m_notebook, state, m_account, m_context);
    m_notebook->addTab(publish, QStringLiteral("Publicar inmuebles"));
    auto* alerts = new AlertsTab(m_notebook, state, m_account, m_context);
    // The alerts compare with the inventory of the publish tab's first search.
    connect(publish, &PublishTab::inventoryLoaded, alerts, &AlertsTab::refresh);
    m_notebook->addTab(alerts, QStringLiteral("Alertas de actualización"));
    m_notebook->addTab(new WorkLinksTab(m_notebook, state, m_account, m_context),
                       QStringLiteral("Links de trabajo Online"));
}

void MainWindow::buildRunStrip() {
    m_runStrip = new QFrame(this);
    m_runStrip->setObjectName(QStringLiteral("runStrip"));
    // Starts at y 644, just under the notebook's end at 640, and reaches 684 of the grown height
    // of 690. Being a later child of the window than the canvas, it is drawn above it.
    m_runStrip->setGeometry(10, kWindowHeight - 6, 930, kStripHeight);
    m_runStrip->setStyleSheet(QStringLiteral("QFrame#runStrip { background: #eef3fa; border: 1px solid %1; }")
                                  .arg(cssColor(colors::kGrey)));
    m_runListing = new QLabel(m_runStrip);
    m_runListing->setObjectName(QStringLiteral("runStripListing"));
    m_runListing->setFont(uiFont(10, true));
    m_runListing->setGeometry(10, 0, 170, kStripHeight);
    m_runStep = new QLabel(m_runStrip);
    m_runStep->setObjectName(QStringLiteral("runStripStep"));
    m_runStep->setFont(uiFont(9));
    m_runStep->setGeometry(185, 0, 485, kStripHeight);
    m_runStop = new QPushButton(QStringLiteral("Detener"), m_runStrip);
    m_runStop->setObjectName(QStringLiteral("runStripStop"));
    m_runStop->setFont(uiFont(10, true));
    m_runStop->setCursor(Qt::PointingHandCursor);
    m_runStop->setGeometry(680, 6, 100, kStripHeight - 12);
    m_runDetail = new QPushButton(QStringLiteral("Ver detalle"), m_runStrip);
    m_runDetail->setObjectName(QStringLiteral("runStripDetail"));
    m_runDetail->setFont(uiFont(10));
    m_runDetail->setCursor(Qt::PointingHandCursor);
    m_runDetail->setGeometry(790, 6, 130, kStripHeight - 12);
    connect(m_runStop, &QPushButton::clicked, this, [this] {
        // The dialog is looked up at each click rather than kept, since it may be gone or its run
        // finished; then the click does nothing.
        if (auto* run = m_state->run.dialog(); run && run->isRunning()) {
            run->requestStop();
            // Blocks repeated requests while the run winds down; followRun decides the button's
            // state again at the next change.
            m_runStop->setEnabled(false);
            m_runStep->setText(QStringLiteral("Deteniendo…"));
        }
    });
    connect(m_runDetail, &QPushButton::clicked, this, [this] {
        if (auto* run = m_state->run.dialog()) {
            // Restores the dialog if it was minimised or hidden, then brings it to the front and
            // gives it the focus.
            run->showNormal();
            run->raise();
            run->activateWindow();
        }
    });
    m_runStrip->hide();
    // Connected last, because followRun uses every widget of the strip.
    connect(&m_state->run, &RunCell::changed, this, &MainWindow::followRun);
}

// Handles three situations: no dialog (strip hidden, normal height), an active run (labels follow
// its signals), and a finished run whose dialog is still open (labels show how it ended). A dialog
// that is neither active nor has a report leaves the texts as they were.
void MainWindow::followRun() {
    PublishingRunDialog* run = m_state->run.dialog();
    const bool shown = run != nullptr;
    setFixedSize(950, kWindowHeight + (shown ? kStripHeight : 0));
    m_runStrip->setVisible(shown);
    if (!run)
        return;
    const bool working = m_state->run.isActive();
    m_runStop->setEnabled(working && run->isRunning());
    if (working) {
        m_runListing->setText(QStringLiteral("Publicando"));
        m_runStep->setText(QStringLiteral("Preparando…"));
        // The label is the connection's context, so the link ends when either the dialog or the
        // label is destroyed. The index counts from zero: index 1 of 5 is shown as "Inmueble 2 de
        // 5".
        connect(run, &PublishingRunDialog::listingStarted, m_runListing,
                [label = m_runListing](int index, int total) {
                    label->setText(QStringLiteral("Inmueble %1 de %2").arg(index + 1).arg(total));
                });
        connect(run, &PublishingRunDialog::stepChanged, m_runStep,
                [label = m_runStep](const QString& text) {
                    // "Inmueble 2 de 5: Precio": the listing is beside it already.
                    static const QRegularExpression listingPrefix(QStringLiteral("^Inmueble \\d+ de \\d+: "));
                    QString step = text;
                    step.remove(listingPrefix);
                    label->setText(label->fontMetrics().elidedText(step, Qt::ElideRight, label->width()));
                    // The tooltip keeps the whole step, since the label may show it cut.
                    label->setToolTip(step);
                });
    } else if (const auto* report = run->report()) {
        m_runListing->setText(QStringLiteral("Publicación"));
        // Any end other than Completed is worded as a stop.
        const QString summary = report->end == publishing::RunEnd::Completed
                                    ? QStringLiteral("terminó; el detalle muestra su informe.")
                                    : QStringLiteral("se detuvo; el detalle muestra su informe.");
        m_runStep->setText(summary);
        // Clears the tooltip left by the last step, which would no longer match the text.
        m_runStep->setToolTip(QString());
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The run's last updates of the shared state and its report reach the agent before the tabs go:
    // the report names the listings that may have been clicked without a record.
    bool running = false;
    // The search goes through all descendants, so a dialog parented to a tab is found too.
    for (auto* run : findChildren<PublishingRunDialog*>()) {
        if (!run->isRunning())
            continue;
        running = true;
        run->requestStop();
        // Its report shows there, even when the agent had put the dialog aside.
        run->showNormal();
        run->raise();
        // Queued, so the window closes from the event loop after the dialog's destruction has
        // finished. Unique, so pressing close several times during one run still leaves a single
        // connection. The new close passes through this check again.
        connect(run, &QObject::destroyed, this, &QWidget::close,
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    }
    if (running) {
        trace("Se detiene la publicación en curso; la ventana se cerrará al cerrar el informe.");
        // Ignoring the event is what keeps the window open until then.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// The bell exists only when the text is not empty, so a click on it always has a link to open.
void MainWindow::openAnnouncement() {
    openInBrowser(this, m_announcement);
}

} // namespace torvela
