/*
 * Runs the sign-in form inside a window it is given. The constructor puts up a progress panel and
 * fetches the service's addresses; start() then prepares the folders and builds the form. Signing
 * in takes two background jobs in a row, the account check and the loading of what the main window
 * needs, each handing a Result to a callback here. The latest job is kept in m_job, and isBusy()
 * on it keeps a second attempt or a sign-up from starting meanwhile. Failures before the form
 * exists close the window, while a rejected sign-in leaves the form open for another try.
 */
#include "gui/SignInWindow.h"

#include "account/AccountStore.h"
#include "gui/BackgroundJob.h"
#include "gui/Look.h"
#include "gui/MainWindow.h"
#include "gui/ProcessLife.h"
#include "gui/ProgressPanel.h"
#include "gui/SignUpWindow.h"
#include "inventory/Listing.h"
#include "service/ServiceClient.h"
#include "store/OldStores.h"
#include "util/Trace.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <string_view>

namespace torvela {
namespace {

const QString kInvalid = QStringLiteral("Usuario y/o contraseña inválido(s), inténtelo de nuevo!!");
const QString kMismatch = QStringLiteral("Su usuario y/o contraseña no coinciden, intentelo de nuevo!!");
// The lines are broken by hand because placeLabel sizes the label to its text and does not turn on
// word wrap.
const QString kNotice = QStringLiteral("Torvela no hace parte ni es distribuidor, \ncanal de ventas, ni tiene "
                                       "relación contractual \ndirecta con Facebook (Meta)");

// adjustSize comes after font and style so that it measures the text as drawn. It runs once: a
// label whose text changes later needs its own size, as the message line gets in buildWidgets.
QLabel* placeLabel(QWidget* parent, const QString& text, int x, int y, const QFont& font, const QColor& color,
                   const QString& name = {}) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    label->move(x, y);
    label->adjustSize();
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// The label takes the size of the picture, which lets buildWidgets derive the sign-in button's
// height from that of its backdrop.
QLabel* placeImage(QWidget* parent, const QPixmap& pixmap, int x, int y, const QString& name = {}) {
    auto* label = new QLabel(parent);
    label->setPixmap(pixmap);
    label->move(x, y);
    label->adjustSize();
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// 300 pixels underline icon and field together: both start from x = 50, and the field, at 80 and
// 270 wide, ends at 350 like the rule.
QFrame* placeRule(QWidget* parent, int x, int y) {
    auto* rule = new QFrame(parent);
    rule->setGeometry(x, y, 300, 2);
    setBackground(rule, colors::kRule);
    return rule;
}

// The font is set before the height is taken from the size hint, so the field is as tall as its
// text needs. Password character 42 is the asterisk; it shows only in the field whose echo mode
// hides the text.
QLineEdit* placeField(QWidget* parent, int x, int y, const QString& name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setFrame(false);
    field->setFont(uiFont(12, true));
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none;"
                                        " lineedit-password-character: 42; }")
                             .arg(cssColor(colors::kPanel), cssColor(colors::kMuted)));
    field->setGeometry(x, y, 270, field->sizeHint().height());
    return field;
}

} // namespace

// The given window becomes the QObject parent, so this object is deleted along with it. The panel
// has to exist before fetchEndpoints, which attaches the job to it.
SignInWindow::SignInWindow(QWidget* window, AppContext context)
    : QObject(window), m_window(window), m_context(std::move(context)) {
    m_window->setFixedSize(450, 650);
    m_window->setWindowTitle(QStringLiteral("Torvela - Velmora"));
    setBackground(m_window, colors::kPanel);
    m_panel = new ProgressPanel(m_window);

    // The window shows at once with the panel; the form is built when the service has answered.
    fetchEndpoints(EndpointConsumer::SignIn, [this](Result<Endpoints> endpoints) { start(std::move(endpoints)); });
}

