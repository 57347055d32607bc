/*
 * Shows the agent's account in editable fields and runs three kinds of background job on it: the
 * first load, a data update and a photo replacement. The load starts in the constructor and brings
 * the endpoints and department catalogue that the other two need, so both refuse to start until
 * m_ready is set. Each worker gets copies of what it uses, and its result returns to a callback
 * that updates the widgets. m_job, m_readingPassword and the shared run cell together decide
 * whether the buttons work, so starting or ending an update or a photo change calls
 * updateButtons().
 */
#include "gui/ProfileTab.h"

#include "account/ProfilePhoto.h"
#include "gui/BackgroundJob.h"
#include "gui/Look.h"
#include "gui/ProgressPanel.h"
#include "gui/SessionState.h"
#include "inventory/Listing.h"
#include "photos/Avatar.h"
#include "service/FtpUpload.h"
#include "service/ServiceClient.h"
#include "util/Trace.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <qt6keychain/keychain.h>

namespace torvela {
namespace {

// Where the FTP password lives in the OS credential store.
const QString kKeychainService = QStringLiteral("Torvela");
const QString kKeychainKey = QStringLiteral("ftp_pass");

const QColor kGreen{0x00, 0x80, 0x00};
const QColor kPhotoBackground{0x04, 0x04, 0x05};

QFont arial(int pointSize) { return QFont(QStringLiteral("Arial"), pointSize); }

QLabel* caption(QWidget* parent, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setFont(arial(12));
    label->setStyleSheet(QStringLiteral("color: black;"));
    label->move(x, y);
    label->adjustSize();
    return label;
}

// Flat white entries with a one-pixel border, blue with the focus and grey without.
const QString kEntryStyle = QStringLiteral(
    "QLineEdit, QComboBox { background: white; color: black; border: 1px solid %1; padding: 1px 2px; }"
    "QLineEdit:focus, QComboBox:focus { border: 1px solid %2; }"
    "QLineEdit#password { lineedit-password-character: 42; }"); // "*" for each character

// The height comes from the size hint, so the font must be set before the geometry. The cursor
// goes to the start so that a value longer than the field shows its beginning.
QLineEdit* entry(QWidget* parent, const char* name, const QString& value, int x, int y, int width) {
    auto* field = new QLineEdit(value, parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setFont(uiFont(10));
    field->setGeometry(x, y, width, field->sizeHint().height());
    field->setCursorPosition(0);
    return field;
}

// Editable, so the box can show a name that its list does not hold, such as the account's city
// before any department has been chosen.
QComboBox* dropDown(QWidget* parent, const char* name, int x, int y) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert); // typing changes only the text
    box->setFont(uiFont(10));
    box->setGeometry(x, y, 270, box->sizeHint().height());
    return box;
}

} // namespace

// What the first load hands from the worker to the tab. The photo is a QImage because a QPixmap
// belongs to the GUI thread; loaded() converts it there.
struct ProfileTab::Loaded {
    Endpoints endpoints;
    account::DepartmentCatalogue catalogue;
    QImage photo; // null when it could not be fetched or is no image
};

