/*
 * Builds the publishing tab in two stages: the constructor lays out disabled widgets and starts a
 * download on a worker, and loaded() later fills the lists, connects the signals and runs the
 * first search. From then on a search reads the filter panel together with the rows already
 * published and writes its result to the shared session state, from which the table is refilled.
 * Publishing takes rows back out of the table, lets the quotas turn them into a batch and hands
 * that to the launcher. Counters and the publish button follow shared cells, so a change made
 * elsewhere shows here too. While m_inventory is null the tab is in its first stage and search()
 * does nothing.
 */
#include "gui/PublishTab.h"

#include "gui/BackgroundJob.h"
#include "gui/Feedback.h"
#include "gui/Look.h"
#include "gui/ProgressPanel.h"
#include "gui/Tables.h"
#include "inventory/ResultTable.h"
#include "inventory/Retrieval.h"
#include "publications/Quotas.h"
#include "service/Endpoints.h"
#include "service/ServiceClient.h"
#include "store/Store.h"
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
struct PublishTab::Loaded {
    // Tested before the other fields: when it is set, the inventory is null and the lists are
    // empty, and loaded() stores none of them.
    std::optional<Error> error;
    // Filled when the download stopped at one particular group, so that the box can name it. A
    // failure to fetch the endpoints, or the token list for the filters, leaves it empty.
    std::optional<long long> failedGroup;
    // Stays null unless both the inventory and the token list arrived. It is const because the
    // worker has finished with it when the GUI thread begins to read it.
    std::shared_ptr<const Inventory> inventory;
    OptionLists options;
    // Empty also when the store could not be read, which is traced but does not make the download
    // fail.
    std::vector<store::StoredRow> preferences;
};

namespace {

// Reads the bytes as UTF-8, the encoding toStdString() writes, so an option put in a list comes
// back from searchPanel() unchanged, accents included.
QString qs(const std::string& text) { return QString::fromStdString(text); }

QFrame* panelFrame(QWidget* parent, int x, int y, int w, int h) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("filterFrame"));
    frame->setGeometry(x, y, w, h);
    // The rule is tied to the object name because style sheets reach child widgets: a bare border
    // rule would also draw a frame around the captions inside.
    frame->setStyleSheet(QStringLiteral("QFrame#filterFrame { background: white; border: 1px solid %1; }")
                             .arg(cssColor(colors::kGrey)));
    return frame;
}

QLabel* caption(QWidget* parent, const QString& text, int x, int y, int size = 10) {
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(size));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(cssColor(colors::kGrey)));
    label->move(x, y);
    // No layout manages this tab, so the label has to take the size of its text itself. The font
    // must be set before this, or the size would be that of another font.
    label->adjustSize();
    return label;
}

QLineEdit* entry(QWidget* parent, int x, int y, int width, const QString& name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    QFont arial(QStringLiteral("Arial"), 12);
    field->setFont(arial);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: black; border: 1px solid %1; }"
                                        "QLineEdit:focus { border: 1px solid #298AF6; }"
                                        "QLineEdit:disabled { background: #f0f0f0; color: #9e9e9e; }")
                             .arg(cssColor(colors::kGrey)));
    // The height comes from the size hint, which depends on font and border; both are therefore
    // set first.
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

// Filling an emptied combo box makes Qt select its first entry, so callers that want another
// choice, or none, must set the index afterwards.
void setOptions(QComboBox* combo, const std::vector<std::string>& options) {
    combo->clear();
    for (const auto& option : options)
        combo->addItem(qs(option));
}