// Shared by the first connection and the sign-up; `consumer` says for which of them the addresses
// are fetched. The job gets its own copies of the client handle and the address, so its work does
// not reach back into this object; only `done` does, after the fetch.
void SignInWindow::fetchEndpoints(EndpointConsumer consumer, std::function<void(Result<Endpoints>)> done) {
    m_job = BackgroundJob::start(
        this,
        [http = m_context.http(), bootstrap = m_context.bootstrapUrl(), consumer](const JobControl&) {
            return Endpoints::fetch(http, bootstrap, consumer);
        },
        std::move(done));
    m_panel->follow(m_job, QStringLiteral("Conectando con el servicio…"));
}

// Speaks for whichever job was started last, since they all go through m_job. openMainWindow does
// not ask it, because it starts its job from the callback of the account check.
bool SignInWindow::isBusy() const {
    return m_job && m_job->isRunning();
}

// The steps depend on each other: the form loads its images from the application folder found by
// prepareAgentFolders, and the focus needs the field made by buildWidgets. ready() comes last,
// when the form can be used.
void SignInWindow::start(Result<Endpoints> endpoints) {
    if (!endpoints) {
        failToStart(Failure{"Error al obtener las direcciones del servicio: " + endpoints.error().message,
                            QStringLiteral("No se pudo conectar con el servicio de Torvela. Revise su conexión e "
                                           "inténtelo más tarde.")});
        return;
    }
    m_endpoints = std::move(endpoints).value();
    prepareAgentFolders();
    // prepareAgentFolders returns nothing; a recorded failure is how it says that the window is
    // already closing.
    if (m_failure)
        return;
    buildWidgets();
    m_email->setFocus();
    emit ready();
}

// The failure is stored before anything is reported, so a listener to startFailed can already read
// it, and the signal goes out before the window is told to close.
void SignInWindow::failToStart(Failure failure) {
    m_failure = failure;
    reportFailure(m_window, failure);
    emit startFailed();
    closeWindow();
}

void SignInWindow::prepareAgentFolders() {
    auto folders = prepareFolders(m_context.settings);
    if (!folders) {
        failToStart(Failure{"Error al crear las carpetas: " + folders.error().message,
                            QStringLiteral("No se pudieron crear las carpetas de trabajo del programa.")});
        return;
    }
    // Stored first because the move below needs the new stores' folder as its destination. The
    // result of the move is dropped on purpose: sign-in goes on whether or not old stores could be
    // moved.
    m_folders = std::move(folders).value();
    // Stores that earlier versions kept under the working folder or beside the program.
    (void)store::moveOldStores(store::oldStoreFolders(), m_folders.dbFolder);
}

