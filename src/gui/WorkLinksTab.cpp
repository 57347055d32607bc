/*
 * Gives an agent ready-made links to send to clients and looks up a listing's links by its typed
 * code. The constructor lays out the fields and starts a background job for the service addresses;
 * when that succeeds, its callback fills the general links, sets m_ready and enables the search
 * button. search() then reuses m_job for a second job, whose result goes through showResult() into
 * the detail fields. Since both jobs share that one pointer, isBusy() covers the connection as
 * well as a search. Work lambdas run on a worker with captured values, while the callbacks write
 * the widgets.
 */
#include "gui/WorkLinksTab.h"

#include "gui/BackgroundJob.h"
#include "gui/Feedback.h"
#include "gui/Look.h"
#include "gui/ProgressPanel.h"
#include "inventory/Listing.h"
#include "service/ServiceClient.h"
#include "util/Trace.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace torvela {
namespace {

// Sizes the label to its text, so the font and style are set before adjustSize() measures it. A
// label created with empty text therefore needs an explicit size from its caller.
QLabel* label(QWidget* parent, const QString& text, int pointSize, int x, int y, const char* name = nullptr) {
    auto* l = new QLabel(text, parent);
    if (name)
        l->setObjectName(QString::fromLatin1(name));
    l->setFont(uiFont(pointSize));
    l->setStyleSheet(QStringLiteral("color: black; background: white;"));
    l->move(x, y);
    l->adjustSize();
    return l;
}

QFrame* frame(QWidget* parent, const char* name, int x, int y, int width, int height) {
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setGeometry(x, y, width, height);
    // The selector names this one object because QLabel derives from QFrame: a plain "QFrame" rule
    // would also draw the border around the labels inside.
    f->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid %2; }")
                         .arg(QString::fromLatin1(name), cssColor(colors::kGrey)));
    return f;
}

} // namespace

