// The published-listings, publish and alerts tabs against the stand-in service and real stores.
#include "GuiTestSupport.h"
#include "StandinProcess.h"

#include "account/AgentAccount.h"
#include "account/SignIn.h"
#include "gui/AlertsTab.h"
#include "gui/MainWindow.h"
#include "gui/ProgressPanel.h"
#include "gui/PublishTab.h"
#include "gui/PublishedTab.h"
#include "gui/SessionState.h"
#include "gui/Tables.h"
#include "inventory/ResultTable.h"
#include "inventory/Retrieval.h"
#include "service/ServiceClient.h"
#include "store/Store.h"
#include "util/Paths.h"
#include "util/Trace.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

using namespace torvela;
using namespace torvela::test;

namespace {

// The draws of the quotas, fixed: always the highest value allowed, counted.
struct CountingRandom : RandomSource {
    // Lets tests tell how often a limit was drawn, for example that a refresh draws none.
    int calls = 0;
    // Ignores the lower bound and returns the upper one, so a draw from 600 to 620 is 620 every
    // time and the labels can be compared with fixed texts.
    long long uniformInt(long long, long long hi) override {
        ++calls;
        return hi;
    }
};

// Gives the local date moved by a number of days, as YYYY-MM-DD, the form in which the store keeps
// dates. Tests use it to place rows relative to the day on which they run.
std::string dayOffset(int days) {
    using namespace std::chrono;
    const std::string now = localDateToday();
    year_month_day date{year(std::stoi(now.substr(0, 4))), month(static_cast<unsigned>(std::stoi(now.substr(5, 2)))),
                        day(static_cast<unsigned>(std::stoi(now.substr(8, 2))))};
    // The shift is made on a day count, not on the day field, so month and year ends come out
    // right: 2024-03-01 moved by -1 is 2024-02-29.
    const year_month_day moved{sys_days(date) + std::chrono::days(days)};
    // Ten characters and the terminator are needed, so 16 bytes suffice for a four-digit year.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(moved.year()),
                  static_cast<unsigned>(moved.month()), static_cast<unsigned>(moved.day()));
    return text;
}

// A window holding a notebook, as the main window gives the tabs.
struct Host {
    QWidget window;
    // Owned by window through Qt's parent link, as are the tabs added to it. They all disappear
    // with the host, so any state a tab refers to must be declared before the host.
    QTabWidget* notebook;
    Host() : notebook(new QTabWidget(&window)) {
        window.resize(950, 650);
        notebook->setGeometry(10, 80, 930, 560);
    }
    template <class Tab> Tab* add(Tab* tab, const QString& caption) {
        notebook->addTab(tab, caption);
        // Only the current page of a notebook is visible, and the clicks and visibility checks
        // need a visible tab, so the new one is brought to the front and the window shown.
        notebook->setCurrentWidget(tab);
        window.show();
        return tab;
    }
};

// Reads the stored texts, not the displayed ones: a price comes back as 120000000 although the
// cell shows 120.000.000.
QStringList columnTexts(const SortableModel& model, int column) {
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.text(r, column);
    return out;
}

QStringList captions(const SortableModel& model) {
    QStringList out;
    for (int c = 0; c < model.columnCount(); ++c)
        out << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return out;
}

void clickHeading(DataTable* table, int column) {
    QHeaderView* header = table->horizontalHeader();
    // The click goes to the header's viewport, which is the widget that receives mouse input, five
    // pixels inside the left edge of the section and half-way down. The column has to be scrolled
    // into view.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
}

QPoint rowPoint(DataTable* table, int row) {
    // A hidden column has no area to click, so the first visible one is used; some tables hide
    // their link column. The fallback of 0 applies only if all are hidden.
    const int visible = [&] {
        for (int c = 0; c < table->model()->columnCount(); ++c)
            if (!table->isColumnHidden(c))
                return c;
        return 0;
    }();
    return table->visualRect(table->model()->index(row, visible)).center();
}

// Selects the rows as a ctrl-click on each would.
void selectRows(DataTable* table, const std::vector<int>& rows) {
    // A ctrl-click toggles a row, so one that was already selected would be dropped without this.
    table->clearSelection();
    for (int row : rows)
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(table, row));
}

std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps \r\n as it is in the file, which the CSV comparison depends on.
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The demo agent of the stand-in (account 1, agent 30, groups 1, 2, 9 and 1001), its group the
// one given, in the given folders.
account::AgentAccount demoAgent(const Folders& folders, int group = 1) {
    account::AgentAccount agent;
    agent.accountId = 1;
    agent.agentId = 30;
    agent.groupId = group;
    // One group is given as text among numbers, so code that walks the list has to cope with both
    // kinds.
    agent.groups = Json::array({1, 2, "9", 1001});
    agent.name = "Demo";
    agent.mobile = "3001234567";
    agent.folders = folders;
    return agent;
}

// Grouping runs from the right and keeps the sign: -1234567 splits into 567, 234 and 1, giving
// -1.234.567. A text that is not purely a whole number is returned unchanged, including one that
// already has dots.
TEST(Prices, WholeNumbersReadInGroupsOfThree) {
    const std::pair<const char*, const char*> cases[] = {
        {"0", "0"},         {"999", "999"},           {"1000", "1.000"},         {"6750000", "6.750.000"},
        {"-1234567", "-1.234.567"}, {"250000000", "250.000.000"}, {"12a45", "12a45"}, {"1.000", "1.000"},
        {"", ""},           {"None", "None"},
    };
    for (const auto& [typed, shown] : cases)
        EXPECT_EQ(groupedThousands(QString::fromUtf8(typed)), QString::fromUtf8(shown)) << typed;
}

// ---- the published-listings tab ----------------------------------------------------------------

class PublishedTabTest : public ::testing::Test {
protected:
    // These tests work from the local store alone, so the address needs no service behind it. The
    // members below build on one another and depend on this order: environment, folder, then store
    // file.
    GuiEnvironment env{"https://127.0.0.1:9/", ""};
    std::filesystem::path dbFolder = env.workFolder() / "db";
    std::filesystem::path store = store::storePath(dbFolder, 7);
    // Shared with the context given to each tab, so the fixture can still read the number of draws
    // after a tab is deleted.
    std::shared_ptr<CountingRandom> random = std::make_shared<CountingRandom>();
    SessionState state;
    Host host;