// Positions are relative to the parent: header and form split the window at y = 120 (120 + 530 =
// 650), so the email caption at 20 in the form lies at 140 in the window. Everything hangs from
// these two frames, and showing them at the end shows their children too.
void SignInWindow::buildWidgets() {
    const auto& app = m_folders.appFolder;

    auto* header = new QFrame(m_window);
    header->setObjectName(QStringLiteral("header"));
    header->setGeometry(0, 0, 450, 120);
    setBackground(header, colors::kWhite);
    placeImage(header, appPixmap(app, "logo_torvela.png"), 70, 20, QStringLiteral("logo"));
    auto* version =
        placeLabel(header, QStringLiteral("v3.04"), 390, 90, uiFont(10), colors::kMuted, QStringLiteral("version"));
    version->setAlignment(Qt::AlignCenter);

    auto* form = new QFrame(m_window);
    form->setObjectName(QStringLiteral("form"));
    form->setGeometry(0, 120, 450, 530);
    setBackground(form, colors::kPanel);

    const QPixmap userIcon = appPixmap(app, "username_icon.png");
    placeLabel(form, QStringLiteral("Email:"), 50, 20, uiFont(12, true), colors::kLabel);
    placeImage(form, userIcon, 50, 50);
    m_email = placeField(form, 80, 50, QStringLiteral("email"));
    placeRule(form, 50, 80);

    placeLabel(form, QStringLiteral("Contraseña:"), 50, 100, uiFont(12, true), colors::kLabel);
    placeImage(form, userIcon, 50, 130);
    m_password = placeField(form, 80, 130, QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    // Return signs in from the password field only; in the email field it has no effect connected
    // here.
    connect(m_password, &QLineEdit::returnPressed, this, &SignInWindow::attemptSignIn);
    placeRule(form, 50, 160);

    // Created empty, so adjustSize had no text to measure. The fixed width makes room for the
    // messages set later and ends at 430, inside the 450 of the form.
    m_message = placeLabel(form, QString(), 50, 165, uiFont(9, true), colors::kRed, QStringLiteral("message"));
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_message->setFixedWidth(380);

    m_toggle = new QPushButton(form);
    m_toggle->setObjectName(QStringLiteral("toggle"));
    m_toggle->setFlat(true);
    m_toggle->setCursor(Qt::PointingHandCursor);
    m_toggle->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    const QPixmap showIcon = appPixmap(app, "show.png");
    m_toggle->setIcon(showIcon);
    m_toggle->setIconSize(showIcon.size());
    m_toggle->setGeometry(370, 125, showIcon.width() + 4, showIcon.height() + 4);
    // The flag picks the direction. showPassword and hidePassword each change icon, echo mode and
    // flag together, so the three stay in step.
    connect(m_toggle, &QPushButton::clicked, this, [this] { m_revealed ? hidePassword() : showPassword(); });

    auto* backdrop = placeImage(form, appPixmap(app, "button.png"), 220, 190, QStringLiteral("backdrop"));
    // A child of the backdrop, so its position counts from the picture's corner and it moves with
    // it.
    auto* signInButton = new QPushButton(QStringLiteral("INGRESAR"), backdrop);
    signInButton->setObjectName(QStringLiteral("signInButton"));
    signInButton->setFont(uiFont(11, true));
    signInButton->setCursor(Qt::PointingHandCursor);
    signInButton->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border: none; padding: 0px; }"
                       "QPushButton:pressed { color: yellow; }")
            .arg(cssColor(colors::kBlue)));
    // 75 pixels hold the caption in the font the layout was drawn for; a wider substitute font
    // widens the button rather than cutting the caption.
    const int captionWidth = QFontMetrics(signInButton->font()).horizontalAdvance(signInButton->text()) + 6;
    // A caption 80 pixels wide gives 86 and widens the button; one of 60 gives 66 and the 75
    // stands. The height leaves 2 pixels of backdrop above and below unless the caption needs
    // more.
    signInButton->setGeometry(30, 2, std::max(75, captionWidth),
                              std::max(signInButton->sizeHint().height(), backdrop->height() - 4));
    connect(signInButton, &QPushButton::clicked, this, &SignInWindow::attemptSignIn);

    auto* recoveryButton = new QPushButton(QStringLiteral("Olvidaste tu Contraseña?"), form);
    recoveryButton->setObjectName(QStringLiteral("passwordRecovery"));
    recoveryButton->setFont(uiFont(13, true));
    recoveryButton->setCursor(Qt::PointingHandCursor);
    recoveryButton->setStyleSheet(QStringLiteral("QPushButton { color: black; background: %1; border: none; }"
                                                 "QPushButton:pressed { color: red; }")
                                      .arg(cssColor(colors::kPanel)));
    // Twenty-five characters wide, measured as the toolkit measures characters: by the digit zero.
    const int charWidth = QFontMetrics(recoveryButton->font()).horizontalAdvance(QLatin1Char('0'));
    // A zero 10 pixels wide gives a button of 250. From x = 120 there is room for digits up to 13
    // pixels (120 + 325 = 445); at 14 the button would pass the form's right edge.
    recoveryButton->setGeometry(120, 250, 25 * charWidth, recoveryButton->sizeHint().height());
    connect(recoveryButton, &QPushButton::clicked, this, &SignInWindow::openPasswordRecovery);

    placeLabel(form, QStringLiteral("Aún no tienes cuenta?"), 50, 292, uiFont(11, true), colors::kGrey);
    auto* signUpButton = new QPushButton(form);
    signUpButton->setObjectName(QStringLiteral("signUpButton"));
    signUpButton->setCursor(Qt::PointingHandCursor);
    signUpButton->setFlat(true);
    const QPixmap registerImage = appPixmap(app, "register.png");
    signUpButton->setIcon(registerImage);
    signUpButton->setIconSize(registerImage.size());
    signUpButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"
                                               "QPushButton:pressed { background: white; }"));
    signUpButton->setGeometry(230, 290, registerImage.width(), registerImage.height());
    connect(signUpButton, &QPushButton::clicked, this, &SignInWindow::openSignUp);

    // The label is as wide as its longest line; centring it places the shorter lines under that
    // one and does not move the label.
    auto* notice = placeLabel(form, kNotice, 40, 420, uiFont(12, true), colors::kMuted, QStringLiteral("notice"));
    notice->setAlignment(Qt::AlignCenter);
    auto* footer = placeLabel(form, QString::fromStdString(m_context.settings.get("footer_text")), 60, 500,
                              uiFont(8, true), colors::kMuted, QStringLiteral("footer"));
    footer->setAlignment(Qt::AlignLeft);
    // The window is already on screen (with the progress panel) when the form is built.
    header->show();
    form->show();
}