// build() must run before the connection to the run cell, because updateButtons() uses the buttons
// that build() creates. The fields show the account at once; the department and city follow when
// the catalogue arrives, since the account holds only their ids.
ProfileTab::ProfileTab(QTabWidget* notebook, SessionState& state, const account::AgentAccount& account,
                       const AppContext& context)
    : QWidget(notebook), m_state(state), m_context(context), m_account(account) {
    setObjectName(QStringLiteral("profileTab"));
    setBackground(this, colors::kWhite);
    build(account);
    connect(&m_state.run, &RunCell::changed, this, &ProfileTab::updateButtons);

    m_panel = new ProgressPanel(this);
    const Json region = account.regionId;
    const Json city = account.cityId;
    // The worker captures copies and never the tab itself. Missing endpoints, departments or a
    // catalogue that cannot be read end the load with that error.
    m_job = BackgroundJob::start(
        this,
        [http = m_context.http(), bootstrap = m_context.bootstrapUrl(),
         imageUser = m_account.photoName](const JobControl& control) -> Result<Loaded> {
            control.step("Conectando con el servicio…");
            auto endpoints = Endpoints::fetch(http, bootstrap, EndpointConsumer::Profile);
            if (!endpoints)
                return endpoints.error();
            ServiceClient client(http, *endpoints);
            control.step("Cargando departamentos y ciudades…");
            auto departments = client.departments();
            if (!departments)
                return departments.error();
            auto catalogue = account::DepartmentCatalogue::fromJson(std::move(*departments));
            if (!catalogue)
                return catalogue.error();
            Loaded loaded{*endpoints, std::move(*catalogue), {}};
            control.step("Cargando la foto…");
            // The photo is optional: a failed request or a status other than 200 is only traced,
            // and the load still succeeds with a null image. Bytes that are no image leave it null
            // too.
            if (auto url = client.pictureUrl(imageUser)) {
                auto response = http.get(*url);
                if (response && response->status == 200)
                    loaded.photo.loadFromData(reinterpret_cast<const uchar*>(response->body.data()),
                                              static_cast<int>(response->body.size()));
                else
                    trace("No se pudo cargar la foto del agente: " +
                          (response ? "estado " + std::to_string(response->status) : response.error().message));
            }
            return loaded;
        },
        [this, region, city](Result<Loaded> result) {
            if (result) {
                // The lambda builds the whole list first, so the box is filled in one call.
                m_department->addItems([&] {
                    QStringList names;
                    for (const auto& name : result->catalogue.departmentNames())
                        names << QString::fromStdString(name);
                    return names;
                }());
                // Filling an empty box selects its first entry, so the selection is cleared before
                // the account's own department is written. In the other order, clearing the
                // selection would wipe that text.
                m_department->setCurrentIndex(-1);
                m_department->setEditText(QString::fromStdString(result->catalogue.departmentName(region)));
                // Setting text in code does not emit activated, so departmentChosen() does not run
                // and this city stays. The city list remains empty until the agent picks a
                // department.
                m_city->setEditText(QString::fromStdString(result->catalogue.cityName(city)));
            }
            // Comes last because it moves the result away and may emit ready(), whose listeners
            // then find the department and city already filled in.
            loaded(std::move(result));
        });
    m_panel->follow(m_job, QStringLiteral("Cargando su perfil…"));
}

ProfileTab::~ProfileTab() = default;

// m_job is a QPointer, so a job that has been deleted reads as null and counts as not busy.
bool ProfileTab::isBusy() const { return m_job && m_job->isRunning(); }

