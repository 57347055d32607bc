#include "GuiTestSupport.h"
#include "StandinProcess.h"

#include "account/AgentAccount.h"
#include "account/SignIn.h"
#include "gui/SessionState.h"
#include "gui/WorkLinksTab.h"
#include "service/ServiceClient.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace torvela;
using namespace torvela::test;

namespace {

// The work-links tab against the stand-in.
class WorkLinksTabTest : public ::testing::Test {
protected:
    StandinProcess standin{{"--listings", "20"}};
    GuiEnvironment env{standin.baseUrl(), standin.caFile().string()};
    QTabWidget notebook;
    SessionState state;

    std::unique_ptr<WorkLinksTab> open(long long accountId) {
        auto start = account::loadMainWindowStart(env.context().http(), env.context().bootstrapUrl(), accountId);
        EXPECT_TRUE(start);
        const auto agent = account::AgentAccount::fromRecord(accountId, start->account, {});
        auto tab = std::make_unique<WorkLinksTab>(&notebook, state, agent, env.context());
        // The notebook becomes the page's Qt parent, but the returned pointer still owns the tab.
        // It is destroyed at the end of the test body, before the fixture's notebook, and leaves
        // its parent then, so it is deleted once.
        notebook.addTab(tab.get(), QStringLiteral("Links de trabajo Online"));
        notebook.resize(930, 560);
        notebook.show();
        EXPECT_TRUE(waitUntil([&] { return tab->isReady(); }));
        return tab;
    }

    // The group's inventory as the service sends it, decrypted here with the group's own record.
    Json inventory(long long group) {
        auto endpoints = Endpoints::fetch(standin.client(), standin.bootstrapUrl(), EndpointConsumer::WorkLinks);
        ServiceClient client(standin.client(), *endpoints);
        auto groups = client.groups();
        if (!groups) {
            ADD_FAILURE() << groups.error().message;
            return Json::array();
        }
        for (const auto& record : *groups)
            if (record.at("id") == group) {
                // Two steps: the record's link_json yields a token, and that token is the key that
                // decrypts the record's own "token" field into the inventory's JSON text.
                auto token = client.groupInventoryToken(record.at("link_json").get<std::string>());
                auto plain = decryptFernet(*token, record.at("token").get<std::string>());
                return Json::parse(*plain);
            }
        ADD_FAILURE() << "no group " << group;
        return Json::array();
    }

    static void search(WorkLinksTab& tab, const QString& code) {
        auto* field = tab.findChild<QLineEdit*>(QStringLiteral("code"));
        field->clear();
        typeText(field, code);
        // Attached before the click, so a signal sent during the click itself is counted too. A
        // new spy per call starts from zero, which lets one test search several times.
        QSignalSpy finished(&tab, &WorkLinksTab::searchFinished);
        QTest::mouseClick(tab.findChild<QPushButton*>(QStringLiteral("search")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 60000));
    }
    static QString text(WorkLinksTab& tab, const char* field) { return child<QLineEdit>(&tab, field)->text(); }
};

// The typed code of a listing for an agent: its id_mls without hyphens, minus the agent's id.
QString codeFor(const std::string& idMls, long long agent) {
    // For example, "1234-567" for agent 25 becomes 1234567, and the code is 1234542.
    std::string digits = idMls;
    std::erase(digits, '-');
    return QString::number(std::stoll(digits) - agent);
}

} // namespace