    void SetUp() override {
        std::filesystem::create_directories(dbFolder);
        ASSERT_TRUE(store::openStore(dbFolder, 7));
        // The tab under test only displays the daily limit, so it is set here; the label then
        // reads "de 33".
        state.dailyLimit.set(33);
    }
    void publish(const std::string& id, const std::string& link, const std::string& salePrice,
                 const std::string& date) {
        ASSERT_TRUE(store::insertPublication(store, id, link, salePrice, "0", date));
    }
    // Opens the tab for account 7 with a period from ten days ago to ten days ahead. The group
    // decides the column layout. The notebook owns the tab, though a test may delete it earlier.
    PublishedTab* open(int group) {
        AppContext context = env.context();
        context.randomSource = random;
        account::AgentAccount agent;
        agent.accountId = 7;
        agent.groupId = group;
        agent.groups = Json::array({group});
        agent.periodFirstDay = dayOffset(-10);
        agent.periodLastDay = dayOffset(10);
        agent.folders = {env.appFolder(), env.workFolder(), dbFolder};
        return host.add(new PublishedTab(host.notebook, state, agent, context), QStringLiteral("Inmuebles publicados"));
    }
};

// The dates sit on and just beyond the period's edges. Rows 1001 and 1005 are of today, so today's
// count is 2; all five count to date; 1004 is one day too early, which leaves 4 for the period.
// Both edge days belong to it, and being sold removes nothing.
TEST_F(PublishedTabTest, CountsTodayToDateAndThePeriodInTheGroupsLayout) {
    publish("1001", "https://red.example/1001", "250000000", dayOffset(0));
    publish("1002", "https://red.example/1002", "0", dayOffset(-10)); // the period's first day
    publish("1003", "https://red.example/1003", "99000000", dayOffset(10)); // its last day
    publish("1004", "https://red.example/1004", "99000000", dayOffset(-11)); // the day before
    publish("1005", "https://red.example/1005", "120000000", dayOffset(0));
    ASSERT_TRUE(store::markSold(store, "1005")); // sold: still counted everywhere

    struct Case {
        int group;
        QStringList columns;
    };
    for (const Case& c :
         {Case{1, {"ID_MLS", "LINK", "PRECIO VENTA", "FECHA", "ESTADO", "ESTADO MARKETPLACE"}},
          Case{6, {"ID_MLS", "LINK", "PRECIO VENTA", "PRECIO ALQUILER", "FECHA", "ESTADO", "ESTADO MARKETPLACE"}}}) {
        SCOPED_TRACE(c.group);
        PublishedTab* tab = open(c.group);
        EXPECT_EQ(captions(*tab->model()), c.columns);
        EXPECT_EQ(columnTexts(*tab->model(), 0), (QStringList{"1001", "1002", "1003", "1004", "1005"}));
        // The state is the last column but one: index 4 of six columns in group 1, index 5 of
        // seven in group 6.
        const int estado = static_cast<int>(c.columns.size()) - 2;
        EXPECT_EQ(tab->model()->text(4, estado), QStringLiteral("VENDIDO"));
        EXPECT_EQ(tab->model()->text(0, estado), QStringLiteral("DISPONIBLE"));
        // Rows without an ad id have no Marketplace state.
        EXPECT_EQ(tab->model()->text(0, estado + 1), QString());
        EXPECT_EQ(child<QLabel>(tab, "publishedToday")->text(), QStringLiteral("2"));
        EXPECT_EQ(child<QLabel>(tab, "publishedToDate")->text(), QStringLiteral("5"));
        EXPECT_EQ(child<QLabel>(tab, "publishedThisMonth")->text(), QStringLiteral("4"));
        EXPECT_EQ(child<QLabel>(tab, "dailyLimit")->text(), QStringLiteral("de 33"));
        EXPECT_EQ(state.publishedThisMonthRows.size(), 4u);
        ASSERT_EQ(state.publishedRows.size(), 5u);
        // The rows shared with other tabs lack the Marketplace column, so they have one cell fewer
        // than the table: 5 for group 1 and 6 for group 6.
        EXPECT_EQ(state.publishedRows[0].size(), c.columns.size() - 1) << "the shared rows keep their form";
        // Deleting the page also takes it out of the notebook, so the next group starts without
        // the previous tab.
        delete tab;
    }
    // The monthly cap is drawn from 600 to 620 through the program's random source, once per tab.
    EXPECT_EQ(random->calls, 2);
    EXPECT_EQ(state.monthlyLimit.get(), 620);
}