// Places every widget at fixed coordinates, without a layout, so moving one means checking its
// neighbours by hand. Both request buttons start disabled and wait for loaded().
void ProfileTab::build(const account::AgentAccount& account) {
    setStyleSheet(kEntryStyle.arg(cssColor(colors::kGrey), cssColor(QColor(0x00, 0x78, 0xD7))));
    caption(this, QStringLiteral("Email:"), 50, 30);
    m_mail = entry(this, "mail", QString::fromStdString(account.mail), 230, 30, 270);
    caption(this, QStringLiteral("Nombres y apellidos:"), 50, 70);
    m_name = entry(this, "name", QString::fromStdString(account.name), 230, 70, 270);
    caption(this, QStringLiteral("Departamento:"), 50, 110);
    m_department = dropDown(this, "department", 230, 110);
    // activated fires only for a choice made by the user, which keeps the city text from being
    // cleared when the constructor's callback fills this box.
    connect(m_department, &QComboBox::activated, this, &ProfileTab::departmentChosen);
    caption(this, QStringLiteral("Ciudad:"), 50, 150);
    m_city = dropDown(this, "city", 230, 150);
    caption(this, QStringLiteral("Celular:"), 50, 190);
    m_mobile = entry(this, "mobile", QString::fromStdString(account.mobile), 230, 190, 270);
    caption(this, QStringLiteral("Cambiar contraseña:"), 50, 380);
    m_password = entry(this, "password", {}, 230, 380, 240);
    m_password->setEchoMode(QLineEdit::Password);

    m_showHide = new QPushButton(this);
    m_showHide->setObjectName(QStringLiteral("showHide"));
    m_showHide->setFlat(true);
    m_showHide->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_showHide->setCursor(Qt::PointingHandCursor);
    m_showHide->setToolTip(QStringLiteral("Mostrar u ocultar la contraseña"));
    // Gives the button its first icon and position, so both the password field and the button must
    // exist by now.
    hidePassword();
    connect(m_showHide, &QPushButton::clicked, this, [this] {
        if (m_password->echoMode() == QLineEdit::Password)
            showPassword();
        else
            hidePassword();
    });

    m_photo = new QLabel(this);
    m_photo->setObjectName(QStringLiteral("photo"));
    setBackground(m_photo, kPhotoBackground);
    m_photo->move(560, 30);
    m_photo->hide();

    auto* hint = new QLabel(QStringLiteral("Tamaño recomendado de \nla imagen (300 x 300px)"), this);
    hint->setObjectName(QStringLiteral("photoHint"));
    hint->setFont(uiFont(10));
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors::kGrey)));
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    hint->move(560, 340);
    hint->adjustSize();

    m_upload = new QPushButton(QStringLiteral("Subir imagen"), this);
    m_upload->setObjectName(QStringLiteral("uploadPhoto"));
    m_upload->move(770, 350);
    m_upload->adjustSize();
    connect(m_upload, &QPushButton::clicked, this, &ProfileTab::choosePhoto);

    m_update = new QPushButton(QStringLiteral("Actualizar datos"), this);
    m_update->setObjectName(QStringLiteral("updateData"));
    m_update->setFont(arial(12));
    m_update->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: #FFFFFF; border: none;"
                                           " padding: 4px 10px; }")
                                .arg(cssColor(colors::kBlue)));
    m_update->setCursor(Qt::PointingHandCursor);
    m_update->move(730, 470);
    m_update->adjustSize();
    connect(m_update, &QPushButton::clicked, this, &ProfileTab::updateProfile);

    // The status texts end before the button beside them and wrap onto a second line if needed.
    m_dataStatus = new QLabel(this);
    m_dataStatus->setObjectName(QStringLiteral("dataStatus"));
    m_dataStatus->setFont(arial(12));
    m_dataStatus->setWordWrap(true);
    // The width is 730 - 8 - 460 = 262 pixels: the text starts at x 460 and ends at 722, 8 pixels
    // short of the update button at 730.
    m_dataStatus->setGeometry(460, 480, 730 - 8 - 460, 44);
    m_dataStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_photoStatus = new QLabel(this);
    m_photoStatus->setObjectName(QStringLiteral("photoStatus"));
    m_photoStatus->setFont(arial(12));
    m_photoStatus->setWordWrap(true);
    m_photoStatus->setGeometry(560, 390, 360, 70);
    m_photoStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_update->raise();
    m_upload->setEnabled(false);
    m_update->setEnabled(false);
}

// After a failure m_ready stays false and ready() is not emitted. The load runs only once, in the
// constructor, so the buttons then stay off for the life of this tab, and the message asks the
// agent to sign in again.
void ProfileTab::loaded(Result<Loaded> result) {
    if (!result) {
        trace("Error al cargar el perfil: " + result.error().message);
        setStatus(m_dataStatus, QStringLiteral("No se pudo cargar su perfil desde el servicio. Vuelva a iniciar sesión "
                                               "más tarde."),
                  false);
        return;
    }
    m_endpoints = std::move(result->endpoints);
    m_catalogue = std::move(result->catalogue);
    if (!result->photo.isNull())
        showPhoto(QPixmap::fromImage(result->photo));
    // Must be set before updateButtons(), which keeps the buttons off while it is false.
    m_ready = true;
    updateButtons();
    emit ready();
}

// Works out the state afresh from all its sources, so it can be called after any change and in any
// order. Only a publishing run gets a tooltip; during the tab's own jobs the buttons are off
// without one.
void ProfileTab::updateButtons() {
    const bool running = m_state.run.isActive();
    const bool free = m_ready && !isBusy() && !m_readingPassword && !running;
    for (QPushButton* button : {m_upload, m_update}) {
        button->setEnabled(free);
        button->setToolTip(running ? RunCell::busyText() : QString());
    }
}

// The label is in no layout, so it has to be resized to the picture by hand or it would cut it
// off.
void ProfileTab::showPhoto(const QPixmap& photo) {
    m_photo->setPixmap(photo);
    m_photo->resize(photo.size());
    m_photo->show();
}

void ProfileTab::setStatus(QLabel* label, const QString& message, bool ok) {
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(ok ? kGreen : colors::kRed)));
    label->setText(message);
}

