/*
 * Builds the form and carries one press of ENVIAR through two background jobs in turn. submit
 * copies the fields and starts the hash, checkAndSend receives that hash, checks the fields and
 * starts the service call, and answered shows the result. The callbacks touch the widgets, while
 * the job bodies work only on captured copies. m_job holds the current job and m_thanks marks a
 * finished sign-up; together they decide whether a new press is accepted. Once accepted, a press
 * that ends at any of these stages emits pressFinished there.
 */
#include "gui/SignUpWindow.h"

#include "gui/BackgroundJob.h"
#include "gui/Feedback.h"
#include "gui/Look.h"
#include "gui/ProgressPanel.h"
#include "service/ServiceClient.h"
#include "util/Paths.h"
#include "util/Trace.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace torvela {
namespace {

const QString kWhatsappText =
    QStringLiteral("Me interesa saber más sobre el publicador automatizado de bienes inmobiliarios");

// The label is in no layout, so adjustSize must give it its size, and it has to come after the
// font and text that determine that size.
QLabel* placeCaption(QWidget* parent, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(10, true));
    label->move(x, y);
    label->adjustSize();
    return label;
}

// Messages start hidden and are sized once for their fixed text, so later code only switches
// visibility. The x of 170 lines them up with the left edge of the input boxes.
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

// m_appFolder must be assigned before appIcon and buildForm, which both load images from it. The
// creation date is taken once here, so repeated presses in the same window send the same date. The
// panel is created after the form, which places it above the form in the stacking order.
SignUpWindow::SignUpWindow(std::filesystem::path appFolder, Endpoints endpoints, AppContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_endpoints(std::move(endpoints)) {
    setObjectName(QStringLiteral("signUpWindow"));
    m_createdAt = localDateToday();
    m_appFolder = std::move(appFolder);
    setWindowIcon(appIcon(m_appFolder, "newfavicon.ico"));
    setFixedSize(450, 550);
    setBackground(this, colors::kWhite);
    setWindowTitle(QStringLiteral("Vicúlate a Torvela"));
    buildForm();
    m_panel = new ProgressPanel(this);
}

// m_job is null until the first press. As a QPointer it also becomes null if the job object is
// destroyed, so this test never reads a deleted job.
bool SignUpWindow::isBusy() const {
    return m_job && m_job->isRunning();
}

void SignUpWindow::buildForm() {
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(appPixmap(m_appFolder, "logo_torvela.png"));
    logo->setStyleSheet(QStringLiteral("background: white;"));
    logo->move(20, 20);
    logo->adjustSize();

    auto* form = new QFrame(this);
    form->setObjectName(QStringLiteral("form"));
    form->setGeometry(20, 120, 410, 350);
    // The #form selector keeps the border on this frame alone. QLabel derives from QFrame, so a
    // plain QFrame rule would also draw a border around the captions and messages inside it.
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
        // The height is read after the font and style sheet are set, because both affect the size
        // hint.
        const int height = edit->sizeHint().height();
        // The ring extends one pixel beyond the box on every side. For y = 20 it starts at (169,
        // 19), and the box at (1, 1) inside it lands at (170, 20) on the form, level with its
        // caption.
        ring->setGeometry(169, y - 1, 202, height + 2);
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

    m_emailMessage =
        placeMessage(form, QStringLiteral("Por favor ingresa un email válido!"), 45, QStringLiteral("emailMessage"));
    // Uses the same position as the invalid e-mail message, so the two must not be visible
    // together.
    m_duplicateMessage = placeMessage(form, QStringLiteral("Email duplicado, ingresa otro email!"), 45,
                                      QStringLiteral("duplicateMessage"));
    m_passwordMessage =
        placeMessage(form, QStringLiteral("Por favor ingresa un password!"), 95, QStringLiteral("passwordMessage"));
    m_nameMessage =
        placeMessage(form, QStringLiteral("Por favor ingresa tu nombre!"), 145, QStringLiteral("nameMessage"));
    m_mobileMessage =
        placeMessage(form, QStringLiteral("Ingresa tu número celular"), 195, QStringLiteral("mobileMessage"));

    auto* submitButton = new QPushButton(QStringLiteral("ENVIAR"), form);
    submitButton->setObjectName(QStringLiteral("submit"));
    submitButton->setFont(uiFont(14));
    submitButton->setCursor(Qt::PointingHandCursor);
    submitButton->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border: 1px solid #1c6fd0; }"
                       "QPushButton:pressed { color: yellow; }")
            .arg(cssColor(colors::kBlue)));
    submitButton->setGeometry(210, 280, 160, submitButton->sizeHint().height() + 4);
    connect(submitButton, &QPushButton::clicked, this, &SignUpWindow::submit);
}

// Setting a style sheet replaces the previous one, so the whole rule is repeated with the new
// colour. The selector uses the ring's object name, which gives QFrame#emailRing here. The colour
// is also stored as the "ring" property, where it can be read without parsing the style.
void SignUpWindow::setRing(const QString& color) {
    m_emailRing->setStyleSheet(
        QStringLiteral("QFrame#%1 { border: 1px solid %2; background: white; }").arg(m_emailRing->objectName(), color));
    m_emailRing->setProperty("ring", color);
}