// Sort direction and changed captions belong to the heading and survive a refresh, while the row
// order and the arrow do not. The clicks below build on each other, so their order matters.
TEST_F(PublishedTabTest, RefreshRereadsTheStoreButKeepsTheQuotasAndTheSortedCaptions) {
    publish("1001", "https://red.example/1001", "95000000", dayOffset(0));
    publish("1002", "https://red.example/1002", "120000000", dayOffset(0));
    publish("1003", "https://red.example/1003", "8000000", dayOffset(-1));
    PublishedTab* tab = open(1);
    DataTable* table = tab->table();

    // Numbers when every cell is a whole number: an eight-digit price before a nine-digit one.
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), -1) << "no arrow before a click";
    clickHeading(table, 2);
    // Compared as text, 120000000 would come first, since 1 sorts before 8; this order is possible
    // only by number.
    EXPECT_EQ(columnTexts(*tab->model(), 2), (QStringList{"8000000", "95000000", "120000000"}));
    EXPECT_EQ(tab->model()->index(2, 2).data().toString(), QStringLiteral("120.000.000")) << "shown grouped";
    EXPECT_EQ(captions(*tab->model())[2], QStringLiteral("Precio Venta"));
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), 2);
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    clickHeading(table, 2); // the second click reverses
    EXPECT_EQ(columnTexts(*tab->model(), 2), (QStringList{"120000000", "95000000", "8000000"}));
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    clickHeading(table, 0); // each column keeps its own direction: ID_MLS starts ascending
    EXPECT_EQ(columnTexts(*tab->model(), 0), (QStringList{"1001", "1002", "1003"}));
    EXPECT_EQ(captions(*tab->model())[0], QStringLiteral("Id_Mls"));

    // One cell that is not a whole number: the whole column sorts as text, character by character.
    publish("1004", "https://red.example/1004", "a convenir", dayOffset(0));
    // The new row was written straight to the store, so it can appear only if the refresh reads
    // the store again.
    QTest::mouseClick(child<QPushButton>(tab, "refresh"), Qt::LeftButton);
    EXPECT_EQ(columnTexts(*tab->model(), 0), (QStringList{"1001", "1002", "1003", "1004"})) << "store order again";
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), -1) << "no arrow over rows in store order";
    EXPECT_EQ(captions(*tab->model())[2], QStringLiteral("Precio Venta")) << "captions stay";
    EXPECT_EQ(child<QLabel>(tab, "publishedToday")->text(), QStringLiteral("3"));
    EXPECT_EQ(child<QLabel>(tab, "publishedToDate")->text(), QStringLiteral("4"));
    // Column 2 was last sorted descending, and the refresh did not reset that memory, so this
    // click turns it to ascending.
    clickHeading(table, 2); // the third click sorts ascending again, now as text
    // Now the first characters decide: 1, 8, 9, a. One unparsable cell changes the comparison for
    // the whole column, so 8000000 moves behind 120000000.
    EXPECT_EQ(columnTexts(*tab->model(), 2), (QStringList{"120000000", "8000000", "95000000", "a convenir"}));
    EXPECT_EQ(tab->model()->index(3, 2).data().toString(), QStringLiteral("a convenir"));
    EXPECT_EQ(random->calls, 1) << "refreshing draws no new cap";
    EXPECT_EQ(child<QLabel>(tab, "monthlyLimit")->text(), QStringLiteral("de 620"));

    // The context menu copies the link of the last selected row; the right button keeps the selection.
    selectRows(table, {0, 2});
    // The right-click lands on row 1, which is not selected; the selection must stay 0 and 2,
    // because the menu acts on it.
    QTest::mouseClick(table->viewport(), Qt::RightButton, {}, rowPoint(table, 1));
    EXPECT_TRUE(table->contextMenu()->isVisible());
    EXPECT_EQ(table->selectedRowsInOrder(), (std::vector<int>{0, 2}));
    table->contextMenu()->close();
    ASSERT_EQ(table->contextMenu()->actions().size(), 1);
    EXPECT_EQ(table->contextMenu()->actions()[0]->text(), QStringLiteral("Copiar link al portapapeles"));
    table->contextMenu()->actions()[0]->trigger();
    // Row 2 is the last of the selected rows, and column 1 holds the link.
    EXPECT_EQ(QApplication::clipboard()->text(), tab->model()->text(2, 1));
}

// The export has no heading line and ends each row with \r\n. A field with a comma or a quote is
// put in quotes and its inner quotes are doubled. Group 6 has one field more, the rent price, here
// 0. The Marketplace column is not written.
TEST_F(PublishedTabTest, ExportsTheTableAsCsvAndSaysSo) {
    struct Case {
        int group;
        std::string expected;
    };
    publish("1001", "https://red.example/casa,\"jardín\"", "250000000", "2024-02-01");
    publish("1002", "https://red.example/1002", "0", "2024-02-03");
    for (const Case& c :
         {Case{1, "1001,\"https://red.example/casa,\"\"jardín\"\"\",250000000,2024-02-01,DISPONIBLE\r\n"
                  "1002,https://red.example/1002,0,2024-02-03,DISPONIBLE\r\n"},
          Case{6, "1001,\"https://red.example/casa,\"\"jardín\"\"\",250000000,0,2024-02-01,DISPONIBLE\r\n"
                  "1002,https://red.example/1002,0,0,2024-02-03,DISPONIBLE\r\n"}}) {
        SCOPED_TRACE(c.group);
        PublishedTab* tab = open(c.group);
        // Answers the message box that follows the export; the file dialog is handled by the test
        // itself.
        BoxAnswerer boxes;
        QTest::mouseClick(child<QPushButton>(tab, "exportCsv"), Qt::LeftButton);
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // The cast leaves dialog null for any other modal widget, so the wait goes on until
            // the file dialog itself is active.
            dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return dialog != nullptr;
        }));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Guardar CSV"));
        EXPECT_EQ(dialog->directory().absolutePath(), QDir::currentPath());
        EXPECT_EQ(dialog->nameFilters(), (QStringList{"CSV File (*.csv)", "All Files (*.*)"}));
        // The name has no extension, and the file is read back under exactly this name, which
        // shows that none is appended.
        const auto file = env.workFolder() / ("publicadas" + std::to_string(c.group)); // no extension added
        // The agent types the name and presses Enter.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(file.string()));
        QTest::keyClick(name, Qt::Key_Return);
        // The box comes after the file is written, so waiting for it makes the read below see the
        // finished content.
        ASSERT_TRUE(waitUntil([&] { return boxes.texts().size() == 1; }));
        EXPECT_EQ(boxes.texts()[0], QStringLiteral("Sus datos han sido exportados a publicadas%1 exitosamente.")
                                        .arg(c.group));
        EXPECT_EQ(readFile(file), c.expected);
        delete tab;
    }
}

TEST_F(PublishedTabTest, AnEmptyStoreExportsNothing) {
    PublishedTab* tab = open(1);
    EXPECT_EQ(tab->model()->rowCount(), 0);
    EXPECT_EQ(child<QLabel>(tab, "publishedToDate")->text(), QStringLiteral("0"));
    BoxAnswerer boxes;
    QTest::mouseClick(child<QPushButton>(tab, "exportCsv"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return boxes.texts().size() == 1; }));
    EXPECT_EQ(boxes.texts()[0], QStringLiteral("No hay datos para exportar!!!"));
    // The check for rows comes before the question for a file name: with nothing to export the
    // agent is not asked where to save.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no save dialog";
}

// ---- the publish tab -------------------------------------------------------------------------