// A negative index only empties the city. Otherwise the names come from the catalogue by
// department name, not by index.
void ProfileTab::departmentChosen(int index) {
    m_city->clear();
    m_city->setEditText({});
    if (index < 0)
        return;
    for (const auto& name : m_catalogue.citiesOf(m_department->itemText(index).toStdString()))
        m_city->addItem(QString::fromStdString(name));
    // The first city added to an empty box becomes the current one. Clearing the selection and the
    // text again makes the agent choose a city instead of sending the first by accident.
    m_city->setCurrentIndex(-1);
    m_city->setEditText({});
}

// Under the password entry, at its right end. Lower down (530) the button would fall below the
// bottom of the tab, out of sight.
constexpr int kShowHideX = 480;
// The password entry starts at y 380, so this puts the button 30 pixels below its top edge.
constexpr int kShowHideY = 410;

// The icon shows what the next click will do, so hide.png appears while the password is readable.
// The geometry is set again each time because the two icons may differ in size; 4 pixels are added
// each way.
void ProfileTab::showPassword() {
    m_password->setEchoMode(QLineEdit::Normal);
    const QPixmap icon = appPixmap(m_account.folders.appFolder, "hide.png");
    m_showHide->setIcon(icon);
    m_showHide->setIconSize(icon.size());
    m_showHide->setGeometry(kShowHideX, kShowHideY, icon.width() + 4, icon.height() + 4);
}

void ProfileTab::hidePassword() {
    m_password->setEchoMode(QLineEdit::Password);
    const QPixmap icon = appPixmap(m_account.folders.appFolder, "show.png");
    m_showHide->setIcon(icon);
    m_showHide->setIconSize(icon.size());
    m_showHide->setGeometry(kShowHideX, kShowHideY, icon.width() + 4, icon.height() + 4);
}

// Repeats the conditions of updateButtons(), because this is a public slot that can be called
// without the button.
void ProfileTab::updateProfile() {
    if (!m_ready || isBusy() || m_readingPassword || m_state.run.isActive())
        return;
    // The widgets are read here, on the GUI thread, since the worker must not touch them. Edits
    // made after this point are not part of the update.
    account::ProfileFields fields{m_mail->text().toStdString(),       m_name->text().toStdString(),
                                  m_department->currentText().toStdString(), m_city->currentText().toStdString(),
                                  m_mobile->text().toStdString(),     m_password->text().toStdString()};
    // Carries the prepared update back together with the service's answer, because the account may
    // take over the new values only once both have succeeded.
    struct Sent {
        Result<account::ProfileUpdate> update;
        Result<void> answer;
    };
    m_job = BackgroundJob::start(
        this,
        [client = ServiceClient(m_context.http(), m_endpoints), profile = m_account, catalogue = m_catalogue,
         fields = std::move(fields), cost = m_context.passwordCosts.profileUpdate](const JobControl& control) -> Sent {
            control.step("Actualizando sus datos…");
            auto update = account::prepareProfileUpdate(profile, catalogue, fields, cost);
            // Nothing is sent when preparation fails. The same error fills both members, and the
            // callback reports the one from the update.
            if (!update)
                return {update, update.error()};
            auto answer = account::sendProfileUpdate(client, *update);
            return {std::move(update), std::move(answer)};
        },
        [this](Sent sent) {
            if (sent.update && sent.answer) {
                // The tab's account changes only here, after the service has accepted the data, so
                // a failed update leaves the earlier values as the base for the next try.
                account::acceptProfileUpdate(m_account, *sent.update);
                setStatus(m_dataStatus, QStringLiteral("Datos actualizados exitosamente"), true);
            } else {
                trace("Error al actualizar los datos del usuario: " +
                      (sent.update ? sent.answer.error().message : sent.update.error().message));
                setStatus(m_dataStatus, QStringLiteral("Error en la actualización de sus datos"), false);
            }
            updateButtons();
            emit updateFinished();
        },
        [](const Error& error) {
            // Turns an error of the job itself into a Sent that failed on both counts, so the
            // callback above has a single failure path.
            return Sent{error, error};
        });
    m_panel->follow(m_job, QStringLiteral("Actualizando sus datos…"));
    // Called after m_job is assigned, so that isBusy() looks at the new job.
    updateButtons();
}