void SignInWindow::setMessage(const QString& text) {
    m_message->setText(text);
}

// The icon shows what the next click will do, so a visible password carries the hide picture. Any
// earlier message is cleared, as on each new action in the form.
void SignInWindow::showPassword() {
    setMessage({});
    m_toggle->setIcon(appPixmap(m_folders.appFolder, "hide.png"));
    m_password->setEchoMode(QLineEdit::Normal);
    m_revealed = true;
}

void SignInWindow::hidePassword() {
    setMessage({});
    m_toggle->setIcon(appPixmap(m_folders.appFolder, "show.png"));
    m_password->setEchoMode(QLineEdit::Password);
    m_revealed = false;
}

// Builds a client for this one call from the addresses stored by start(). When it yields no
// address the click does nothing, with no message.
void SignInWindow::openPasswordRecovery() {
    ServiceClient client(m_context.http(), m_endpoints);
    if (auto url = client.passwordRecoveryUrl())
        openInBrowser(m_window, *url);
}

// The fetch takes over m_job, so until it ends isBusy() also holds back sign-in attempts. A
// failure is reported as a finished attempt and leaves the form usable; success is announced by
// signUpOpened instead.
void SignInWindow::openSignUp() {
    if (!isReady() || isBusy())
        return;
    setMessage({});
    // The sign-up window fetches its own endpoints record before it opens; without it, it does not open.
    fetchEndpoints(EndpointConsumer::SignUp, [this](Result<Endpoints> endpoints) {
        if (!endpoints) {
            reportFailure(m_window, "Error al obtener las direcciones del servicio: " + endpoints.error().message,
                          QStringLiteral("No se pudo abrir el registro: el servicio de Torvela no responde. "
                                         "Inténtelo más tarde."));
            emit attemptFinished();
            return;
        }
        // No parent is passed, so this window does not go when the sign-in window closes;
        // ProcessLife is told of it before it is shown.
        auto* window = new SignUpWindow(m_folders.appFolder, std::move(endpoints).value(), m_context);
        ProcessLife::instance().track(window);
        window->show();
        emit signUpOpened(window);
    });
}

// Reached from the button and from Return in the password field; the guard drops a second trigger
// while a job is running.
void SignInWindow::attemptSignIn() {
    if (!isReady() || isBusy())
        return;
    setMessage({});
    // Copied out of the widgets before the job starts: the worker must not touch them, and typing
    // during the check does not change what is being checked.
    const std::string email = m_email->text().toStdString();
    const std::string password = m_password->text().toStdString();

    m_job = BackgroundJob::start(
        this,
        [client = ServiceClient(m_context.http(), m_endpoints), email, password](const JobControl& control) {
            return account::signIn(client, email, password, control);
        },
        [this](Result<account::SignInOutcome> outcome) { checked(std::move(outcome)); });
    m_panel->follow(m_job, QStringLiteral("Consultando la cuenta…"));
}

