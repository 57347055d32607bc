/*
 * Runs the sign-in form, from fetching the service addresses to opening the main window.
 * Construction goes in a fixed order, addresses, folders, widgets, and stops at the first failure,
 * which it records in m_failure. A click on the sign-in button fetches the account directory,
 * finds the record by username and checks the password against its stored hash. On a match the
 * account's id and name are carried over to the local store and the main window, after the sign-in
 * window has closed. The reveal button and the sign-up and recovery links work beside that path.
 */
#include "gui/LoginForm.h"

#include "account/Bcrypt.h"
#include "gui/Look.h"
#include "gui/ProcessLife.h"
#include "gui/SampleApp.h"
#include "gui/StoreOpening.h"
#include "gui/Vinculacion.h"
#include "gui/Worker.h"
#include "inventory/Listing.h"
#include "service/ServiceClient.h"
#include "util/Trace.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>

#include <array>
#include <string_view>

namespace torvela {
namespace {

const QString kInvalid = QStringLiteral("Usuario y/o contraseña inválido(s), inténtelo de nuevo!!");
const QString kMismatch = QStringLiteral("Su usuario y/o contraseña no coinciden, intentelo de nuevo!!");
const QString kNotice = QStringLiteral("Torvela no hace parte ni es distribuidor, \ncanal de ventas, ni tiene "
                                       "relación contractual \ndirecta con Facebook (Meta)");

// Every field an account needs to sign in.
constexpr std::array<std::string_view, 13> kRequired = {
    "id",        "username",  "password", "NombreAgente", "direccion", "cedula",     "cel",
    "ImageUser", "id_region", "id_city",  "id_agente",    "id_grupo",  "id_subgrupo"};

// The last record of the directory whose username is exactly the typed e-mail.
const Json* findAccount(const Json& directory, const std::string& email) {
    // The result points into `directory`, so it is valid only while the caller keeps that object
    // unchanged; null means that no record matched. Iterating over a JSON object visits its
    // values, so the keys play no part in the search.
    const Json* found = nullptr;
    for (const auto& record : directory) {
        if (!record.is_object())
            continue;
        auto it = record.find("username");
        if (it != record.end() && it->is_string() && it->get_ref<const std::string&>() == email)
            found = &record;
    }
    return found;
}

// Checks presence only: a field that is null or of another type still passes. The later at() calls
// on the record rely on this check, as they throw on a missing key, and the readers of the
// password, the id and the name deal with the type themselves.
bool hasRequiredFields(const Json& record) {
    for (auto key : kRequired)
        if (!record.contains(key))
            return false;
    return true;
}

// Folds every byte pair into `diff` before looking at it, so the time taken does not tell where
// the first difference lies. For example 'a' (0x61) against 'c' (0x63) leaves 0x02, and the OR
// keeps that bit whatever follows. Texts of different lengths return at once.
bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// bcrypt verification that tells a wrong password (false) from a stored value that is no bcrypt
// hash at all (an error): the latter stops the attempt instead of reading as a mismatch.
Result<bool> verifyPassword(const std::string& password, const Json& stored) {
    // The pattern admits exactly 60 characters: 4 for the variant, 3 for the two-digit cost and
    // its dollar sign, and 53 for salt and digest. The \z anchor also turns away a trailing
    // newline, which a plain $ would let through.
    static const QRegularExpression form(QStringLiteral("\\A\\$2[aby]\\$\\d\\d\\$[./A-Za-z0-9]{53}\\z"));
    if (!stored.is_string() || !form.match(QString::fromStdString(stored.get<std::string>())).hasMatch())
        return makeError("bcrypt", "La contraseña guardada de la cuenta no es un hash bcrypt válido");
    const auto& hash = stored.get_ref<const std::string&>();
    // The stored hash is passed as the salt argument: its first 29 characters carry the variant,
    // cost and salt, so the same password gives back the same 60 characters.
    auto computed = bcrypt::hashpw(password, hash);
    if (!computed)
        return computed.error();
    return constantTimeEquals(*computed, hash);
}

QLabel* placeLabel(QWidget* parent, const QString& text, int x, int y, const QFont& font, const QColor& color,
                   const QString& name = {}) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    label->move(x, y);
    // Measured after the font and style are set, since both change the size the text needs.
    label->adjustSize();
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QLabel* placeImage(QWidget* parent, const QPixmap& pixmap, int x, int y, const QString& name = {}) {
    auto* label = new QLabel(parent);
    label->setPixmap(pixmap);
    label->move(x, y);
    label->adjustSize();
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QFrame* placeRule(QWidget* parent, int x, int y) {
    auto* rule = new QFrame(parent);
    rule->setGeometry(x, y, 300, 2);
    setBackground(rule, colors::kRule);
    return rule;
}

QLineEdit* placeField(QWidget* parent, int x, int y, const QString& name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setFrame(false);
    field->setFont(uiFont(12, true));
    // Character 42 is the asterisk, which the field shows for each typed character while its echo
    // mode is Password.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none;"
                                        " lineedit-password-character: 42; }")
                             .arg(cssColor(colors::kPanel), cssColor(colors::kMuted)));
    field->setGeometry(x, y, 270, field->sizeHint().height());
    return field;
}

} // namespace