// The demo agent (account 1, groups 1, 2, 9 and 1001) against a stand-in inventory.
class PublishTabTest : public ::testing::Test {
protected:
    // Each member below needs the one before it: the environment takes the service's address, the
    // folders come from the environment's settings, and the store path from the folders.
    StandinProcess standin{{"--listings", "150"}};
    GuiEnvironment env{standin.baseUrl(), standin.caFile().string()};
    Folders folders = *prepareFolders(env.context().settings);
    std::filesystem::path store = store::storePath(folders.dbFolder, 1);

    // The tab expects the account's store to exist, so it is created before any test opens a
    // window.
    void SetUp() override { ASSERT_TRUE(store::openStore(folders.dbFolder, 1)); }

    // The inventory as the core downloads it, to compare with what the tab shows.
    Inventory inventory() {
        auto endpoints = Endpoints::fetch(standin.client(), standin.bootstrapUrl(), EndpointConsumer::Publish);
        // The same four groups as in demoAgent(), with 9 as text here too; a different list would
        // make comparisons with the tab meaningless.
        auto inv = downloadInventory(ServiceClient(standin.client(), *endpoints), Json::array({1, 2, "9", 1001}));
        EXPECT_TRUE(inv) << inv.error().message;
        // Moves the inventory out of the result. The failure message above is evaluated only if
        // the expectation fails, so the error is not touched on success.
        return std::move(inv).value();
    }
    std::unique_ptr<MainWindow> openMainWindow() {
        // Loads what the main window needs beforehand, as it is passed to the constructor
        // ready-made and moved in.
        auto start = account::loadMainWindowStart(env.context().http(), env.context().bootstrapUrl(), 1);
        EXPECT_TRUE(start);
        auto app = std::make_unique<MainWindow>(folders, 1, env.context(), std::move(start).value());
        app->show();
        auto* tab = app->findChild<PublishTab*>(QStringLiteral("publishTab"));
        // The tab loads its inventory after the window is shown, so nothing about its table can be
        // checked before isLoaded().
        EXPECT_TRUE(waitUntil([&] { return tab->isLoaded(); }, 60000));
        return app;
    }
    // The publish tab alone over the given shared state.
    PublishTab* openPublishTab(Host& host, SessionState& state) {
        // The tab keeps working with the caller's state and host. Callers declare the state first,
        // so that it is destroyed after the host and the tab inside it.
        auto* tab = host.add(new PublishTab(host.notebook, state, demoAgent(folders), env.context()),
                             QStringLiteral("Publicar inmuebles"));
        EXPECT_TRUE(waitUntil([&] { return tab->isLoaded(); }, 60000));
        return tab;
    }
};

// Picks the option with the keyboard, as the agent does (which is a choice: the search runs).
void pick(QComboBox* combo, const QString& option) {
    // The assertion below also protects the loops: a missing option gives -1, and pressing Up at
    // index 0 would never get there.
    const int index = combo->findText(option);
    ASSERT_GE(index, 0) << option.toStdString();
    combo->setFocus();
    // Moves one option per key, so options on the way are passed through as choices too. Only one
    // of the two loops does anything, depending on the side on which the target lies.
    while (combo->currentIndex() > index)
        QTest::keyClick(combo, Qt::Key_Up);
    while (combo->currentIndex() < index)
        QTest::keyClick(combo, Qt::Key_Down);
}

TEST_F(PublishTabTest, OpensFilteredByTheSavedPreferencesAndOnTheFirstStartsDepartment) {
    const Inventory inv = inventory();
    // What the agent chose last time: the first listing's type, transaction and city.
    const Listing& first = inv.listing(0);
    const std::string type = first.text("subcategoria");
    const std::string department = first.text("departamento");
    const std::string city = first.text("ciudad");
    // A listing can name more than one transaction, so a contained "Venta" is enough; otherwise
    // the rent option is used. Taking all values from one existing listing makes sure the filtered
    // table is not empty.
    const std::string tx = first.text("TypeTransaction").find("Venta") != std::string::npos ? "Venta" : "Alquiler";
    // Saved before the window opens, because the preferences are applied when the tab loads. The
    // order is type, transaction, department, city, then two more values left empty here.
    ASSERT_TRUE(store::savePreferences(store, {type, tx, department, city, "", ""}));

    auto app = openMainWindow();
    auto* tab = app->findChild<PublishTab*>(QStringLiteral("publishTab"));
    EXPECT_EQ(child<QComboBox>(tab, "propertyType")->currentText().toStdString(), type);
    EXPECT_EQ(child<QComboBox>(tab, "transaction")->currentText().toStdString(), tx);
    EXPECT_EQ(child<QComboBox>(tab, "department")->currentText().toStdString(), department);
    EXPECT_EQ(child<QComboBox>(tab, "city")->currentText().toStdString(), city);
    // With no keyword saved the field holds a single blank, which stays in front of whatever is
    // typed later.
    EXPECT_EQ(child<QLineEdit>(tab, "keyword")->text(), QStringLiteral(" "));
    auto* model = tab->model();
    // Without a row the loop below would check nothing and pass.
    ASSERT_GT(model->rowCount(), 0);
    for (int r = 0; r < model->rowCount(); ++r) {
        EXPECT_EQ(model->text(r, 3).toStdString(), type);
        // Contained, not equal: a listing offered for both sale and rent belongs in either search.
        EXPECT_TRUE(model->text(r, 4).contains(QString::fromStdString(tx)));
        EXPECT_EQ(model->text(r, 8).toStdString(), city);
    }
    EXPECT_EQ(child<QLabel>(tab, "toPublishCount")->text(), QString::number(model->rowCount()));
    // The alerts tab compared with that inventory once the first search had run.
    ASSERT_TRUE(app->state().searchedInventory);
    EXPECT_EQ(app->state().searchedInventory->size(), inv.size());
    // The window is destroyed before the store file is removed, so nothing of it still works on
    // the file.
    app.reset();

    // A first start: nothing saved but the seed row, so the department opens on the default one.
    std::filesystem::remove(store);
    ASSERT_TRUE(store::openStore(folders.dbFolder, 1));
    bool hasDefault = false;
    // Confirms that the inventory has a listing in the default department. Otherwise the search
    // would come back empty and the checks below could not succeed.
    for (std::size_t i = 0; i < inv.size(); ++i)
        hasDefault = hasDefault || inv.listing(i).text("departamento") == kDefaultDepartment;
    ASSERT_TRUE(hasDefault);
    app = openMainWindow();
    tab = app->findChild<PublishTab*>(QStringLiteral("publishTab"));
    EXPECT_EQ(child<QComboBox>(tab, "department")->currentText().toStdString(), kDefaultDepartment);
    ASSERT_GT(tab->model()->rowCount(), 0);
    for (int r = 0; r < tab->model()->rowCount(); ++r)
        EXPECT_EQ(tab->model()->text(r, 7).toStdString(), kDefaultDepartment);
}

