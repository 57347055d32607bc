/*
 * Shows a sign-up form, sends its entries to the service and ends on a thank-you screen.
 * Construction fetches the service addresses first; if that fails, it records the failure and
 * stops, leaving a widget without a form. The button runs `validar`, which hashes the password,
 * checks the fields, submits through `add_agente`, and then either shows a message or covers the
 * form with `showThanks`. Fetching, hashing and sending go through `runBusy`, which hands back
 * their result before the next step. Everything is placed at fixed pixel positions that depend on
 * one another.
 */
#include "gui/Vinculacion.h"

#include "account/Bcrypt.h"
#include "gui/Look.h"
#include "gui/Worker.h"
#include "service/ServiceClient.h"
#include "util/Paths.h"
#include "util/Trace.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <random>

namespace torvela {
namespace {

const QString kWhatsappText =
    QStringLiteral("Me interesa saber más sobre el publicador automatizado de bienes inmobiliarios");

// The pieces of the addr-spec, in ASCII only: anything else fails.
const QString kAtext = QStringLiteral("[A-Za-z0-9!#$%&'*+\\-/=?^_`{|}~]");
// Needs text on both sides of each dot: "a.b" matches, while ".a", "a." and "a..b" do not.
const QString kDotAtom = kAtext + QStringLiteral("+(?:\\.") + kAtext + QStringLiteral("+)*");
// Printable ASCII but the double quote and the backslash, blanks and tabs, or a backslash pair.
const QString kQuoted = QStringLiteral("\"(?:[\\x21\\x23-\\x5B\\x5D-\\x7E \\t]|\\\\[\\x21-\\x7E \\t])*\"");
// Printable ASCII but the square brackets and the backslash, blanks and tabs.
const QString kDomainLiteral = QStringLiteral("\\[[\\x21-\\x5A\\x5E-\\x7E \\t]*\\]");

QLabel* placeCaption(QWidget* parent, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(10, true));
    label->move(x, y);
    label->adjustSize();
    return label;
}

// Starts hidden; `validar` shows it when needed. The size is computed once, so changing the text
// or font later needs another `adjustSize`.
QLabel* placeMessage(QWidget* parent, const QString& text, int y, const QString& name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(uiFont(8));
    label->setStyleSheet(QStringLiteral("color: red; background: %1;").arg(cssColor(colors::kPanel)));
    label->move(170, y);
    label->adjustSize();
    label->hide();
    return label;
}

} // namespace

bool isAddrSpec(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("\\A(?:%1|%2)@(?:%1|%3)\\z").arg(kDotAtom, kQuoted, kDomainLiteral));
    return pattern.match(text).hasMatch();
}

Vinculacion::Vinculacion(std::filesystem::path saveFolder, std::string bootstrapUrl, AppContext context,
                         QWidget* parent)
    : QWidget(parent), m_bootstrapUrl(std::move(bootstrapUrl)), m_context(std::move(context)) {
    setObjectName(QStringLiteral("Vinculacion"));
    // Taken once at construction and sent with each submission from this window.
    m_createdAt = localDateToday();

    const auto http = m_context.http();
    auto endpoints = runBusy(this, QStringLiteral("Conectando con el servicio…"),
                             [&] { return Endpoints::fetch(http, m_bootstrapUrl, EndpointConsumer::SignUp); });
    if (!endpoints) {
        // Returns before `buildForm`, so the field pointers are not set up; the owner has to look
        // at the failure before using the widget as a form.
        m_failure = Failure{"Error al obtener las direcciones del servicio: " + endpoints.error().message,
                            QStringLiteral("No se pudo abrir el registro: el servicio de Torvela no responde. "
                                           "Inténtelo más tarde.")};
        return;
    }
    m_endpoints = std::move(endpoints).value();
    m_linkBase = m_endpoints.get("link_base").ok() ? *m_endpoints.get("link_base") : std::string();

    // Must be set before `buildForm`, which loads the logo from this folder; `showThanks` reads it
    // again for its button image.
    m_appFolder = appFolderFromSaveFolder(saveFolder);
    setWindowIcon(appIcon(m_appFolder, "newfavicon.ico"));
    setFixedSize(450, 550);
    setBackground(this, colors::kWhite);
    setWindowTitle(QStringLiteral("Vicúlate a Torvela"));
    buildForm();
}