LoginForm::LoginForm(QWidget* window, AppContext context)
    : QObject(window), m_window(window), m_context(std::move(context)) {
    // The layout uses absolute coordinates, so the size is fixed: the header takes the top 120
    // pixels and the form the other 530, which add up to 650. Moving one means adjusting the
    // other.
    m_window->setFixedSize(450, 650);
    m_window->setWindowTitle(QStringLiteral("Torvela - Velmora"));

    const auto http = m_context.http();
    const auto bootstrap = m_context.bootstrapUrl();
    auto endpoints = runBusy(m_window, QStringLiteral("Conectando con el servicio…"),
                             [&] { return Endpoints::fetch(http, bootstrap, EndpointConsumer::SignIn); });
    if (!endpoints) {
        // A constructor has no return value, so the failure is kept for whoever created the form.
        // No widget exists after this return, and the field and label pointers must not be used.
        m_failure = Failure{"Error al obtener las direcciones del servicio: " + endpoints.error().message,
                            QStringLiteral("No se pudo conectar con el servicio de Torvela. Revise su conexión e "
                                           "inténtelo más tarde.")};
        return;
    }
    m_endpoints = std::move(endpoints).value();
    m_linkBase = m_endpoints.get("link_base").ok() ? *m_endpoints.get("link_base") : std::string();

    // Has to run before buildWidgets, which loads its pictures from the application folder in
    // m_folders.
    create_folders();
    if (m_failure)
        return;
    buildWidgets();
}

void LoginForm::create_folders() {
    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // arguments, instead of the free function.
    auto folders = torvela::create_folders(m_context.settings.appFolder());
    if (!folders) {
        m_failure = Failure{"Error al crear las carpetas: " + folders.error().message,
                            QStringLiteral("No se pudieron crear las carpetas de trabajo del programa.")};
        return;
    }
    m_folders = std::move(folders).value();
}