WorkLinksTab::WorkLinksTab(QTabWidget* notebook, SessionState& /*state*/, const account::AgentAccount& account,
                           const AppContext& context)
    : QWidget(notebook), m_groupId(account.groupId), m_agentId(account.agentId), m_context(context) {
    setObjectName(QStringLiteral("workLinksTab"));
    setBackground(this, colors::kWhite);

    auto* general = frame(this, "generalFrame", 10, 10, 900, 270);
    label(general, QStringLiteral("Links de búsquedas generales:"), 14, 10, 10);
    label(general,
          QStringLiteral("1) Use el siguiente link para realizar una búsqueda dinámica georreferenciada de inmuebles "
                         "acorde con los requerimientos de su cliente:"),
          10, 10, 40);
    m_generalSearch = linkField(general, "generalSearch", 30, 70, 500);
    label(general,
          QStringLiteral("2) Use el siguiente link para acortar la url de resultados georreferenciados y enviarlo a "
                         "su cliente:"),
          10, 10, 100);
    m_shortener = linkField(general, "shortener", 600, 102, 200);
    label(general,
          QStringLiteral("3) Use el siguiente link para buscar la pagina de detalle del inmueble por medio del código "
                         "de publicación en marketplace:"),
          10, 10, 130);
    m_codeSearch = linkField(general, "codeSearch", 30, 160, 500);
    label(general,
          QStringLiteral("4) Use el siguiente link para enviarle a un cliente que requiera que usted le ayude a vender "
                         "su inmueble:"),
          10, 10, 190);
    m_ownerCapture = linkField(general, "ownerCapture", 30, 220, 500);

    // The group id arrives as Json and may not be a whole number. An empty result makes capturer
    // false, as does a number such as 7; 6 and 11 give the two extra fields.
    const auto group = parseWholeNumber(m_groupId);
    const bool capturer = group && (*group == 6 || *group == 11);
    auto* searchFrame = frame(this, "searchFrame", 10, 290, 900, 230);
    label(searchFrame, QStringLiteral("Introduce un id_mls:"), 10, 10, 10);
    m_code = new QLineEdit(searchFrame);
    m_code->setObjectName(QStringLiteral("code"));
    m_code->setFont(uiFont(10, true));
    m_code->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: black; border: 1px solid %1; }")
                              .arg(cssColor(colors::kGrey)));
    m_code->setGeometry(160, 10, 150, m_code->sizeHint().height());
    // Return reaches search() even while the button is disabled, which is why search() checks
    // m_ready itself instead of relying on the button.
    connect(m_code, &QLineEdit::returnPressed, this, &WorkLinksTab::search);
    m_searchButton = new QPushButton(QStringLiteral("BUSCAR"), searchFrame);
    m_searchButton->setObjectName(QStringLiteral("search"));
    m_searchButton->move(330, 10);
    m_searchButton->adjustSize();
    m_searchButton->setEnabled(false);
    connect(m_searchButton, &QPushButton::clicked, this, &WorkLinksTab::search);
    m_message = label(searchFrame, {}, 10, 450, 10, "message");
    m_message->setStyleSheet(QStringLiteral("color: %1; background: white;").arg(cssColor(colors::kRed)));
    // label() shrank this one around an empty text, and setText() does not resize a widget that
    // sits outside a layout. From x = 450, a width of 440 ends at 890, inside the 900-wide frame.
    m_message->resize(440, m_message->sizeHint().height());
    label(searchFrame, QStringLiteral("Link de detalle con sus datos para envío a su cliente:"), 10, 10, 50);
    m_detail = linkField(searchFrame, "detailWithData", 10, 80, 850);
    label(searchFrame, QStringLiteral("Link de detalle sin sus datos para envío al agente aliado:"), 10, 10, 110);
    m_detailWithout = linkField(searchFrame, "detailWithoutData", 10, 140, 850);
    label(searchFrame, QStringLiteral("Link original:"), 10, 10, 180);
    m_original = linkField(searchFrame, "original", 250, 180, 600);
    if (capturer) {
        // Right under the original link, inside the frame: at 230 it would sit on the frame's lower
        // edge, below the bottom of the tab.
        label(searchFrame, QStringLiteral("Nombre del agente captador:"), 10, 10, 205);
        // For other groups both pointers stay null. showResult() tests them before writing, and
        // the comparisons in eventFilter() still hold with null.
        m_capturerName = linkField(searchFrame, "capturerName", 250, 205, 280);
        m_capturerMobile = linkField(searchFrame, "capturerMobile", 550, 205, 200);
    }

    m_panel = new ProgressPanel(this);
    // The work lambda captures its own connection values and not the tab, so the worker reads no
    // member that the GUI thread may be using. The tab is touched in the second lambda.
    m_job = BackgroundJob::start(
        this,
        [http = m_context.http(), bootstrap = m_context.bootstrapUrl()](const JobControl&) {
            return Endpoints::fetch(http, bootstrap, EndpointConsumer::WorkLinks);
        },
        [this](Result<Endpoints> endpoints) {
            // On failure m_ready stays false and the button stays disabled. The addresses are
            // requested just once, in this constructor, so the tab has to be built again to get
            // another attempt.
            if (!endpoints) {
                trace("Error al obtener las direcciones del servicio: " + endpoints.error().message);
                m_message->setText(QStringLiteral("No se pudo conectar con el servicio."));
                return;
            }
            // The addresses are stored first because fillGeneralLinks() reads m_endpoints. m_ready
            // is set before ready() is emitted, so a slot on that signal already sees isReady()
            // return true.
            m_endpoints = std::move(endpoints).value();
            fillGeneralLinks();
            m_ready = true;
            m_searchButton->setEnabled(true);
            emit ready();
        });
    m_panel->follow(m_job, QStringLiteral("Conectando con el servicio…"));
}

WorkLinksTab::~WorkLinksTab() = default;

// m_job is a QPointer and turns null when the job object is destroyed, so a null pointer counts as
// idle.
bool WorkLinksTab::isBusy() const { return m_job && m_job->isRunning(); }

// Builds an output field. Two settings here serve eventFilter(): the read-only flag, which it uses
// to tell link fields from editable ones, and the installed filter, which sends it the field's
// double clicks.
QLineEdit* WorkLinksTab::linkField(QWidget* parent, const char* name, int x, int y, int width) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setReadOnly(true); // selectable and copyable, not editable
    field->setFont(uiFont(10, true));
    field->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: black; border: 1px solid %1; }")
                             .arg(cssColor(colors::kGrey)));
    field->setGeometry(x, y, width, field->sizeHint().height());
    field->installEventFilter(this);
    return field;
}