// Sorts the answer from the check: a failed job, then an unknown account, then a wrong password,
// and what remains goes on to the main window. Each ending that leaves the agent at the form emits
// attemptFinished, so whoever waits for the attempt is not left hanging.
void SignInWindow::checked(Result<account::SignInOutcome> outcome) {
    if (!outcome) {
        // The error code separates a stored hash that could not be checked, where trying again
        // would not help and the agent is sent to support, from a failed query, which may work
        // next time.
        const bool badHash = outcome.error().code == "bcrypt";
        reportFailure(m_window,
                      (badHash ? "Error al verificar la contraseña: " : "Error al consultar las cuentas: ") +
                          outcome.error().message,
                      badHash ? QStringLiteral("No se pudo verificar la contraseña de esta cuenta. Comuníquese "
                                               "con soporte.")
                              : QStringLiteral("No se pudo consultar el servicio de cuentas. Inténtelo de nuevo."));
        emit attemptFinished();
        return;
    }
    if (outcome->verdict == account::SignInVerdict::UnknownAccount) {
        setMessage(kInvalid);
        emit attemptFinished();
        return;
    }
    // Read only after the unknown account has been ruled out, since it needs a matched record. It
    // is kept for openMainWindow, reached only by an accepted password.
    m_matchedAccountId = outcome->account.at("id");
    trace(std::string("Validacion password: ") +
          (outcome->verdict == account::SignInVerdict::Accepted ? "True" : "False"));
    trace("----------------");
    if (outcome->verdict == account::SignInVerdict::WrongPassword) {
        setMessage(kMismatch);
        emit attemptFinished();
        return;
    }
    openMainWindow();
}

void SignInWindow::openMainWindow() {
    // The id becomes a file name: only a whole number is accepted.
    const auto id = parseWholeNumber(m_matchedAccountId);
    // Zero is let through and a negative number is not. The agent can try again, so this counts as
    // a finished attempt and the window stays.
    if (!id || *id < 0) {
        reportFailure(m_window, "Identificador de cuenta no válido: " + m_matchedAccountId.dump(),
                      QStringLiteral("La cuenta tiene un identificador no válido. Comuníquese con soporte."));
        emit attemptFinished();
        return;
    }
    // The sign-in window stays, with the panel, until the main window is ready to show.
    m_job = BackgroundJob::start(
        this,
        [http = m_context.http(), bootstrap = m_context.bootstrapUrl(), dbFolder = m_folders.dbFolder,
         id = *id](const JobControl& control) -> Result<account::MainWindowStart> {
            control.step("Preparando la base de datos local…");
            // The local store comes first, so if it fails nothing is asked of the service. The
            // "store" code travels with the error to let the callback below choose the message
            // that fits.
            if (auto store = account::prepareAccountStore(dbFolder, id); !store)
                return makeError("store", "Error al preparar la base de datos local: " + store.error().message);
            return account::loadMainWindowStart(http, bootstrap, id, control);
        },
        [this, id = *id](Result<account::MainWindowStart> start) {
            if (!start) {
                const bool store = start.error().code == "store";
                reportFailure(m_window, start.error().message,
                              store ? QStringLiteral("No se pudo preparar la base de datos local de la cuenta.")
                                    : QStringLiteral("No se pudo abrir la ventana principal. Inténtelo de nuevo "
                                                     "más tarde."));
                // The program ends, as the main window cannot open (a sign-up window keeps it alive).
                closeWindow();
                return;
            }
            // The new window is tracked and shown before the sign-in window closes, so there is no
            // moment without an open window. `start` is moved from here and must not be read
            // afterwards.
            auto* main = new MainWindow(m_folders, id, m_context, std::move(start).value());
            ProcessLife::instance().track(main);
            main->show();
            emit mainWindowOpened(main);
            closeWindow();
        });
    m_panel->follow(m_job, QStringLiteral("Abriendo la ventana principal…"));
}

void SignInWindow::closeWindow() {
    // The window deletes itself, and this form with it, once control returns to the event loop.
    if (m_window)
        m_window->close();
}

} // namespace torvela