TEST_F(PublishTabTest, ASearchThroughThePanelChangesTableCounterAndPreferences) {
    ASSERT_TRUE(store::savePreferences(store, {"", "", "", "", "", ""}));
    ASSERT_TRUE(store::openStore(folders.dbFolder, 1));
    SessionState state;
    Host host;
    state.monthlyLimit.set(610);
    PublishTab* tab = openPublishTab(host, state);
    auto* model = tab->model();
    // The first search: the default department; the table opens sorted by "VALOR VENTA".
    const int all = model->rowCount();
    ASSERT_GT(all, 1);
    // Column 5 holds the sale price. The values are compared as numbers, since a text order would
    // put a nine-digit price before an eight-digit one.
    auto prices = columnTexts(*model, 5);
    for (int r = 1; r < prices.size(); ++r)
        EXPECT_LE(prices[r - 1].toLongLong(), prices[r].toLongLong());
    for (int r = 0; r < prices.size(); ++r)
        EXPECT_EQ(model->index(r, 5).data().toString(), groupedThousands(prices[r]));
    EXPECT_FALSE(child<QLineEdit>(tab, "maximumPrice")->isEnabled()) << "no transaction chosen";

    pick(child<QComboBox>(tab, "transaction"), QStringLiteral("Venta"));
    EXPECT_TRUE(child<QLineEdit>(tab, "maximumPrice")->isEnabled());
    const int sales = model->rowCount();
    ASSERT_GT(sales, 1);
    // A maximum half-way up the prices shown.
    const long long maximum = columnTexts(*model, 5)[sales / 2].toLongLong();
    auto* maximumPrice = child<QLineEdit>(tab, "maximumPrice");
    // Selecting everything makes the typing replace the old content. The keyword field below is
    // deliberately not selected, so its blank remains and the text becomes " a".
    maximumPrice->selectAll();
    typeText(maximumPrice, QString::number(maximum));
    typeText(child<QLineEdit>(tab, "keyword"), QStringLiteral("a"));
    QTest::mouseClick(child<QPushButton>(tab, "search"), Qt::LeftButton);

    ASSERT_GT(model->rowCount(), 0);
    EXPECT_LT(model->rowCount(), sales);
    for (int r = 0; r < model->rowCount(); ++r) {
        EXPECT_TRUE(model->text(r, 4).contains(QStringLiteral("Venta")));
        EXPECT_LE(model->text(r, 5).toLongLong(), maximum);
    }
    // The shared counter, the label and the shared rows must all agree with the table, since other
    // parts of the window read the state and not this tab's model.
    EXPECT_EQ(state.toPublishCount.get(), model->rowCount());
    EXPECT_EQ(child<QLabel>(tab, "toPublishCount")->text(), QString::number(model->rowCount()));
    EXPECT_EQ(state.toPublishRows.size(), static_cast<std::size_t>(model->rowCount()));
    auto saved = store::readPreferences(store);
    ASSERT_TRUE(saved);
    // A row read back has one column in front of the saved values, so the transaction, second when
    // saved, is at index 2, the department at 3 and the keyword at 5.
    EXPECT_EQ((*saved)[0][2], "Venta");
    EXPECT_EQ((*saved)[0][3], kDefaultDepartment);
    EXPECT_EQ((*saved)[0][5], " a");

    // A keyword that matches nothing empties the table and the counter.
    auto* keyword = child<QLineEdit>(tab, "keyword");
    // This time the blank is replaced as well.
    keyword->selectAll();
    typeText(keyword, QStringLiteral("zzqqxx"));
    QTest::mouseClick(child<QPushButton>(tab, "search"), Qt::LeftButton);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(child<QLabel>(tab, "toPublishCount")->text(), QStringLiteral("0"));
}

// Records the batches PUBLICAR hands to the publishing run.
struct RecordingLauncher : PublishingLauncher {
    // One entry for each press that led to a run, holding the listing ids in the order in which
    // they were handed over.
    std::vector<std::vector<std::string>> batches;
    // Takes the place of a real run: it notes the ids and publishes nothing, so the store's counts
    // change only where a test inserts rows itself.
    void start(QWidget*, SessionState&, PublishingRequest request, std::function<void()> ended) override {
        std::vector<std::string> ids;
        for (const auto& l : request.batch)
            ids.push_back(l.mlsId());
        batches.push_back(ids);
        // Reports the end at once, still within the press, so the next press in a test meets a tab
        // with no run in progress.
        ended();
    }
};