// Shows `value` when it is one of the options, else the empty entry.
void choose(QComboBox* combo, const std::string& value) {
    // The comparison minds upper and lower case: a saved "casa" does not match the option "Casa",
    // findText() gives -1 and entry 0 is chosen.
    const int index = combo->findText(qs(value), Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

} // namespace

// The account and the context are kept as copies, but the session state is a reference and must
// outlive the tab. The launcher made here is a default that setPublishingLauncher() can replace.
PublishTab::PublishTab(QTabWidget* notebook, SessionState& state, const account::AgentAccount& account,
                       const AppContext& context)
    : QWidget(notebook), m_state(state), m_account(account),
      m_store(store::storePath(account.folders.dbFolder, account.accountId)), m_context(context),
      m_launcher(defaultPublishingLauncher(context)) {
    setObjectName(QStringLiteral("publishTab"));
    setAutoFillBackground(true);
    setBackground(this, colors::kWhite);
    // The widgets must exist before the job starts, since loaded() writes to them without checking
    // for null.
    buildWidgets();

    // The download runs on a worker while the main window shows its panel: the token list, each
    // group's file (unsealed as it arrives), the token list again for the network names, and the
    // lists built from the records.
    m_panel = new ProgressPanel(notebook->window(), ProgressPanel::Options{false, false, 380});
    // The work captures values taken from the members and not `this`, so nothing it runs on the
    // worker reads a widget or a field of the tab. Its result travels back as one Loaded, which
    // the second function passes to loaded().
    m_job = BackgroundJob::start(
        this,
        [http = m_context.http(), bootstrap = m_context.bootstrapUrl(), groups = m_account.groups,
         store = m_store](const JobControl& control) {
            Loaded out;
            auto endpoints = Endpoints::fetch(http, bootstrap, EndpointConsumer::Publish);
            if (!endpoints) {
                out.error = endpoints.error();
                return out;
            }
            ServiceClient client(http, *endpoints);
            // -1 stands for "no particular group". downloadInventory() receives the address and
            // may write a group's number there; a value of 0 or more is passed on to the box.
            long long failedGroup = -1;
            auto inventory = downloadInventory(client, groups, control, &failedGroup);
            if (!inventory) {
                out.error = inventory.error();
                if (failedGroup >= 0)
                    out.failedGroup = failedGroup;
                return out;
            }
            control.step("Preparando los filtros…");
            auto tokens = fetchTokenList(client);
            if (!tokens) {
                out.error = tokens.error();
                return out;
            }
            auto shared = std::make_shared<const Inventory>(std::move(inventory).value());
            out.options = buildOptionLists(*shared, groups, *tokens);
            (void)shared->idRanks(); // on the worker, not at the first click on a heading
            // Saved filters are a convenience: without them the tab still works, so an error here
            // is traced and the job goes on to succeed.
            auto preferences = loadPreferences(store);
            if (preferences)
                out.preferences = std::move(preferences).value();
            else
                trace(preferences.error().message);
            // Moved last, because the option lists and the ranks above still read the records
            // through `shared`, which is empty after this.
            out.inventory = std::move(shared);
            return out;
        },
        [this](Loaded result) { loaded(std::move(result)); },
        [](Error error) {
            // A job that ends in an error instead of a result is turned into a Loaded as well, so
            // loaded() handles both kinds of failure. No group is set, so its box speaks of the
            // networks in general.
            Loaded failed;
            failed.error = std::move(error);
            return failed;
        });
    // The panel's options leave out the trace box and the stop button, so this job shows its
    // progress but offers no way to stop it there.
    m_panel->follow(m_job, QStringLiteral("Descargando el inventario de sus redes…"));
}

PublishTab::~PublishTab() = default;

// Places everything at fixed pixels under the tab or one of its frames, so Qt deletes the widgets
// with the tab. It must run once: a second call would create a second set and double the
// connections.
void PublishTab::buildWidgets() {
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
    // They follow the shared counts, which a run's records change.
    m_dailyCount = topLabel(QString(), 220, grey, QStringLiteral("dailyCount"));
    m_monthlyCount = topLabel(QString(), 400, grey, QStringLiteral("monthlyCount"));
    // Called by hand for the first texts, since the connections below act only on later changes.
    showCounts();
    for (IntCell* cell : {&m_state.publishedToday, &m_state.dailyLimit, &m_state.publishedThisMonth,
                          &m_state.monthlyLimit})
        connect(cell, &IntCell::changed, this, &PublishTab::showCounts);
    // updatePublishButton() uses the monthly notice and the publish button, which are created
    // further down, so the run cell must not change before this method has returned.
    connect(&m_state.run, &RunCell::changed, this, &PublishTab::updatePublishButton);
    topLabel(QStringLiteral("Inventario:"), 630, grey);
    m_inventoryList = list(this, 700, 2, 80, QStringLiteral("inventoryList"));
    m_inventoryList->setFont(uiFont(9));
    // list() took the height from its own font; after the change of font the geometry is given
    // again, with a fixed height.
    m_inventoryList->setGeometry(700, 2, 80, 24);
    topLabel(QStringLiteral("Cantidad:"), 820, grey);
    auto* toPublishCount = topLabel(QString(), 880, Qt::black, QStringLiteral("toPublishCount"));
    // The label is still empty, so adjustSize() left no room for digits. The fixed width does, for
    // whatever count the cell writes later.
    toPublishCount->setFixedWidth(50);
    m_state.toPublishCount.bind(toPublishCount);

    // The filter panel.
    auto* first = panelFrame(this, 10, 2, 190, 145);
    caption(first, QStringLiteral("id:"), 10, 12);
    m_idEntry = entry(first, 50, 10, 120, QStringLiteral("id"));
    caption(first, QStringLiteral("Tipo de propiedad:"), 10, 40);
    m_propertyType = list(first, 10, 60, 170, QStringLiteral("propertyType"));
    caption(first, QStringLiteral("Tipo de transacción:"), 10, 88);
    m_transaction = list(first, 10, 108, 170, QStringLiteral("transaction"));

    auto* second = panelFrame(this, 10, 150, 190, 105);
    caption(second, QStringLiteral("Departamento:"), 10, 4);
    m_department = list(second, 10, 24, 170, QStringLiteral("department"));
    caption(second, QStringLiteral("Ciudad:"), 10, 52);
    m_city = list(second, 10, 72, 170, QStringLiteral("city"));
    // Read-only, yet it shows the saved city as its text before it has options.
    m_city->setEditable(true);
    m_city->lineEdit()->setReadOnly(true);
    // Text in the line edit is not added to the list as an entry, so a saved city stays mere text
    // until a department brings the real options.
    m_city->setInsertPolicy(QComboBox::NoInsert);

    auto* third = panelFrame(this, 10, 258, 190, 110);
    caption(third, QStringLiteral("Precio mínimo:"), 10, 4, 9);
    m_minimumPrice = entry(third, 10, 24, 170, QStringLiteral("minimumPrice"));
    // applySearchPanel() leaves both price fields alone, so they start from this 0 whatever the
    // saved filters hold.
    m_minimumPrice->setText(QStringLiteral("0"));
    caption(third, QStringLiteral("Precio máximo:"), 10, 56, 9);
    m_maximumPrice = entry(third, 10, 76, 170, QStringLiteral("maximumPrice"));
    m_maximumPrice->setText(QStringLiteral("0"));

    auto* fourth = panelFrame(this, 10, 370, 190, 110);
    caption(fourth, QStringLiteral("Búsqueda por palabra:"), 10, 4);
    m_keyword = entry(fourth, 10, 24, 170, QStringLiteral("keyword"));
    caption(fourth, QStringLiteral("Búsqueda por red:"), 10, 56);
    m_network = list(fourth, 10, 76, 170, QStringLiteral("network"));

    m_searchButton = new QPushButton(QStringLiteral("Buscar"), this);
    m_searchButton->setObjectName(QStringLiteral("search"));
    m_searchButton->setFont(uiFont(12));
    m_searchButton->setCursor(Qt::PointingHandCursor);
    m_searchButton->setGeometry(10, 490, 190, 30);

    m_model = new ListingTableModel(this);
    m_table = new DataTable(m_model, this);
    m_table->setObjectName(QStringLiteral("publishTable"));
    m_table->setGeometry(210, 35, 718, 440); // the table and its scroll bar
    m_table->addCopyEntry(QStringLiteral("Copiar link al portapapeles"), static_cast<int>(resultTable::kUrlColumn));

    // The monthly notice and the quota message, one above the other so both read whole.
    m_monthlyNotice = new QLabel(this);
    m_monthlyNotice->setObjectName(QStringLiteral("monthlyLimitNotice"));
    m_monthlyNotice->setFont(uiFont(9, true));
    m_monthlyNotice->setStyleSheet(QStringLiteral("color: red;"));
    m_monthlyNotice->setGeometry(220, 478, 520, 18);
    m_quotaMessage = new QLabel(this);
    m_quotaMessage->setObjectName(QStringLiteral("quotaMessage"));
    m_quotaMessage->setFont(uiFont(9, true));
    m_quotaMessage->setStyleSheet(QStringLiteral("color: red;"));
    m_quotaMessage->setGeometry(220, 496, 520, 18);
    // Bound to the shared cell, so setting the cell changes the label. The monthly notice above
    // has no cell; search() writes its text directly.
    m_state.quotaMessage.bind(m_quotaMessage);

    m_publishButton = new QPushButton(QStringLiteral("PUBLICAR"), this);
    m_publishButton->setObjectName(QStringLiteral("publish"));
    m_publishButton->setFont(uiFont(10, true));
    m_publishButton->setCursor(Qt::PointingHandCursor);
    m_publishButton->setGeometry(750, 490, 150, 30);

    // Nothing to choose or press until the inventory is there.
    for (QWidget* w : std::initializer_list<QWidget*>{m_propertyType, m_transaction, m_department, m_city, m_network,
                                                      m_inventoryList, m_searchButton, m_publishButton})
        w->setEnabled(false);
}

// Receives the job's result, good or bad. On an error it reports, closes the window and leaves the
// tab disabled and unconnected. On success the order counts: data first, then the lists made from
// it, then the saved choices, and the signals and the first search at the end.
void PublishTab::loaded(Loaded result) {
    if (result.error) {
        const Error& error = *result.error;
        const QString group = result.failedGroup ? QString::number(*result.failedGroup) : QString();
        // Tested before the general messages because its box speaks of unsealing a file, while the
        // ones below blame the download.
        if (error.code == "decrypt") {
            sealedFileFailure(this, error,
                              QStringLiteral("No se pudo descifrar el inventario del grupo %1.\n"
                                             "El programa se cerrará.")
                                  .arg(group));
        }
        // With failedGroup 57 the box names group 57; without a number it speaks of the agent's
        // networks as a whole. The technical message goes to reportFailure() as a separate text.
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
    // From here isLoaded() is true, which search() and updatePublishButton() below depend on.
    m_inventory = std::move(result.inventory);
    m_options = std::move(result.options);

    setOptions(m_propertyType, m_options.propertyTypes);
    setOptions(m_transaction, m_options.transactions);
    setOptions(m_department, m_options.departments);
    m_city->clear(); // no options until a department is chosen
    setOptions(m_network, m_options.networks);
    setOptions(m_inventoryList, m_options.inventories);
    // Must follow the filling of the lists, since choose() can find a saved value only among
    // entries that are already there.
    applySearchPanel(initialPanel(result.preferences, m_options));

    for (QWidget* w : std::initializer_list<QWidget*>{m_propertyType, m_transaction, m_department, m_city, m_network,
                                                      m_searchButton})
        w->setEnabled(true);
    // The button is not simply switched on with the others: a run may already be active, and that
    // decision belongs in one place.
    updatePublishButton();
    // Connected on the successful path alone, so no click reaches a tab without an inventory.
    // Repeating these lines would make one click search twice.
    connect(m_searchButton, &QPushButton::clicked, this, &PublishTab::search);
    // `activated` comes from the agent's own choice, not from changes made in code, so filling a
    // list or setting its index does not start a search.
    for (QComboBox* combo : {m_propertyType, m_transaction, m_city, m_network, m_inventoryList})
        connect(combo, &QComboBox::activated, this, &PublishTab::search);
    // The department has its own slot because the list of cities must be renewed before the search
    // reads it.
    connect(m_department, &QComboBox::activated, this, &PublishTab::departmentChosen);
    connect(m_publishButton, &QPushButton::clicked, this, &PublishTab::publish);

    // The search comes before the signal, so a listener finds its rows and count in the session
    // state, provided the search completed.
    search();
    emit inventoryLoaded();
}

void PublishTab::applySearchPanel(const SearchPanel& panel) {
    m_idEntry->setText(qs(panel.id));
    choose(m_propertyType, panel.propertyType);
    choose(m_transaction, panel.transactionType);
    choose(m_department, panel.department);
    // The city list has no entries yet, so the value is written as text. searchPanel() still reads
    // it, because currentText() on an editable box returns what the line edit shows.
    m_city->setEditText(qs(panel.city));
    m_keyword->setText(qs(panel.keyword));
    choose(m_network, panel.network);
    // Filling the list had selected its first entry; -1 takes that back, and searchPanel() then
    // reports an empty kind.
    m_inventoryList->setCurrentIndex(-1); // not preselected
}

// Hands over every value as text, prices included, without checking or converting it; what counts
// as a number is left to the search.
SearchPanel PublishTab::searchPanel() const {
    SearchPanel p;
    p.id = m_idEntry->text().toStdString();
    p.propertyType = m_propertyType->currentText().toStdString();
    p.transactionType = m_transaction->currentText().toStdString();
    p.department = m_department->currentText().toStdString();
    p.city = m_city->currentText().toStdString();
    p.keyword = m_keyword->text().toStdString();
    p.network = m_network->currentText().toStdString();
    p.minPrice = m_minimumPrice->text().toStdString();
    p.maxPrice = m_maximumPrice->text().toStdString();
    p.inventoryKind =
        m_inventoryList->currentIndex() < 0 ? std::string() : m_inventoryList->currentText().toStdString();
    return p;
}

void PublishTab::departmentChosen() {
    m_city->clear();
    setOptions(m_city, m_options.cities(m_department->currentText().toStdString()));
    m_city->setCurrentIndex(0);
    // Setting index 0 writes that entry into the line edit, so the text is emptied afterwards. In
    // the other order the search would take the first entry as the chosen city.
    m_city->setEditText(QString());
    search();
}

// Gathers the filters and what is already published, then applies the outcome in two parts. The
// notice and the enabled state of the fields are applied even when the search stopped; rows, count
// and table change only when it completed.
void PublishTab::search() {
    if (!m_inventory)
        return;
    SearchInputs inputs;
    inputs.publishedIds.reserve(m_state.publishedRows.size());
    // The first cell of a row is the id. A string is taken as it is, any other value as its
    // display text, so a numeric id can be compared too. An empty row has no first cell and is
    // skipped.
    for (const auto& row : m_state.publishedRows)
        if (!row.empty())
            inputs.publishedIds.push_back(row[0].is_string() ? row[0].get<std::string>() : displayValue(row[0]));
    inputs.publishedThisPeriod = m_state.publishedThisMonth.get();
    inputs.periodLimit = m_state.monthlyLimit.get();
    inputs.periodRowCount = m_state.publishedThisMonthRows.size();

    const SearchOutcome outcome = torvela::searchInventory(*m_inventory, m_options, searchPanel(), inputs, m_store);

    // A later search without a notice does not empty the label, and updatePublishButton() wants it
    // empty, so once a notice is shown the button stays off.
    if (outcome.monthlyLimitNotice) {
        m_monthlyNotice->setText(qs(*outcome.monthlyLimitNotice));
        updatePublishButton();
    }
    m_inventoryList->setEnabled(outcome.inventoryListEnabled);
    // A disabled list must not go on filtering: without a selection the next searchPanel() passes
    // an empty kind.
    if (!outcome.inventoryListEnabled)
        m_inventoryList->setCurrentIndex(-1);
    m_minimumPrice->setEnabled(outcome.priceEntriesEnabled);
    m_maximumPrice->setEnabled(outcome.priceEntriesEnabled);
    if (!outcome.completed) {
        // The table and the shared lists stay as they were.
        trace(outcome.stopMessage);
        QMessageBox box(QMessageBox::Information, QStringLiteral("Buscar"), qs(outcome.stopMessage), QMessageBox::Ok,
                        window());
        box.setObjectName(QStringLiteral("searchStoppedBox"));
        box.exec();
        return;
    }
    // The rows have a meaning only together with the inventory they were found in, so both are
    // stored here and refillTable() gives the model the same pair.
    m_state.searchedInventory = m_inventory;
    m_state.toPublishRows = outcome.toPublishRows;
    m_state.toPublishListings = outcome.unpublished;
    m_state.quotaMessage.set(QString());
    refillTable();
    m_state.toPublishCount.set(static_cast<int>(outcome.toPublishCount));
}

void PublishTab::showCounts() {
    m_dailyCount->setText(QStringLiteral("Publicaciones diarias: %1 de %2")
                              .arg(m_state.publishedToday.get())
                              .arg(m_state.dailyLimit.get()));
    // The label must grow by itself when a count gains a digit, as from 9 to 10, or the end of the
    // text would be cut off.
    m_dailyCount->adjustSize();
    m_monthlyCount->setText(QStringLiteral("Publicaciones mensuales: %1 de %2")
                                .arg(m_state.publishedThisMonth.get())
                                .arg(m_state.monthlyLimit.get()));
    m_monthlyCount->adjustSize();
}

// Works the state out anew from four conditions, so it can be called after any of them changes, in
// any order. m_launching covers the time before the run cell reports a run. Only an active run is
// explained in the tooltip.
void PublishTab::updatePublishButton() {
    const bool running = m_state.run.isActive();
    m_publishButton->setEnabled(isLoaded() && m_monthlyNotice->text().isEmpty() && !running &&
                                !m_launching);
    m_publishButton->setToolTip(running ? RunCell::busyText() : QString());
}

void PublishTab::refillTable() {
    m_model->setRows(m_inventory, m_state.toPublishRows);
}

// Goes through three gates: the plan can fail, which opens a box; it can say that no run is to
// start, which leaves just its message; or it yields a batch for the launcher.
void PublishTab::publish() {
    m_state.quotaMessage.set(QString());
    // What the agent chose, in the order the table shows; without a choice, the whole table.
    std::vector<std::uint32_t> rows;
    // A table row says only where a listing is shown; position() turns it into the number
    // recordsOfRows() takes.
    for (int r : m_table->selectedRowsInOrder())
        rows.push_back(m_model->position(r));
    if (rows.empty())
        rows = m_model->displayRows();
    QuotaInputs quotas;
    quotas.dailyLimit = m_state.dailyLimit.get();
    quotas.periodLimit = m_state.monthlyLimit.get();
    quotas.publishedThisPeriod = m_state.publishedThisMonth.get();
    auto plan = torvela::planPublishingBatch(quotas, m_state.recordsOfRows(rows), m_account.folders.dbFolder,
                                             m_account.accountId, m_context.today, m_account.periodFirstDay,
                                             m_account.periodLastDay);
    if (!plan) {
        reportFailure(this, plan.error().message,
                      QStringLiteral("No se pudo abrir la base de datos local; no se inició la publicación."));
        return;
    }
    // Shown whether or not a run follows, so the message can also accompany a batch that does
    // start; startRun alone decides about going on.
    m_state.quotaMessage.set(qs(plan->quotaMessage));
    if (!plan->startRun)
        return;
    PublishingRequest request;
    request.batch = std::move(plan->batch);
    request.account = m_account;
    // Set before start() is called: if the launcher ran its callback before returning, setting the
    // flag afterwards would leave it true and the button off.
    m_launching = true;
    updatePublishButton();
    // Becomes null when the tab is destroyed, which the callback checks because the run may end
    // after the tab is gone.
    QPointer<PublishTab> self = this;
    m_launcher->start(this, m_state, std::move(request), [self] {
        if (!self)
            return;
        // The listings just published have left toPublishRows.
        self->refillTable();
        // Cleared before the button is updated, since updatePublishButton() reads it.
        self->m_launching = false;
        self->updatePublishButton();
    });
}

} // namespace torvela