// Opens the field's text in the browser on a double click. Empty fields are passed over, and so
// are the capturer's name and mobile, which are read-only too but hold no address. Returning true
// consumes the click, so the line edit does not also select a word.
bool WorkLinksTab::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        auto* field = qobject_cast<QLineEdit*>(watched);
        if (field && field->isReadOnly() && field != m_capturerName && field != m_capturerMobile &&
            !field->text().isEmpty()) {
            openInBrowser(this, field->text().toStdString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void WorkLinksTab::fillGeneralLinks() {
    auto links = torvela::generalLinks(m_endpoints, m_agentId, m_context.settings.get("shortener_url"));
    // A failure here is traced and leaves the four fields as they were. The caller still sets
    // m_ready afterwards, because a code search does not depend on these links.
    if (!links) {
        trace("Error al formar los links generales: " + links.error().message);
        return;
    }
    auto put = [](QLineEdit* field, const std::string& value) {
        field->setText(QString::fromStdString(value));
        // After setText() the cursor stands at the end, which would scroll a long address so that
        // its beginning is hidden.
        field->setCursorPosition(0);
        field->setToolTip(QStringLiteral("Doble clic para abrir en el navegador"));
    };
    put(m_generalSearch, links->generalSearch);
    put(m_shortener, links->shortener);
    put(m_codeSearch, links->codeSearch);
    put(m_ownerCapture, links->ownerCapture);
}

// Starts a lookup unless the addresses are still missing or a job is running. The second check
// keeps a repeated Return from replacing m_job while the panel follows the earlier one.
void WorkLinksTab::search() {
    if (!m_ready || isBusy())
        return;
    m_message->clear();
    // The typed text is read now, on the GUI thread, and handed over by value; editing the field
    // during the search does not change what is looked up.
    m_job = BackgroundJob::start(
        this,
        [client = ServiceClient(m_context.http(), m_endpoints), group = m_groupId, agent = m_agentId,
         typed = m_code->text().toStdString()](const JobControl& control) {
            control.step("Buscando el inmueble…");
            return torvela::findWorkLinks(client, group, agent, typed);
        },
        [this](Result<WorkLinksResult> result) {
            // The fields are written before searchFinished() is emitted, so a connected slot can
            // read the new links at once.
            showResult(std::move(result));
            emit searchFinished();
        });
    m_panel->follow(m_job, QStringLiteral("Buscando el inmueble…"));
}

// Handles three outcomes: an error, a lookup without a match, and a found listing. The first two
// return before the link fields are written, so these keep what the last found listing put there.
void WorkLinksTab::showResult(Result<WorkLinksResult> result) {
    if (!result) {
        trace("Error en la búsqueda de links: " + result.error().message);
        if (result.error().code == "no_group")
            m_message->setText(QStringLiteral("No se encontró el inventario de su grupo"));
        return;
    }
    if (!result->found) {
        // The length is passed along with the pointer, so the conversion does not depend on a
        // terminating null character.
        m_message->setText(QString::fromUtf8(kNotFoundMessage.data(), static_cast<int>(kNotFoundMessage.size())));
        return;
    }
    auto put = [](QLineEdit* field, const std::string& value) {
        field->setText(QString::fromStdString(value));
        field->setCursorPosition(0);
    };
    put(m_detail, result->detailLink);
    put(m_detailWithout, result->detailLinkWithoutAgent);
    put(m_original, result->original);
    for (auto* field : {m_detail, m_detailWithout, m_original})
        field->setToolTip(QStringLiteral("Doble clic para abrir en el navegador"));
    if (m_capturerName && m_capturerMobile) {
        // A listing whose capturing agent has no record leaves the row empty, not the last one's.
        put(m_capturerName, result->capturer ? result->capturer->name : std::string());
        put(m_capturerMobile, result->capturer ? result->capturer->mobile : std::string());
    }
}

} // namespace torvela