// The smaller remainder decides. First 35 - 34 = 1 is left for the day and 610 - 34 = 576 for the
// month, so one listing goes. Then 40 - 34 = 6 and 610 - 607 = 3, so three go. At 35 of 35 nothing
// goes and a message appears.
TEST_F(PublishTabTest, TheQuotasSizeTheBatchAndTheDailyCapStopsIt) {
    // 34 of a daily cap of 35 published today (date at start), none of them in the inventory.
    for (int i = 0; i < 34; ++i)
        ASSERT_TRUE(store::insertPublication(store, "X-" + std::to_string(i), "l", "1", "0", env.context().today));
    SessionState state;
    Host host;
    state.dailyLimit.set(35);
    state.monthlyLimit.set(610);
    state.publishedThisMonth.set(34);
    PublishTab* tab = openPublishTab(host, state);
    auto launcher = std::make_shared<RecordingLauncher>();
    // Set before the first press, so that no real publishing run starts.
    tab->setPublishingLauncher(launcher);
    // More than one listing must be waiting, or a batch of one would not show that the quota cut
    // it.
    ASSERT_GT(state.toPublishListings.size(), 1u);

    QTest::mouseClick(child<QPushButton>(tab, "publish"), Qt::LeftButton);
    ASSERT_EQ(launcher->batches.size(), 1u);
    // The first row shown.
    EXPECT_EQ(launcher->batches[0], (std::vector<std::string>{tab->model()->key(0).toStdString()}));
    EXPECT_EQ(state.quotaMessage.get(), QString());

    // The monthly remainder, when smaller, sizes the batch.
    state.dailyLimit.set(40);
    state.publishedThisMonth.set(607);
    QTest::mouseClick(child<QPushButton>(tab, "publish"), Qt::LeftButton);
    ASSERT_EQ(launcher->batches.size(), 2u);
    EXPECT_EQ(launcher->batches[1].size(), 3u);

    // The daily cap reached: the message, and no run.
    state.dailyLimit.set(35);
    // The 35th row of today. It is written directly to the store, so the press has to count there
    // again to notice it.
    ASSERT_TRUE(store::insertPublication(store, "X-34", "l", "1", "0", env.context().today));
    QTest::mouseClick(child<QPushButton>(tab, "publish"), Qt::LeftButton);
    // Unchanged: the launcher is not called at all, not even with an empty batch.
    EXPECT_EQ(launcher->batches.size(), 2u);
    EXPECT_EQ(child<QLabel>(tab, "quotaMessage")->text(),
              QStringLiteral("Ya has subido el limite diario de propiedades!!!"));
    // The next search clears it.
    QTest::mouseClick(child<QPushButton>(tab, "search"), Qt::LeftButton);
    EXPECT_EQ(child<QLabel>(tab, "quotaMessage")->text(), QString());
}

// PUBLICAR publishes what the agent chose, in the order the table shows it: the selected rows, else
// every row; the quotas cut that list. The period's count is read in the store at the press.
TEST_F(PublishTabTest, PublicarTakesTheSelectionOrElseTheTableInItsShownOrder) {
    // The store holds 605 publications of the period (none today), though the window counts none.
    for (int i = 0; i < 605; ++i)
        ASSERT_TRUE(store::insertPublication(store, "M-" + std::to_string(i), "l", "1", "0", dayOffset(-1)));
    SessionState state;
    Host host;
    state.dailyLimit.set(40);
    state.monthlyLimit.set(610);
    auto agent = demoAgent(folders);
    // The period includes yesterday, so all 605 stored rows count towards it and 610 - 605 = 5
    // remain. With the window's own count of 0 the whole table could go, up to the day's 40. None
    // of the rows is of today, so the daily limit does not interfere.
    agent.periodFirstDay = dayOffset(-5);
    agent.periodLastDay = dayOffset(5);
    auto* tab = host.add(new PublishTab(host.notebook, state, agent, env.context()), QStringLiteral("Publicar"));
    ASSERT_TRUE(waitUntil([&] { return tab->isLoaded(); }, 60000));
    auto launcher = std::make_shared<RecordingLauncher>();
    tab->setPublishingLauncher(launcher);
    auto* model = tab->model();
    // Row 5 is selected below and the top five rows are taken later, so a handful more are
    // required to show that the list is cut.
    ASSERT_GT(model->rowCount(), 8);
    // Sorted by ID_MLS descending (two clicks), unlike both the inventory and the price order.
    clickHeading(tab->table(), 0);
    clickHeading(tab->table(), 0);
    // Reads the ids at the moment it is called, so it has to run after sorting and before the
    // press it is compared with.
    auto shown = [&](std::initializer_list<int> rows) {
        std::vector<std::string> ids;
        for (int r : rows)
            ids.push_back(model->key(r).toStdString());
        return ids;
    };

    // Clicked as 5, 1, 3 but expected as 1, 3, 5: the table's order counts, not the order of the
    // clicks. Three rows fit within the five that remain, so none is cut.
    selectRows(tab->table(), {5, 1, 3});
    const auto chosen = shown({1, 3, 5});
    QTest::mouseClick(child<QPushButton>(tab, "publish"), Qt::LeftButton);
    ASSERT_EQ(launcher->batches.size(), 1u);
    EXPECT_EQ(launcher->batches[0], chosen);

    // No selection: the table from its top, as many as the period leaves (5 of 610).
    clickHeading(tab->table(), 0);
    // A selection left over would be published in place of the table's top rows.
    tab->table()->clearSelection();
    const auto top = shown({0, 1, 2, 3, 4});
    QTest::mouseClick(child<QPushButton>(tab, "publish"), Qt::LeftButton);
    ASSERT_EQ(launcher->batches.size(), 2u);
    EXPECT_EQ(launcher->batches[1], top);
}

TEST_F(PublishTabTest, TheMonthlyCapNoticeDisablesPublicar) {
    SessionState state;
    Host host;
    state.dailyLimit.set(35);
    state.monthlyLimit.set(605);
    state.publishedThisMonth.set(605);
    // The counter and the rows of the period are filled to the same 605, so both sources say that
    // the limit is reached. This happens before the tab opens, since the notice is expected as
    // soon as it has loaded.
    state.publishedThisMonthRows.assign(605, SessionState::Row{"x"});
    PublishTab* tab = openPublishTab(host, state);
    EXPECT_EQ(child<QLabel>(tab, "monthlyLimitNotice")->text(),
              QStringLiteral("Has llegado al limite de publicaciones por este més (605)"));
    EXPECT_FALSE(child<QPushButton>(tab, "publish")->isEnabled());
    EXPECT_EQ(child<QLabel>(tab, "monthlyCount")->text(), QStringLiteral("Publicaciones mensuales: 605 de 605"));
}