void SignUpWindow::submit() {
    // A press ignored here emits no pressFinished: either an earlier press is still running and
    // will emit its own, or the account has already been sent.
    if (isBusy() || thanked())
        return;
    auto generatedPassword = account::generatePassword();
    if (!generatedPassword) {
        reportFailure(this, "Error al generar la contraseña: " + generatedPassword.error().message,
                      QStringLiteral("No se pudo preparar el registro. Inténtelo de nuevo."));
        emit pressFinished();
        return;
    }
    // The fields are copied at the moment of the press, so text edited while the jobs run does not
    // change what is checked and sent.
    const account::NewAccountFields fields{m_email->text().toStdString(), m_password->text().toStdString(),
                                           m_name->text().toStdString(), m_mobile->text().toStdString()};
    // A fresh salt at every press, so the same password never gives the same hash twice.
    m_job = BackgroundJob::start(
        this,
        [password = fields.password, cost = m_context.passwordCosts.newAccount](const JobControl&) {
            return account::protectPassword(password, cost);
        },
        [this, fields, generatedPassword = *generatedPassword](Result<account::ProtectedPassword> secret) {
            checkAndSend(fields, generatedPassword, std::move(secret));
        });
    m_panel->follow(m_job, QStringLiteral("Protegiendo la contraseña…"));
}

// Runs when the hash job has finished. Every message is updated before the decision to stop, so
// the agent sees all the invalid fields after one press.
void SignUpWindow::checkAndSend(const account::NewAccountFields& fields, const std::string& generatedPassword,
                                Result<account::ProtectedPassword> secret) {
    if (!secret) {
        reportFailure(this, "Error al proteger la contraseña: " + secret.error().message,
                      QStringLiteral("No se pudo proteger la contraseña. Inténtelo de nuevo."));
        emit pressFinished();
        return;
    }
    const account::NewAccountChecks checks = account::checkNewAccountFields(fields);
    m_emailMessage->setVisible(!checks.email);
    if (!checks.email)
        m_duplicateMessage->hide();
    m_passwordMessage->setVisible(!checks.password);
    m_nameMessage->setVisible(!checks.name);
    m_mobileMessage->setVisible(!checks.mobile);
    if (!checks.allPass()) {
        emit pressFinished();
        return;
    }

    // The client is built while the captures are evaluated, before the worker starts. The
    // generated password arrives by reference but is captured as a copy, so the send job does not
    // depend on the lifetime of the hash job's callback. Assigning m_job makes isBusy follow this
    // second stage.
    m_job = BackgroundJob::start(
        this,
        [client = ServiceClient(m_context.http(), m_endpoints), fields, secret = *secret, generatedPassword,
         createdAt = m_createdAt](const JobControl&) {
            return account::sendNewAccount(client, fields, secret, createdAt, generatedPassword);
        },
        [this](Result<account::NewAccountAnswer> answer) { answered(std::move(answer)); });
    m_panel->follow(m_job, QStringLiteral("Enviando el registro…"));
}

// A failed call and a refused e-mail both leave the form in place with its text, so the agent can
// correct it and press again. Any answer other than DuplicateEmail leads to the thank-you screen.
void SignUpWindow::answered(Result<account::NewAccountAnswer> answer) {
    if (!answer) {
        reportFailure(this, "Error al registrar la cuenta: " + answer.error().message,
                      QStringLiteral("No se pudo enviar el registro. Revise su conexión e inténtelo de nuevo."));
    } else if (*answer == account::NewAccountAnswer::DuplicateEmail) {
        m_emailMessage->hide();
        m_duplicateMessage->show();
        setRing(QStringLiteral("red"));
    } else {
        showThanks();
    }
    emit pressFinished();
}

// Covers the whole 450 by 550 window with a new frame instead of removing the form. Setting
// m_thanks makes thanked() true, which stops submit from sending again. It must be set first,
// because the labels and the button are created as its children.
void SignUpWindow::showThanks() {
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
    line(QStringLiteral("GRACIAS!!"), 30, 20, uiFont(18, true), QStringLiteral("thanksTitle"));
    line(QStringLiteral("Le deseamos éxitos comerciales!!"), 30, 480, uiFont(12), QStringLiteral("wishes"));

    auto* button = new QPushButton(m_thanks);
    button->setObjectName(QStringLiteral("whatsapp"));
    const QPixmap image = appPixmap(m_appFolder, "whatsapp.png");
    button->setIcon(image);
    button->setIconSize(image.size());
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // The button takes the image's pixel size, so the clickable area matches the picture.
    button->setGeometry(350, 460, image.width(), image.height());
    connect(button, &QPushButton::clicked, this, &SignUpWindow::openWhatsapp);

    line(QStringLiteral("Dudas?"), 330, 500, uiFont(14, true), QStringLiteral("questions"));
    // A child added to a window that is already visible stays hidden until shown explicitly; raise
    // then puts it above the form and the progress panel.
    m_thanks->show();
    m_thanks->raise();
}

// The address and phone number come from the settings, and toStdString passes the accented message
// as UTF-8.
void SignUpWindow::openWhatsapp() {
    const auto& settings = m_context.settings;
    openInBrowser(this, HttpClient::withQuery(settings.get("whatsapp_url"), {{"phone", settings.get("vendor_phone")},
                                                                             {"text", kWhatsappText.toStdString()}}));
}

} // namespace torvela