void Vinculacion::buildForm() {
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(appPixmap(m_appFolder, "logo_torvela.png"));
    logo->setStyleSheet(QStringLiteral("background: white;"));
    logo->move(20, 20);
    logo->adjustSize();

    auto* form = new QFrame(this);
    form->setObjectName(QStringLiteral("form"));
    form->setGeometry(20, 120, 410, 350);
    form->setStyleSheet(QStringLiteral("QFrame#form { background: %1; border: 1px solid %2; }")
                            .arg(cssColor(colors::kPanel), cssColor(colors::kGrey)));

    // Each field sits in a one-pixel ring that turns red when the service refuses the e-mail.
    auto field = [form](int y, const QString& name, const QString& textColor, QFrame** ringOut = nullptr) {
        auto* ring = new QFrame(form);
        ring->setObjectName(name + QStringLiteral("Ring"));
        auto* edit = new QLineEdit(ring);
        edit->setObjectName(name);
        edit->setFont(uiFont(10, true));
        edit->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: %1; border: 2px ridge #d0d0d0;"
                                           " lineedit-password-character: 42; }")
                                .arg(textColor));
        const int height = edit->sizeHint().height();
        // The ring starts one pixel left of and above the field and is two pixels larger each way,
        // so the edit at (1, 1) lands at x = 170 and the given y, in line with the messages.
        ring->setGeometry(169, y - 1, 202, height + 2);
        // The selector uses the object name set above, which keeps this border off the edit inside
        // the ring.
        ring->setStyleSheet(
            QStringLiteral("QFrame#%1 { border: 1px solid #c8c8c8; background: white; }").arg(ring->objectName()));
        edit->setGeometry(1, 1, 200, height);
        if (ringOut)
            *ringOut = ring;
        return edit;
    };

    placeCaption(form, QStringLiteral("Email:"), 20, 20);
    m_email = field(20, QStringLiteral("email"), QStringLiteral("black"), &m_emailRing);
    placeCaption(form, QStringLiteral("Password:"), 20, 70);
    m_password = field(70, QStringLiteral("password"), cssColor(colors::kMuted));
    m_password->setEchoMode(QLineEdit::Password);
    placeCaption(form, QStringLiteral("Nombres y apellidos:"), 20, 120);
    m_name = field(120, QStringLiteral("name"), QStringLiteral("black"));
    placeCaption(form, QStringLiteral("Celular:"), 20, 170);
    m_mobile = field(170, QStringLiteral("mobile"), QStringLiteral("black"));

    // This message and the duplicate one share the same spot, so `validar` hides one whenever it
    // shows the other.
    m_emailMessage =
        placeMessage(form, QStringLiteral("Por favor ingresa un email válido!"), 45, QStringLiteral("emailMessage"));
    m_duplicateMessage = placeMessage(form, QStringLiteral("Email duplicado, ingresa otro email!"), 45,
                                      QStringLiteral("duplicateMessage"));
    m_passwordMessage =
        placeMessage(form, QStringLiteral("Por favor ingresa un password!"), 95, QStringLiteral("passwordMessage"));
    m_nameMessage =
        placeMessage(form, QStringLiteral("Por favor ingresa tu nombre!"), 145, QStringLiteral("nameMessage"));
    m_mobileMessage =
        placeMessage(form, QStringLiteral("Ingresa tu número celular"), 195, QStringLiteral("mobileMessage"));

    auto* enviar = new QPushButton(QStringLiteral("ENVIAR"), form);
    enviar->setObjectName(QStringLiteral("enviar"));
    enviar->setFont(uiFont(14));
    enviar->setCursor(Qt::PointingHandCursor);
    enviar->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: 1px solid #1c6fd0; }"
                                         "QPushButton:pressed { color: yellow; }")
                              .arg(cssColor(colors::kBlue)));
    enviar->setGeometry(210, 280, 160, enviar->sizeHint().height() + 4);
    connect(enviar, &QPushButton::clicked, this, &Vinculacion::validar);
}

// A new style sheet replaces the old one entirely, so the width and background are repeated along
// with the colour. The colour is also stored as the "ring" property, where it can be read without
// parsing the style.
void Vinculacion::setRing(const QString& color) {
    m_emailRing->setStyleSheet(
        QStringLiteral("QFrame#%1 { border: 1px solid %2; background: white; }").arg(m_emailRing->objectName(), color));
    m_emailRing->setProperty("ring", color);
}

std::string Vinculacion::generate_random_password() {
    static thread_local std::mt19937 generator{std::random_device{}()};
    // Both bounds are inclusive, hence the minus one; the alphabet must not be empty, or the upper
    // bound would wrap around.
    std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
    std::string out;
    for (int i = 0; i < 10; ++i)
        out += kAlphabet[pick(generator)];
    return out;
}

// The `password` parameter carries the bcrypt hash, not the typed text, and the salt goes beside
// it. A returned value only means that the service answered: its text can still be a refusal,
// which `validar` checks.
Result<std::string> Vinculacion::add_agente(const std::string& username, const std::string& hash,
                                            const std::string& salt, const std::string& nombre,
                                            const std::string& celular, const std::string& genPass) {
    ServiceClient client(m_context.http(), m_endpoints);
    const HttpClient::Params params = {{"username", username},      {"password", hash}, {"salt", salt},
                                       {"created_at", m_createdAt}, {"nombre", nombre}, {"celular", celular},
                                       {"genPass", genPass}};
    return runBusy(this, QStringLiteral("Enviando el registro…"), [&] { return client.insertaAgente(params); });
}