TEST(DownloadFailureDeathTest, AGroupWhoseFileCannotBeUnsealedIsNamedBeforeTheProgramEnds) {
    // The block runs in a child process, because the failure ends the whole program. The test
    // passes only if that process exits with code 1 and its error output matches the pattern,
    // which is why the trace is sent there. The final wait merely keeps events running; if it ever
    // returned, the test would fail.
    EXPECT_EXIT(
        {
            StandinProcess standin({"--listings", "20", "--fault", "wrong_token&group=9"});
            GuiEnvironment env(standin.baseUrl(), standin.caFile().string());
            Trace::setConsole(stderr);
            // The program ends without running destructors: the service stops while the box shows, or
            // it would keep this test's output open.
            BoxAnswerer boxes([&](const QString& text) {
                // Writes the box text to the error output, where the pattern looks for it after
                // the lines of the trace, so the order of messages is checked too.
                std::fprintf(stderr, "caja: %s\n", qPrintable(text));
                standin.stop();
            });
            SessionState state;
            Host host;
            const Folders folders = *prepareFolders(env.context().settings);
            host.add(new PublishTab(host.notebook, state, demoAgent(folders), env.context()),
                     QStringLiteral("Publicar inmuebles"));
            waitUntil([] { return false; }, 60000);
        },
        ::testing::ExitedWithCode(1),
        "Download - Grupo 9 - OK\nCannot decrypt datas\\.\\.\\.\n.*caja: No se pudo descifrar el inventario del grupo 9");
}

// Unlike a file that cannot be unsealed, one that cannot be fetched closes the window and leaves
// the process running, so this needs no child process.
TEST(DownloadFailure, AGroupWhoseFileCannotBeFetchedIsNamedAndTheWindowCloses) {
    StandinProcess standin({"--listings", "20", "--fault", "error500&path=properties_9"});
    GuiEnvironment env(standin.baseUrl(), standin.caFile().string());
    BoxAnswerer boxes;
    SessionState state;
    Host host;
    const Folders folders = *prepareFolders(env.context().settings);
    auto* tab = host.add(new PublishTab(host.notebook, state, demoAgent(folders), env.context()),
                         QStringLiteral("Publicar inmuebles"));
    // Waits for the window to close and not for isLoaded(), which stays false after a failed
    // download.
    ASSERT_TRUE(waitUntil([&] { return !host.window.isVisible(); }, 60000));
    EXPECT_FALSE(tab->isLoaded());
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_EQ(boxes.texts()[0], QStringLiteral("No se pudo descargar el inventario del grupo 9.\nEl programa se cerrará."));
}

// ---- the alerts tab --------------------------------------------------------------------------

class AlertsTabTest : public PublishTabTest {
protected:
    SessionState state;
    // Shared with the session state as a constant, so the tests and the tab compare against the
    // very same inventory.
    std::shared_ptr<const Inventory> inv;
    // Ids of three listings in the inventory: one recorded at a higher price than today's, one at
    // the same, one at a lower.
    std::string changed, same, other;

    void SetUp() override {
        // Comes first because it creates the store that record() writes to.
        PublishTabTest::SetUp();
        inv = std::make_shared<const Inventory>(inventory());
        // The alerts are the difference between the store and this inventory, so it has to be in
        // the state before a tab is opened.
        state.searchedInventory = inv;
        // Three listings of the inventory with a sale price: one recorded at another price.
        std::vector<std::uint32_t> picked;
        // Takes the first three listings with a positive sale price and a rent of 0. The rent
        // matters because record() stores 0 as rent, so in groups that compare both prices only
        // the sale price can differ.
        for (std::uint32_t i = 0; i < inv->size() && picked.size() < 3; ++i)
            if (inv->entry(i).salePrice && *inv->entry(i).salePrice > 0 && inv->entry(i).rentPrice == 0)
                picked.push_back(i);
        ASSERT_EQ(picked.size(), 3u);
        changed = std::string(inv->idText(picked[0]));
        same = std::string(inv->idText(picked[1]));
        other = std::string(inv->idText(picked[2]));
        // The two GONE ids are not in the inventory, which makes them candidates for the sold
        // table. This one is dated today so that marking it sold can be seen in today's count.
        record("GONE-1", "1", env.context().today);
        // 1000 above the current price, while the third listing is recorded 1000 below, so changes
        // in both directions are covered. The second has the equal price and must not raise an
        // alert.
        record(changed, std::to_string(*inv->entry(picked[0]).salePrice + 1000), "2024-05-01");
        record(same, std::to_string(*inv->entry(picked[1]).salePrice), "2024-05-02");
        record(other, std::to_string(*inv->entry(picked[2]).salePrice - 1000), "2024-05-03");
        record("GONE-2", "5", "2024-05-04");
    }
    // The link is built from the id, so tests can tell which row a copied link belongs to.
    void record(const std::string& id, const std::string& salePrice, const std::string& date) {
        ASSERT_TRUE(store::insertPublication(store, id, "https://red.example/" + id, salePrice, "0", date));
    }
    AlertsTab* open(Host& host, int group) {
        return host.add(new AlertsTab(host.notebook, state, demoAgent(folders, group), env.context()),
                        QStringLiteral("Alertas de actualización"));
    }
    // Reads the store afresh at each call, so it sees what the tab has written and not what its
    // table shows. Without a matching row the result is empty; callers that dereference it
    // directly rely on the row being there.
    std::optional<store::Publication> stored(const std::string& id) {
        auto all = store::selectAllPublications(store);
        EXPECT_TRUE(all);
        for (const auto& p : *all)
            if (p.mlsId == id)
                return p;
        return std::nullopt;
    }
};

