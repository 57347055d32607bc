/*
 * Lets an agent filter a downloaded inventory and publish listings from it. The constructor builds
 * disabled widgets and starts a job, whose Loaded record reaches loaded() on the GUI thread; that
 * method fills the lists, connects the signals and runs the first search. From then on, filter
 * changes go through panel() to search_function(), which stores a completed outcome in the shared
 * Data and refreshes the table. publicar() checks the quotas and hands a batch to the launcher.
 * The daily and monthly counters are read from Data while the widgets are built, so they must be
 * filled before this tab exists.
 */
#include "gui/tab3.h"

#include "gui/BackgroundJob.h"
#include "gui/Feedback.h"
#include "gui/Look.h"
#include "gui/ProgressPanel.h"
#include "gui/Tables.h"
#include "inventory/Quotas.h"
#include "inventory/ResultTable.h"
#include "inventory/Retrieval.h"
#include "service/Endpoints.h"
#include "service/ServiceClient.h"
#include "store/conexion.h"
#include "util/Trace.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

namespace torvela {

// What the download job hands back to the GUI thread.
struct tab3::Loaded {
    // When this is set the job stopped early, and loaded() does not look at the inventory, options
    // or preferences.
    std::optional<Error> error;
    // Filled when the download can tell which group's file failed, so the message can name it. It
    // stays empty for failures of the addresses or the token list.
    std::optional<long long> failedGroup;
    // Shared and constant: this tab, the table model and the shared Data refer to one inventory
    // without copying it, and none of them can change it under the others.
    std::shared_ptr<const Inventory> inventory;
    OptionLists options;
    // Also empty when the saved preferences could not be read, which does not count as an error.
    std::vector<conexion::StoredRow> preferences;
};

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The style rule is tied to the object name because labels are QFrames too; an unrestricted rule
// would draw a border around captions placed in the panel.
QFrame* panelFrame(QWidget* parent, int x, int y, int w, int h) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("filterFrame"));
    frame->setGeometry(x, y, w, h);
    frame->setStyleSheet(QStringLiteral("QFrame#filterFrame { background: white; border: 1px solid %1; }")
                             .arg(cssColor(colors::kGrey)));
    return frame;
}

QLabel* caption(QWidget* parent, const QString& text, int x, int y, int size = 10) {
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(size));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(cssColor(colors::kGrey)));
    label->move(x, y);
    label->adjustSize();
    return label;
}

// The disabled style matters for the price fields, which search_function() switches on and off.
// The font and style are set before sizeHint() is asked for the height, since both affect it.
QLineEdit* entry(QWidget* parent, int x, int y, int width, const QString& name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    QFont arial(QStringLiteral("Arial"), 12);
    field->setFont(arial);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: black; border: 1px solid %1; }"
                                        "QLineEdit:focus { border: 1px solid #298AF6; }"
                                        "QLineEdit:disabled { background: #f0f0f0; color: #9e9e9e; }")
                             .arg(cssColor(colors::kGrey)));
    field->setGeometry(x, y, width, field->sizeHint().height());
    return field;
}

QComboBox* list(QWidget* parent, int x, int y, int width, const QString& name) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->setFont(uiFont(10));
    combo->setGeometry(x, y, width, combo->sizeHint().height());
    return combo;
}

// Replaces the previous options, so a repeated call, such as for another department's cities, does
// not add to the old list.
void setOptions(QComboBox* combo, const std::vector<std::string>& options) {
    combo->clear();
    for (const auto& option : options)
        combo->addItem(qs(option));
}