void LoginForm::buildWidgets() {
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
    placeRule(form, 50, 160);

    m_message = placeLabel(form, QString(), 50, 165, uiFont(9, true), colors::kRed, QStringLiteral("message"));
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The label was sized around an empty text, so it is given room for the messages to come: from
    // x 50 it reaches 430 of the form's 450 pixels.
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
    // These are the form's own methods, which reveal or mask the password; they do not affect the
    // window's visibility.
    connect(m_toggle, &QPushButton::clicked, this, [this] { m_revealed ? hide() : show(); });

    auto* backdrop = placeImage(form, appPixmap(app, "button.png"), 220, 190, QStringLiteral("backdrop"));
    // A child of the picture, so its coordinates count from the picture's corner: 30, 2 there is
    // 250, 192 in the form.
    auto* ingresar = new QPushButton(QStringLiteral("INGRESAR"), backdrop);
    ingresar->setObjectName(QStringLiteral("ingresar"));
    ingresar->setFont(uiFont(11, true));
    ingresar->setCursor(Qt::PointingHandCursor);
    ingresar->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; padding: 0px; }"
                                           "QPushButton:pressed { color: yellow; }")
                                .arg(cssColor(colors::kBlue)));
    // 75 pixels hold the caption in the font the layout was drawn for; a wider substitute font
    // widens the button rather than cutting the caption.
    const int captionWidth = QFontMetrics(ingresar->font()).horizontalAdvance(ingresar->text()) + 6;
    // A caption of 60 pixels plus the 6 of margin gives 66, so the button keeps 75; one of 90
    // gives 96 and the button grows to that.
    ingresar->setGeometry(30, 2, std::max(75, captionWidth),
                          std::max(ingresar->sizeHint().height(), backdrop->height() - 4));
    connect(ingresar, &QPushButton::clicked, this, &LoginForm::validateLogin);

    auto* olvido = new QPushButton(QStringLiteral("Olvidaste tu Contraseña?"), form);
    olvido->setObjectName(QStringLiteral("olvido"));
    olvido->setFont(uiFont(13, true));
    olvido->setCursor(Qt::PointingHandCursor);
    olvido->setStyleSheet(QStringLiteral("QPushButton { color: black; background: %1; border: none; }"
                                         "QPushButton:pressed { color: red; }")
                              .arg(cssColor(colors::kPanel)));
    // Twenty-five characters wide, measured as the toolkit measures characters: by the digit zero.
    const int charWidth = QFontMetrics(olvido->font()).horizontalAdvance(QLatin1Char('0'));
    // With a zero 9 pixels wide, for example, the button is 225 wide and ends at x 345.
    olvido->setGeometry(120, 250, 25 * charWidth, olvido->sizeHint().height());
    connect(olvido, &QPushButton::clicked, this, &LoginForm::OlvidoNewWindow);

    placeLabel(form, QStringLiteral("Aún no tienes cuenta?"), 50, 292, uiFont(11, true), colors::kGrey);
    auto* registro = new QPushButton(form);
    registro->setObjectName(QStringLiteral("registro"));
    registro->setCursor(Qt::PointingHandCursor);
    registro->setFlat(true);
    const QPixmap registerImage = appPixmap(app, "register.png");
    registro->setIcon(registerImage);
    registro->setIconSize(registerImage.size());
    registro->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"
                                           "QPushButton:pressed { background: white; }"));
    registro->setGeometry(230, 290, registerImage.width(), registerImage.height());
    connect(registro, &QPushButton::clicked, this, &LoginForm::vinculese);

    auto* notice = placeLabel(form, kNotice, 40, 420, uiFont(12, true), colors::kMuted, QStringLiteral("notice"));
    notice->setAlignment(Qt::AlignCenter);
    auto* footer = placeLabel(form, QString::fromStdString(m_context.settings.get("footer_text")), 60, 500,
                              uiFont(8, true), colors::kMuted, QStringLiteral("footer"));
    footer->setAlignment(Qt::AlignLeft);
}

void LoginForm::setMessage(const QString& text) {
    m_message->setText(text);
}

void LoginForm::show() {
    setMessage({});
    m_toggle->setIcon(appPixmap(m_folders.appFolder, "hide.png"));
    m_password->setEchoMode(QLineEdit::Normal);
    m_revealed = true;
}

void LoginForm::hide() {
    setMessage({});
    m_toggle->setIcon(appPixmap(m_folders.appFolder, "show.png"));
    m_password->setEchoMode(QLineEdit::Password);
    m_revealed = false;
}

void LoginForm::OlvidoNewWindow() {
    ServiceClient client(m_context.http(), m_endpoints);
    if (auto url = client.passwordRecoveryUrl())
        openExternalUrl(*url);
}

void LoginForm::vinculese() {
    setMessage({});
    auto* window = new Vinculacion(m_folders.saveFolder, m_context.bootstrapUrl(), m_context);
    if (window->failure()) {
        // Copied out first, so that the message outlives the window, which is deleted before the
        // box opens.
        const Failure failure = *window->failure();
        delete window;
        reportFailure(m_window, failure);
        return;
    }
    ProcessLife::instance().track(window);
    window->show();
    emit signUpOpened(window);
}