// Goes through the three actions on one tab: mark as sold, accept a price, forget a row. Each
// changes the store and takes only the selected rows out of the table, and the later steps count
// on what the earlier ones left.
TEST_F(AlertsTabTest, MarksSoldAcceptsAPriceAndForgetsOnlyTheSelectedRows) {
    Host host;
    AlertsTab* tab = open(host, 1);
    EXPECT_EQ(columnTexts(*tab->soldModel(), 0), (QStringList{"GONE-1", "GONE-2"}));
    // The double hyphen is intended: the expected text is "GONE-" followed by 1 - 30 = -29.
    EXPECT_EQ(tab->soldModel()->text(0, 1), QStringLiteral("GONE--29")) << "the public code for agent 30";
    EXPECT_EQ(child<QLabel>(tab, "alertCount")->text(), QStringLiteral("2"));
    EXPECT_TRUE(tab->soldTable()->isVisible());
    EXPECT_FALSE(tab->priceTable()->isVisible());

    // Nothing selected: the request box, and the store untouched.
    BoxAnswerer boxes;
    QTest::mouseClick(child<QPushButton>(tab, "markSold"), Qt::LeftButton);
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_EQ(boxes.texts()[0], QStringLiteral("Debe seleccionar una o mas propiedades de la tabla"));

    selectRows(tab->soldTable(), {0});
    QTest::mouseClick(child<QPushButton>(tab, "markSold"), Qt::LeftButton);
    // The row leaves the table right away, without the table being filled again, which is why the
    // counter still shows 2 below.
    EXPECT_EQ(columnTexts(*tab->soldModel(), 0), (QStringList{"GONE-2"}));
    EXPECT_EQ(stored("GONE-1")->sold, "1");
    // Five publications were recorded and one is now sold, so four remain.
    EXPECT_EQ(state.publishedRows.size(), 4u) << "the publications still on offer";
    EXPECT_EQ(state.publishedToday.get(), 0) << "the one of today was marked sold";
    EXPECT_EQ(child<QLabel>(tab, "alertCount")->text(), QStringLiteral("2")) << "the count of the last fill";

    // Price changes: two rows, the equal price left out.
    QTest::mouseClick(child<QRadioButton>(tab, "modePrice"), Qt::LeftButton);
    EXPECT_FALSE(tab->soldTable()->isVisible());
    // Rows keep the order of the store: the listing recorded higher, then the one recorded lower.
    ASSERT_EQ(columnTexts(*tab->priceModel(), 0), (QStringList{QString::fromStdString(changed), QString::fromStdString(other)}));
    selectRows(tab->priceTable(), {0});
    QTest::mouseClick(child<QPushButton>(tab, "acceptPrice"), Qt::LeftButton);
    EXPECT_EQ(columnTexts(*tab->priceModel(), 0), (QStringList{QString::fromStdString(other)}));
    // Accepting writes the inventory's current price into the stored row, which ends the
    // difference; the link stays as it was.
    EXPECT_EQ(stored(changed)->salePrice, std::to_string(*inv->entry(inv->findId(changed)).salePrice));
    EXPECT_EQ(stored(changed)->link, "https://red.example/" + changed);

    selectRows(tab->priceTable(), {0});
    QTest::mouseClick(child<QPushButton>(tab, "forgetPriceChange"), Qt::LeftButton);
    // Accepting and forgetting both empty the table, but only forgetting deletes the publication
    // from the store.
    EXPECT_EQ(tab->priceModel()->rowCount(), 0);
    EXPECT_FALSE(stored(other)) << "forgotten";

    // Choosing the mode already chosen fills it again: nothing is left to show.
    QTest::mouseClick(child<QRadioButton>(tab, "modePrice"), Qt::LeftButton);
    // The new fill finds no difference any more, and only a fill sets the counter, so it drops to
    // 0 here.
    EXPECT_EQ(child<QLabel>(tab, "alertCount")->text(), QStringLiteral("0"));
}

TEST_F(AlertsTabTest, ARowWhoseStatementFailsStaysInItsTable) {
    Host host;
    AlertsTab* tab = open(host, 1);
    // The store refuses to change GONE-1 (as a damaged or locked file would); GONE-2 goes through.
    auto conn = store::openConnection(store);
    ASSERT_TRUE(conn);
    // The trigger is part of the database file, so it also applies to the connection the tab opens
    // itself. It aborts an update of GONE-1 only, so one row fails while the next can still be
    // changed.
    store::runStatement(*conn, "CREATE TRIGGER refuse BEFORE UPDATE ON inmobiliaria WHEN old.id_mls = 'GONE-1' "
                               "BEGIN SELECT RAISE(ABORT, 'rechazado'); END");
    // Closes this connection before the tab writes, so that the only obstacle is the trigger and
    // not a file held open here.
    conn.reset();
    BoxAnswerer boxes;
    selectRows(tab->soldTable(), {0, 1});
    QTest::mouseClick(child<QPushButton>(tab, "markSold"), Qt::LeftButton);
    // Each row stands on its own: the failure of the first neither stops nor undoes the second,
    // and the table keeps exactly the row whose record did not change.
    EXPECT_EQ(columnTexts(*tab->soldModel(), 0), (QStringList{"GONE-1"}));
    EXPECT_EQ(stored("GONE-1")->sold, "0");
    EXPECT_EQ(stored("GONE-2")->sold, "1");
    // A single box covers the press, and it tells the agent that rows remain in the table.
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts()[0].contains(QStringLiteral("siguen en la tabla")));
}

TEST_F(AlertsTabTest, OtherGroupsCompareBothPricesAndCopyTheHiddenLink) {
    Host host;
    AlertsTab* tab = open(host, 6);
    QTest::mouseClick(child<QRadioButton>(tab, "modePrice"), Qt::LeftButton);
    EXPECT_EQ(captions(*tab->priceModel()),
              (QStringList{"ID_MLS", "ID_PUB", "LINK", "PRECIO VENTA PUBLICADO", "PRECIO VENTA ACTUAL",
                           "PRECIO ALQUILER PUBLICADO", "PRECIO ALQUILER ACTUAL", "FECHA"}));
    // The link is hidden from view but stays in the model, which is where the menu entry takes it
    // from.
    EXPECT_TRUE(tab->priceTable()->isColumnHidden(2));
    // The listing with the equal sale price also has equal rents of 0, so it is left out although
    // this group compares both.
    ASSERT_EQ(tab->priceModel()->rowCount(), 2);
    selectRows(tab->priceTable(), {0, 1});
    const auto entries = tab->priceTable()->contextMenu()->actions();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Copiar id al portapapeles"));
    EXPECT_EQ(entries[1]->text(), QStringLiteral("Copiar id de publicación al portapapeles"));
    EXPECT_EQ(entries[2]->text(), QStringLiteral("Copiar link al portapapeles"));
    entries[2]->trigger();
    // With both rows selected the entry copies from the last one, row 1, which is the listing
    // recorded at the lower price.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "https://red.example/" + other);
    entries[1]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), tab->priceModel()->text(1, 1));
}

} // namespace