// Shows `value` when it is one of the options, else the empty entry.
void choose(QComboBox* combo, const std::string& value) {
    // The match is exact and case-sensitive. With the options "", "Casa" and "Lote", the value
    // "Lote" selects index 2, while "lote" gives -1 and falls back to entry 0.
    const int index = combo->findText(qs(value), Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

} // namespace

// m_store is derived from the member m_dbFolder because the parameter has been moved from by then.
// Members are initialised in declaration order, so m_dbFolder has to stay declared before m_store.
tab3::tab3(QTabWidget* notebook, Data& shared, std::filesystem::path saveFolder, std::filesystem::path dbFolder,
           std::filesystem::path appFolder, long long id, const Json& /*idGrupo: not used here*/, long long idAgente,
           std::string nombreAgente, std::string cel, Json grupos, std::string adicional, const AppContext& context)
    : QWidget(notebook), m_data(shared), m_saveFolder(std::move(saveFolder)), m_dbFolder(std::move(dbFolder)),
      m_appFolder(std::move(appFolder)), m_store(conexion::storePath(m_dbFolder, id)), m_id(id), m_idAgente(idAgente),
      m_nombreAgente(std::move(nombreAgente)), m_cel(std::move(cel)), m_grupos(std::move(grupos)),
      m_adicional(std::move(adicional)), m_context(context), m_launcher(defaultPublishingLauncher(context)) {
    setObjectName(QStringLiteral("tab3"));
    setAutoFillBackground(true);
    setBackground(this, colors::kWhite);
    // The widgets must exist before the job starts, since loaded() writes to them without testing
    // the pointers.
    buildWidgets();

    // The download runs on a worker while the main window shows its panel: the token list, each
    // group's file (unsealed as it arrives), the token list again for the network names, and the
    // lists built from the records.
    m_panel = new ProgressPanel(notebook->window(), ProgressPanel::Options{false, false, 380});
    m_job = BackgroundJob::start(
        this,
        [http = m_context.http(), bootstrap = m_context.bootstrapUrl(), grupos = m_grupos,
         store = m_store](const JobControl& control) {
            // The steps run in order and the first fatal error returns the record as it stands.
            // The lambda captures copies and not the tab, so it leaves the members and widgets
            // alone.
            Loaded out;
            auto endpoints = Endpoints::fetch(http, bootstrap, EndpointConsumer::Publish);
            if (!endpoints) {
                out.error = endpoints.error();
                return out;
            }
            ServiceClient client(http, *endpoints);
            // A starting value of -1 means that no group was reported. A failure in group 6 sets
            // it to 6, which is copied into the result; if it is still -1, failedGroup stays
            // empty.
            long long failedGroup = -1;
            auto inventory = obtener_data_json(client, grupos, control, &failedGroup);
            if (!inventory) {
                out.error = inventory.error();
                if (failedGroup >= 0)
                    out.failedGroup = failedGroup;
                return out;
            }
            control.step("Preparando los filtros…");
            auto tokens = obtener_redes_name(client);
            if (!tokens) {
                out.error = tokens.error();
                return out;
            }
            auto shared = std::make_shared<const Inventory>(std::move(inventory).value());
            // The filter choices are built here too, so that walking through the whole inventory
            // does not hold up the window.
            out.options = buildOptionLists(*shared, grupos, *tokens);
            (void)shared->idRanks(); // on the worker, not at the first click on a heading
            // Unlike the steps before it, this one may fail without ending the load: the error is
            // traced and the filters start from an empty set of preferences.
            auto preferences = carga_preferencias(store);
            if (preferences)
                out.preferences = std::move(preferences).value();
            else
                trace(preferences.error().message);
            // Moved last, because building the options and the id ranks still needs the local
            // pointer.
            out.inventory = std::move(shared);
            return out;
        },
        [this](Loaded result) { loaded(std::move(result)); },
        [](Error error) {
            // Wraps a failure of the job itself in the same record, so loaded() has a single error
            // path for both kinds.
            Loaded failed;
            failed.error = std::move(error);
            return failed;
        });
    m_panel->follow(m_job, QStringLiteral("Descargando el inventario de sus redes…"));
}

tab3::~tab3() = default;

// Builds the widgets with fixed positions and leaves the lists empty. The daily and monthly
// figures become plain text here: 3 published of 20 reads "Publicaciones diarias: 3 de 20" and
// does not follow later changes.
void tab3::buildWidgets() {
    const QColor grey = colors::kGrey;
    auto topLabel = [&](const QString& text, int x, const QColor& color, const QString& name = {}) {
        auto* label = new QLabel(text, this);
        label->setFont(uiFont(9));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
        label->move(x, 2);
        label->adjustSize();
        if (!name.isEmpty())
            label->setObjectName(name);
        return label;
    };
    // Fixed texts composed when the tab is built.
    topLabel(QStringLiteral("Publicaciones diarias: %1 de %2")
                 .arg(m_data.publicadas_hoy.get())
                 .arg(m_data.limite_diario_a_publicar_hoy.get()),
             220, grey, QStringLiteral("diarias"));
    topLabel(QStringLiteral("Publicaciones mensuales: %1 de %2")
                 .arg(m_data.publicadas_este_mes.get())
                 .arg(m_data.limite_a_publicar_por_mes.get()),
             400, grey, QStringLiteral("mensuales"));
    topLabel(QStringLiteral("Inventario:"), 630, grey);
    m_inventario = list(this, 700, 2, 80, QStringLiteral("inventario"));
    m_inventario->setFont(uiFont(9));
    // list() took its height from the 10-point font; with the smaller font set afterwards, the
    // geometry is given again.
    m_inventario->setGeometry(700, 2, 80, 24);
    topLabel(QStringLiteral("Cantidad:"), 820, grey);
    auto* cantidad = topLabel(QString(), 880, Qt::black, QStringLiteral("subiendo"));
    // The label was measured with an empty text, so it needs a width of its own before the bound
    // counter writes into it.
    cantidad->setFixedWidth(50);
    m_data.subiendo.bind(cantidad);

    // The filter panel.
    auto* first = panelFrame(this, 10, 2, 190, 145);
    caption(first, QStringLiteral("id:"), 10, 12);
    m_id_entry = entry(first, 50, 10, 120, QStringLiteral("id"));
    caption(first, QStringLiteral("Tipo de propiedad:"), 10, 40);
    m_tipo = list(first, 10, 60, 170, QStringLiteral("tipo"));
    caption(first, QStringLiteral("Tipo de transacción:"), 10, 88);
    m_transaccion = list(first, 10, 108, 170, QStringLiteral("transaccion"));

    auto* second = panelFrame(this, 10, 150, 190, 105);
    caption(second, QStringLiteral("Departamento:"), 10, 4);
    m_departamento = list(second, 10, 24, 170, QStringLiteral("departamento"));
    caption(second, QStringLiteral("Ciudad:"), 10, 52);
    m_ciudad = list(second, 10, 72, 170, QStringLiteral("ciudad"));
    // Read-only, yet it shows the saved city as its text before it has options.
    m_ciudad->setEditable(true);
    m_ciudad->lineEdit()->setReadOnly(true);
    // Text placed in the line edit must not become an option; the choices come from the chosen
    // department.
    m_ciudad->setInsertPolicy(QComboBox::NoInsert);

    auto* third = panelFrame(this, 10, 258, 190, 110);
    caption(third, QStringLiteral("Precio mínimo:"), 10, 4, 9);
    m_minimo = entry(third, 10, 24, 170, QStringLiteral("minimo"));
    // The starting value for the price filter. applyPanel() does not touch the two price fields,
    // so restoring the preferences leaves both at 0.
    m_minimo->setText(QStringLiteral("0"));
    caption(third, QStringLiteral("Precio máximo:"), 10, 56, 9);
    m_maximo = entry(third, 10, 76, 170, QStringLiteral("maximo"));
    m_maximo->setText(QStringLiteral("0"));

    auto* fourth = panelFrame(this, 10, 370, 190, 110);
    caption(fourth, QStringLiteral("Búsqueda por palabra:"), 10, 4);
    m_palabra = entry(fourth, 10, 24, 170, QStringLiteral("palabra"));
    caption(fourth, QStringLiteral("Búsqueda por red:"), 10, 56);
    m_red = list(fourth, 10, 76, 170, QStringLiteral("red"));

    m_buscar = new QPushButton(QStringLiteral("Buscar"), this);
    m_buscar->setObjectName(QStringLiteral("buscar"));
    m_buscar->setFont(uiFont(12));
    m_buscar->setCursor(Qt::PointingHandCursor);
    m_buscar->setGeometry(10, 490, 190, 30);

    m_model = new ListingTableModel(this);
    m_table = new DataTable(m_model, this);
    m_table->setObjectName(QStringLiteral("product_table"));
    m_table->setGeometry(210, 35, 718, 440); // the table and its scroll bar
    m_table->addCopyEntry(QStringLiteral("Copiar link al portapapeles"), static_cast<int>(result_table::kUrl));

    // The monthly notice and the quota message, one above the other so both read whole.
    m_limiteMes = new QLabel(this);
    m_limiteMes->setObjectName(QStringLiteral("limite_superado_mes"));
    m_limiteMes->setFont(uiFont(9, true));
    m_limiteMes->setStyleSheet(QStringLiteral("color: red;"));
    m_limiteMes->setGeometry(220, 478, 520, 18);
    m_debeComprar = new QLabel(this);
    m_debeComprar->setObjectName(QStringLiteral("debe_comprar"));
    m_debeComprar->setFont(uiFont(9, true));
    m_debeComprar->setStyleSheet(QStringLiteral("color: red;"));
    m_debeComprar->setGeometry(220, 496, 520, 18);
    // The quota message is changed through the shared cell and not through this label, so code
    // holding just the shared Data can update it.
    m_data.debe_comprar.bind(m_debeComprar);

    m_publicar = new QPushButton(QStringLiteral("PUBLICAR"), this);
    m_publicar->setObjectName(QStringLiteral("publicar"));
    m_publicar->setFont(uiFont(10, true));
    m_publicar->setCursor(Qt::PointingHandCursor);
    m_publicar->setGeometry(750, 490, 150, 30);

    // Nothing to choose or press until the inventory is there.
    for (QWidget* w : std::initializer_list<QWidget*>{m_tipo, m_transaccion, m_departamento, m_ciudad, m_red,
                                                      m_inventario, m_buscar, m_publicar})
        w->setEnabled(false);
}

// Takes the job's result. On an error it reports the failure and closes the main window. On
// success the order counts: inventory and options are stored, the lists are filled, the saved
// filters are applied, the signals are connected, and then the first search runs.
void tab3::loaded(Loaded result) {
    if (result.error) {
        const Error& error = *result.error;
        const QString group = result.failedGroup ? QString::number(*result.failedGroup) : QString();
        if (error.code == "decrypt") {
            sealedFileFailure(this, error,
                              QStringLiteral("No se pudo descifrar el inventario del grupo %1.\n"
                                             "El programa se cerrará.")
                                  .arg(group));
        }
        // Names the group when one was recorded; otherwise the text speaks of the networks as a
        // whole.
        const QString message =
            result.failedGroup
                ? QStringLiteral("No se pudo descargar el inventario del grupo %1.\nEl programa se cerrará.").arg(group)
                : QStringLiteral("No se pudo descargar el inventario de sus redes.\nEl programa se cerrará.");
        reportFailure(this, "Error al descargar el inventario: " + error.message, message);
        // The main window cannot be built without it.
        if (QWidget* main = window())
            main->close();
        return;
    }
    m_inventory = std::move(result.inventory);
    m_options = std::move(result.options);

    setOptions(m_tipo, m_options.propertyTypes);
    setOptions(m_transaccion, m_options.transactions);
    setOptions(m_departamento, m_options.departments);
    m_ciudad->clear(); // no options until a department is chosen
    setOptions(m_red, m_options.networks);
    setOptions(m_inventario, m_options.inventories);
    // Has to follow the setOptions() calls: choose() looks for the saved values among the options,
    // and with empty lists it would find none of them.
    applyPanel(initialPanel(result.preferences, m_options));

    // The inventory list is left out because search_function() decides on it from the outcome of
    // each search.
    for (QWidget* w : std::initializer_list<QWidget*>{m_tipo, m_transaccion, m_departamento, m_ciudad, m_red,
                                                      m_buscar, m_publicar})
        w->setEnabled(true);
    connect(m_buscar, &QPushButton::clicked, this, &tab3::search_function);
    // activated is emitted for a user's choice and not when code sets the index. That lets
    // applyPanel(), departmentChosen() and search_function() change these lists without starting
    // another search, which in the last case would call itself.
    for (QComboBox* combo : {m_tipo, m_transaccion, m_ciudad, m_red, m_inventario})
        connect(combo, &QComboBox::activated, this, &tab3::search_function);
    connect(m_departamento, &QComboBox::activated, this, &tab3::departmentChosen);
    connect(m_publicar, &QPushButton::clicked, this, &tab3::publicar);

    // Fills the table with the restored filters, so that a slot on inventoryLoaded() finds a first
    // search already attempted.
    search_function();
    emit inventoryLoaded();
}

void tab3::applyPanel(const SearchPanel& panel) {
    m_id_entry->setText(qs(panel.id));
    choose(m_tipo, panel.property_type);
    choose(m_transaccion, panel.type_transaction);
    choose(m_departamento, panel.departamento);
    // The city list has no options yet, so the saved name is written as text. For an editable list
    // currentText() returns that text, so a saved "Cali" takes part in the first search without
    // being an option.
    m_ciudad->setEditText(qs(panel.ciudad));
    m_palabra->setText(qs(panel.palabra));
    choose(m_red, panel.red);
    m_inventario->setCurrentIndex(-1); // not preselected
}

// Collects the filters as plain strings. Prices are passed as typed, without conversion, so text
// that is not a number reaches the search as it is.
SearchPanel tab3::panel() const {
    SearchPanel p;
    p.id = m_id_entry->text().toStdString();
    p.property_type = m_tipo->currentText().toStdString();
    p.type_transaction = m_transaccion->currentText().toStdString();
    p.departamento = m_departamento->currentText().toStdString();
    p.ciudad = m_ciudad->currentText().toStdString();
    p.palabra = m_palabra->text().toStdString();
    p.red = m_red->currentText().toStdString();
    p.minimo = m_minimo->text().toStdString();
    p.maximo = m_maximo->text().toStdString();
    // No selection is sent as an empty string, which is the state applyPanel() leaves behind.
    p.inventario = m_inventario->currentIndex() < 0 ? std::string() : m_inventario->currentText().toStdString();
    return p;
}

// The cities depend on the department, so the old options and the old text both go before the new
// search.
void tab3::departmentChosen() {
    m_ciudad->clear();
    setOptions(m_ciudad, m_options.cities(m_departamento->currentText().toStdString()));
    m_ciudad->setCurrentIndex(0);
    // Selecting entry 0 copies its text into the line edit. Blanking it afterwards makes panel()
    // send an empty city, whatever the first option is.
    m_ciudad->setEditText(QString());
    search_function();
}

// Runs the filters over the inventory and applies the outcome in two stages: the notice and the
// enabled states first, then, for a completed search, the shared lists, the table and the counter.
// Before the inventory has arrived it returns without effect.
void tab3::search_function() {
    if (!m_inventory)
        return;
    SearchInputs inputs;
    inputs.publishedIds.reserve(m_data.Tabla_Subidos.size());
    // The first cell of a published row is its id. Text is taken as it is, while a numeric cell
    // such as 123 goes through displayValue(), because reading it as a string would fail. Empty
    // rows are skipped since they have no first cell.
    for (const auto& row : m_data.Tabla_Subidos)
        if (!row.empty())
            inputs.publishedIds.push_back(row[0].is_string() ? row[0].get<std::string>() : displayValue(row[0]));
    inputs.publicadas_este_mes = m_data.publicadas_este_mes.get();
    inputs.limite_a_publicar_por_mes = m_data.limite_a_publicar_por_mes.get();
    inputs.tablaSubidasEsteMes = m_data.Tabla_Subidas_Este_Mes.size();

    // The qualified name picks the free function; inside the class the plain name means this
    // method.
    const SearchOutcome outcome = torvela::search_function(*m_inventory, m_options, panel(), inputs, m_store);

    // The notice blocks publishing, and its text stays as a marker: when a later run ends,
    // publicar() finds it and keeps the button disabled.
    if (outcome.monthlyLimitNotice) {
        m_limiteMes->setText(qs(*outcome.monthlyLimitNotice));
        m_publicar->setEnabled(false);
    }
    // A disabled list also loses its selection, otherwise panel() would go on sending an inventory
    // the agent can no longer change.
    m_inventario->setEnabled(outcome.inventoryListEnabled);
    if (!outcome.inventoryListEnabled)
        m_inventario->setCurrentIndex(-1);
    m_minimo->setEnabled(outcome.priceEntriesEnabled);
    m_maximo->setEnabled(outcome.priceEntriesEnabled);
    // Tested after the enabled states were applied, so a stopped search still updates those.
    if (!outcome.completed) {
        // The table and the shared lists stay as they were.
        trace(outcome.stopMessage);
        QMessageBox box(QMessageBox::Information, QStringLiteral("Buscar"), qs(outcome.stopMessage), QMessageBox::Ok,
                        window());
        box.setObjectName(QStringLiteral("searchStoppedBox"));
        box.exec();
        return;
    }
    // The shared lists are replaced before update_table(), which reads Tabla_Por_Subir from them
    // and not from the outcome.
    m_data.Tabla_Total_Propiedades = m_inventory;
    m_data.Tabla_Por_Subir = outcome.tablaPorSubir;
    m_data.all_data_sin_subir = outcome.allDataSinSubir;
    // A quota message from an earlier publishing attempt does not apply to the new result.
    m_data.debe_comprar.set(QString());
    update_table();
    m_data.subiendo.set(static_cast<int>(outcome.subiendo));
}

// Gives the model the shared inventory together with the listings still to publish. It runs after
// a completed search and again when a publishing run ends.
void tab3::update_table() {
    m_model->setRows(m_inventory, m_data.Tabla_Por_Subir);
}

// Asks the quota check for a plan and starts a run if the plan allows it. The button is disabled
// just before the launch, so the paths that return earlier leave it usable.
void tab3::publicar() {
    // Cleared first, so that a failure to open the store does not leave an older quota message on
    // show.
    m_data.debe_comprar.set(QString());
    QuotaInputs quotas;
    quotas.limite_diario_a_publicar_hoy = m_data.limite_diario_a_publicar_hoy.get();
    quotas.limite_a_publicar_por_mes = m_data.limite_a_publicar_por_mes.get();
    quotas.publicadas_este_mes = m_data.publicadas_este_mes.get();
    auto plan = torvela::publicar(quotas, m_data.allDataSinSubir(), m_id, m_dbFolder, m_context.hoy);
    if (!plan) {
        reportFailure(this, plan.error().message,
                      QStringLiteral("No se pudo abrir la base de datos local; no se inició la publicación."));
        return;
    }
    // Shown whether or not a run follows: when startRun is false, this text is what tells the
    // agent why nothing began.
    m_data.debe_comprar.set(qs(plan->debe_comprar));
    if (!plan->startRun)
        return;
    PublishingRequest request;
    // The batch is moved out of the plan, so the plan's copy must not be read after this.
    request.batch = std::move(plan->batch);
    request.saveFolder = m_saveFolder;
    request.dbFolder = m_dbFolder;
    request.idAgente = m_idAgente;
    request.idUser = m_id;
    request.nombreAgente = m_nombreAgente;
    request.cel = m_cel;
    request.adicional = m_adicional;
    request.bootstrapUrl = m_context.bootstrapUrl();
    // Prevents a second click from starting another run while this one is active.
    m_publicar->setEnabled(false);
    // The tab may be destroyed before the run ends. The QPointer then becomes null and the
    // callback returns without touching it.
    QPointer<tab3> self = this;
    m_launcher->start(this, m_data, std::move(request), [self] {
        if (!self)
            return;
        // The listings just published have left Tabla_Por_Subir.
        self->update_table();
        // The button comes back unless the monthly notice is showing; a limit reached for the
        // month outlasts the run.
        if (self->m_limiteMes->text().isEmpty())
            self->m_publicar->setEnabled(true);
    });
}

} // namespace torvela