// Field contents are copied into locals first, so the work passed to `runBusy` touches no widget.
// Hashing comes before the field checks, so a hashing failure is reported even when fields are
// missing, and no field message is updated then.
void Vinculacion::validar() {
    const std::string genPass = generate_random_password();
    const QString email = m_email->text();
    const std::string password = m_password->text().toStdString();
    const QString name = m_name->text();
    const QString mobile = m_mobile->text();

    struct Hashed {
        Result<std::string> salt;
        Result<std::string> hash;
    };
    // A fresh salt at every press, so the same password never gives the same hash twice.
    Hashed made = runBusy(this, QStringLiteral("Protegiendo la contraseña…"), [&] {
        // The hash starts as an error with no message, so it still counts as failed when no salt
        // could be made. That is why the salt's error is reported first below: the hash's own
        // would be blank.
        Hashed out{bcrypt::gensalt(kCost), makeError("bcrypt", "")};
        if (out.salt)
            out.hash = bcrypt::hashpw(password, *out.salt);
        return out;
    });
    if (!made.salt || !made.hash) {
        const Error& error = made.salt ? made.hash.error() : made.salt.error();
        reportFailure(this, "Error al proteger la contraseña: " + error.message,
                      QStringLiteral("No se pudo proteger la contraseña. Inténtelo de nuevo."));
        return;
    }

    // Each check runs before the combined test, so one press marks all problems: a bad e-mail and
    // an empty mobile number show two messages. Texts are not trimmed, so a single blank counts as
    // a filled name.
    const bool emailOk = isAddrSpec(email);
    m_emailMessage->setVisible(!emailOk);
    if (!emailOk)
        m_duplicateMessage->hide();
    const bool passwordOk = !password.empty();
    m_passwordMessage->setVisible(!passwordOk);
    const bool nameOk = !name.isEmpty();
    m_nameMessage->setVisible(!nameOk);
    const bool mobileOk = !mobile.isEmpty();
    m_mobileMessage->setVisible(!mobileOk);
    if (!(emailOk && passwordOk && nameOk && mobileOk))
        return;

    auto answer =
        add_agente(email.toStdString(), *made.hash, *made.salt, name.toStdString(), mobile.toStdString(), genPass);
    if (!answer) {
        reportFailure(this, "Error al registrar la cuenta: " + answer.error().message,
                      QStringLiteral("No se pudo enviar el registro. Revise su conexión e inténtelo de nuevo."));
        return;
    }
    // The call itself succeeded here; the text "error" is taken to mean that the e-mail is already
    // registered. Any other answer counts as success and leads to the thank-you screen.
    if (*answer == "error") {
        m_emailMessage->hide();
        m_duplicateMessage->show();
        setRing(QStringLiteral("red"));
        return;
    }
    showThanks();
}

// The frame matches the window's fixed 450 by 550 size and covers the form, which stays alive
// underneath. Children added to a window already on screen stay hidden until shown, hence the
// explicit `show`; `raise` puts it above the form.
void Vinculacion::showThanks() {
    m_thanks = new QFrame(this);
    m_thanks->setObjectName(QStringLiteral("thanks"));
    m_thanks->setGeometry(0, 0, 450, 550);
    setBackground(m_thanks, colors::kPanel);

    auto line = [this](const QString& text, int x, int y, const QFont& font, const QString& name) {
        auto* label = new QLabel(text, m_thanks);
        label->setObjectName(name);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors::kGrey)));
        label->move(x, y);
        label->adjustSize();
    };
    line(QStringLiteral("GRACIAS!!"), 30, 20, uiFont(18, true), QStringLiteral("gracias"));
    line(QStringLiteral("Le deseamos éxitos comerciales!!"), 30, 480, uiFont(12), QStringLiteral("exitos"));

    auto* button = new QPushButton(m_thanks);
    button->setObjectName(QStringLiteral("whatsapp"));
    const QPixmap image = appPixmap(m_appFolder, "whatsapp.png");
    button->setIcon(image);
    button->setIconSize(image.size());
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // The button is exactly as large as its image, so an empty pixmap would leave nothing to
    // click.
    button->setGeometry(350, 460, image.width(), image.height());
    connect(button, &QPushButton::clicked, this, &Vinculacion::whatsapp);

    line(QStringLiteral("Dudas?"), 330, 500, uiFont(14, true), QStringLiteral("dudas"));
    m_thanks->show();
    m_thanks->raise();
}

// Settings are read at each click; the phone number and the ready-made message travel as query
// parameters of the configured address.
void Vinculacion::whatsapp() {
    const auto& settings = m_context.settings;
    openExternalUrl(HttpClient::withQuery(settings.get("whatsapp_url"), {{"phone", settings.get("vendor_phone")},
                                                                         {"text", kWhatsappText.toStdString()}}));
}

} // namespace torvela