// Checks before opening the dialog, so no picture is asked for that could not be sent.
// uploadPhoto() checks again, because the dialog runs its own event loop and a publishing run may
// start while it is open.
void ProfileTab::choosePhoto() {
    if (!m_ready || isBusy() || m_readingPassword || m_state.run.isActive())
        return;
    // The common image types, as the crop reads them.
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("Elegir imagen"), QString(),
        QStringLiteral("Imágenes (*.jpg *.jpeg *.png *.webp *.gif *.bmp *.tif *.tiff);;Todos los archivos (*)"));
    if (chosen.isEmpty())
        return;
    uploadPhoto(chosen);
}

// Settles the FTP password, then starts the job: directly when the settings hold one, otherwise
// after an asynchronous read of the credential store.
void ProfileTab::uploadPhoto(const QString& chosen) {
    if (!m_ready || isBusy() || m_readingPassword || m_state.run.isActive())
        return;
    // Only a whole number of zero or more goes on; startPhotoJob() relies on this and reads the id
    // again without checking it.
    auto agentId = parseWholeNumber(m_account.agentId);
    if (!agentId || *agentId < 0) {
        trace("El id de agente de la cuenta no es un número entero: " + displayValue(m_account.agentId));
        setStatus(m_photoStatus, QStringLiteral("Error en la actualización de su foto"), false);
        emit photoFinished();
        return;
    }
    // From here on, updates report the new name, whatever becomes of the upload.
    m_account.photoName = avatarFileName(*agentId);
    const std::filesystem::path file = chosen.toStdString();
    if (m_context.settings.ftpPassword()) {
        startPhotoJob(file, {});
        return;
    }
    // Without TORVELA_FTP_PASS the password comes from the OS credential store.
    auto* read = new QKeychain::ReadPasswordJob(kKeychainService, this);
    read->setAutoDelete(true);
    read->setKey(kKeychainKey);
    // No job exists during the read, so isBusy() is false. This flag fills the gap and blocks a
    // second upload or an update until the store has answered.
    m_readingPassword = true;
    updateButtons();
    connect(read, &QKeychain::Job::finished, this, [this, file, read] {
        m_readingPassword = false;
        // A missing entry is an ordinary case and is not traced. After any error the job still
        // starts, with an empty stored password.
        if (read->error() != QKeychain::NoError && read->error() != QKeychain::EntryNotFound)
            trace("No se pudo leer el almacén de credenciales: " + read->errorString().toStdString());
        startPhotoJob(file, read->error() == QKeychain::NoError ? read->textData().toStdString() : std::string());
    });
    read->start();
}

// Call only after uploadPhoto() has checked the agent id, since it is dereferenced here without a
// test. Every start assigns m_job, so no other job of this tab may be running.
void ProfileTab::startPhotoJob(const std::filesystem::path& chosen, const std::string& storedPassword) {
    const long long agentId = *parseWholeNumber(m_account.agentId);
    m_job = BackgroundJob::start(
        this,
        [client = ServiceClient(m_context.http(), m_endpoints),
         ftp = ftpAccountFromSettings(m_context.settings, storedPassword), chosen,
         agentId](const JobControl& control) { return account::replaceProfilePhoto(client, ftp, chosen, agentId, control); },
        [this](account::PhotoChange change) {
            // There are three outcomes: a failure of the change itself, a new photo that the
            // service was told of, and a new photo whose report is absent or failed. The last
            // shows the picture but still tells the agent that the update failed.
            if (change.failure) {
                trace("Error al cambiar la foto: " + change.failure->message);
                setStatus(m_photoStatus, QString::fromStdString(change.failure->message), false);
            } else {
                QPixmap photo(QString::fromStdString(change.avatar.string()));
                if (!photo.isNull())
                    showPhoto(photo);
                if (change.report && *change.report) {
                    setStatus(m_photoStatus, QStringLiteral("Foto actualizada exitosamente"), true);
                } else {
                    if (change.report)
                        trace("Error al informar la foto: " + change.report->error().message);
                    setStatus(m_photoStatus, QStringLiteral("Error en la actualización de su foto"), false);
                }
            }
            updateButtons();
            emit photoFinished();
        },
        [](Error error) {
            // Puts an error of the job itself into the same field as a failed change, so the
            // callback handles both alike.
            account::PhotoChange failed;
            failed.failure = std::move(error);
            return failed;
        });
    m_panel->follow(m_job, QStringLiteral("Cambiando su foto…"));
    updateButtons();
}

} // namespace torvela