void LoginForm::validateLogin() {
    // Clears the message of the previous attempt, so that an old error does not stand while the
    // new one is being checked.
    setMessage({});
    const std::string email = m_email->text().toStdString();
    const std::string password = m_password->text().toStdString();

    ServiceClient client(m_context.http(), m_endpoints);
    auto directory = runBusy(m_window, QStringLiteral("Consultando la cuenta…"), [&] { return client.users(); });
    // The search expects an object whose values are the records. Any other JSON, an array
    // included, becomes an error here and takes the same path as a failed request.
    if (directory && !directory->is_object())
        directory = makeError("users", "El directorio de cuentas no es un objeto JSON");
    if (!directory) {
        reportFailure(m_window, "Error al consultar las cuentas: " + directory.error().message,
                      QStringLiteral("No se pudo consultar el servicio de cuentas. Inténtelo de nuevo."));
        return;
    }

    const Json* account = findAccount(*directory, email);
    // An unknown username and an incomplete record get the same message, and the attempt ends
    // before any hashing.
    if (!account || !hasRequiredFields(*account)) {
        setMessage(kInvalid);
        return;
    }

    const Json stored = account->at("password");
    auto verdict = runBusy(m_window, QStringLiteral("Verificando la contraseña…"),
                           [&] { return verifyPassword(password, stored); });
    // Both members are filled before the verdict is read, so a value in them does not mean that
    // the password matched. RunAplicativo uses them, and it is called from here only after a
    // match.
    m_account = *account;
    m_IdUserGet = account->at("id");
    // An error means that no comparison could be made, so it gets a box, while a wrong password
    // only changes the message under the field.
    if (!verdict) {
        reportFailure(m_window, "Error al verificar la contraseña: " + verdict.error().message,
                      QStringLiteral("No se pudo verificar la contraseña de esta cuenta. Comuníquese con soporte."));
        return;
    }
    trace(std::string("Validacion password: ") + (*verdict ? "True" : "False"));
    trace("----------------");
    if (!*verdict) {
        setMessage(kMismatch);
        return;
    }
    RunAplicativo();
}

void LoginForm::RunAplicativo() {
    // The id becomes a file name: only a whole number is accepted.
    const auto id = parseWholeNumber(m_IdUserGet);
    // Zero is accepted; text that is no whole number and negative values stop here, while the
    // sign-in window is still open.
    if (!id || *id < 0) {
        reportFailure(m_window, "Identificador de cuenta no válido: " + m_IdUserGet.dump(),
                      QStringLiteral("La cuenta tiene un identificador no válido. Comuníquese con soporte."));
        return;
    }
    // Closing the window schedules this form's deletion: from here on only locals are used.
    const Folders folders = m_folders;
    const AppContext context = m_context;
    // A name that is not a JSON string is turned into text, because get<std::string>() would throw
    // on it.
    const std::string name = m_account.at("NombreAgente").is_string() ? m_account.at("NombreAgente").get<std::string>()
                                                                      : displayValue(m_account.at("NombreAgente"));
    // Between closing this window and showing the main one there may be no window left. The hold
    // keeps the program from ending in that gap, and it covers the error boxes below too.
    ProcessLife::Hold hold;
    // Becomes null if the form is deleted along the way, which the last step checks before it
    // emits the signal.
    QPointer<LoginForm> self = this;
    m_window->close();

    // The store must be ready before the main window is built, so a failure here ends the sign-in
    // with a box that has no parent, the sign-in window being closed already.
    auto store = openAccountStore(std::to_string(*id), folders.dbFolder);
    if (!store) {
        reportFailure(nullptr, "Error al preparar la base de datos local: " + store.error().message,
                      QStringLiteral("No se pudo preparar la base de datos local de la cuenta."));
        return;
    }

    auto* main = new SampleApp(folders.saveFolder, folders.dbFolder, name, *id, context);
    if (main->failure()) {
        const Failure failure = *main->failure();
        delete main;
        reportFailure(nullptr, failure);
        return;
    }
    // Registered only once the window is known to be usable; one that failed has been deleted
    // above and is never tracked.
    ProcessLife::instance().track(main);
    main->show();
    if (self)
        emit self->mainWindowOpened(main);
}

} // namespace torvela