TEST_F(WorkLinksTabTest, GeneralLinksNameTheAgentAndASearchFindsTheListingByItsCode) {
    TraceCapture trace;
    auto tab = open(1); // the demo account: agent 25, group 1
    const QString base = QString::fromStdString(standin.baseUrl());
    EXPECT_EQ(text(*tab, "generalSearch"), base + "busqueda.php?id_contacto=25");
    EXPECT_EQ(text(*tab, "shortener"), QString::fromStdString(env.context().settings.get("shortener_url")));
    EXPECT_EQ(text(*tab, "codeSearch"), base + "codigo.php?id_contacto=25");
    EXPECT_EQ(text(*tab, "ownerCapture"), base + "captar.php?id_contacto=25");
    // findChild also finds hidden widgets, so null means that the field does not exist in this
    // tab, not just that it is out of sight.
    EXPECT_EQ(tab->findChild<QLineEdit*>(QStringLiteral("capturerName")), nullptr); // group 1

    const Json listings = inventory(1);
    // Two listings are needed: the second is searched first and the first one last, so the final
    // search has to change the links.
    ASSERT_GE(listings.size(), 2u);
    const Json& listing = listings.at(1);
    const std::string id = listing.at("id_mls");
    // Without a hyphen in the id, the search would not have to match a plain number to a
    // hyphenated id.
    ASSERT_NE(id.find('-'), std::string::npos);
    search(*tab, "0" + codeFor(id, 25)); // a leading zero reads the same
    auto* message = child<QLabel>(tab.get(), "message");
    EXPECT_EQ(message->text(), QString());
    const QString detail = base + "detalle.php?id_contacto=25&id_mls=" + QString::fromStdString(id);
    EXPECT_EQ(text(*tab, "detailWithData"), detail);
    EXPECT_EQ(text(*tab, "detailWithoutData"), detail + "&data=0");
    EXPECT_EQ(text(*tab, "original"), QString::fromStdString(listing.at("Property_Url").get<std::string>()));
    EXPECT_TRUE(trace.contains("Numero de propiedades disponibles dentro de nuestra db para el grupo seleccionado: " +
                               std::to_string(listings.size())));

    // A miss, and a code that is not a whole number: the message, and the links stay.
    for (const QString& code : {QStringLiteral("1"), QStringLiteral("12a")}) {
        search(*tab, code);
        EXPECT_EQ(message->text(), QStringLiteral("No se han encontrado anuncios vigentes con este id_mls"));
        EXPECT_EQ(text(*tab, "detailWithData"), detail);
    }

    // Double-clicking a link opens it in the browser.
    UrlCatcher browser;
    // This field's link ends in "&data=0", which tells it apart from the neighbouring detail link
    // when the opened address is compared.
    QTest::mouseDClick(child<QLineEdit>(tab.get(), "detailWithoutData"), Qt::LeftButton);
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0].toString(), detail + "&data=0");

    // The id the tables show finds its listing too; the label keeps its text.
    const std::string otherId = listings.at(0).at("id_mls");
    search(*tab, QString::fromStdString(otherId));
    // The label still held the message of the last miss, so an empty text also shows that a hit
    // clears it.
    EXPECT_EQ(message->text(), QString());
    EXPECT_EQ(text(*tab, "detailWithData"),
              base + "detalle.php?id_contacto=25&id_mls=" + QString::fromStdString(otherId));
}

TEST_F(WorkLinksTabTest, GroupSixShowsTheCapturingAgent) {
    auto tab = open(3); // andrea.rojas: agent 61, group 6
    const Json listings = inventory(6);
    // A listing captured by another agent of the group, when there is one.
    const Json* chosen = &listings.at(0);
    // Agent 61 is signed in, so a listing of another agent shows that the name comes from the
    // listing and not from the session. If none qualifies, the first listing stays chosen.
    for (const auto& l : listings)
        if (l.at("id_agente") != 61 && !l.at("Property_Url").get<std::string>().empty()) {
            chosen = &l;
            break;
        }
    // The code is reckoned with the signed-in agent's id, not the capturing agent's: 1234-567
    // would be typed as 1234506.
    search(*tab, codeFor(chosen->at("id_mls"), 61));
    const std::map<long long, std::pair<QString, QString>> agents = {
        {61, {QStringLiteral("Andrea Rojas Bermúdez"), QStringLiteral("3113334455")}},
        {62, {QStringLiteral("Iván Orozco"), QStringLiteral("3146667788")}},
        {63, {QStringLiteral("Marcela Arango"), QStringLiteral("3179990011")}}};
    // An id other than these three makes at() throw, which fails the test.
    const auto& expected = agents.at(chosen->at("id_agente").get<long long>());
    EXPECT_EQ(text(*tab, "capturerName"), expected.first);
    EXPECT_EQ(text(*tab, "capturerMobile"), expected.second);
    EXPECT_TRUE(text(*tab, "detailWithData").endsWith(QString::fromStdString(chosen->at("id_mls").get<std::string>())));
}
