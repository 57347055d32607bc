// Sign-in, the main window's account record and the announcements, without any window.
#include "account/SignIn.h"
#include "account/Bcrypt.h"

#include "StandinProcess.h"

#include <gtest/gtest.h>

using namespace torvela;
using namespace torvela::account;

namespace {

// A directory of three records, two sharing one e-mail, each with every field a sign-in needs.
Json directory(const std::string& firstHash, const std::string& laterHash) {
    // The id also sets id_agente, so record 3 gets 13. A sign-in needs the full set of fields: a
    // later test erases id_subgrupo and the account is no longer found.
    auto record = [](long long id, const std::string& username, const Json& hash, const std::string& name) {
        return Json{{"id", id},           {"username", username}, {"password", hash},     {"NombreAgente", name},
                    {"direccion", "C 1"}, {"cedula", "1"},        {"cel", "300"},         {"ImageUser", "a.jpg"},
                    {"id_region", 5},     {"id_city", 5001},      {"id_agente", 10 + id}, {"id_grupo", 1},
                    {"id_subgrupo", 1}};
    };
    Json d = Json::object();
    d["u1"] = record(1, "ana@red.co", firstHash, "Ana Antigua");
    d["u2"] = record(2, "otro@red.co", firstHash, "Otro");
    d["u3"] = record(3, "ana@red.co", laterHash, "Ana Nueva");
    return d;
}

// Each call draws its own salt, so two hashes of one password differ and both still verify. Cost 4
// is the lowest bcrypt takes and keeps the tests quick.
std::string hashOf(const std::string& password) {
    return *bcrypt::hashpw(password, *bcrypt::gensalt(4));
}

TEST(SignIn, TheLaterOfTwoAccountsWithOneEmailIsTheOneThatSignsIn) {
    const Json d = directory(hashOf("vieja"), hashOf("nueva"));
    auto later = checkSignIn(d, "ana@red.co", "nueva");
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_EQ(later->verdict, SignInVerdict::Accepted);
    EXPECT_EQ(later->account.at("NombreAgente"), "Ana Nueva");

    // The earlier record's password no longer opens anything: it is checked against the later hash.
    auto earlier = checkSignIn(d, "ana@red.co", "vieja");
    ASSERT_TRUE(earlier);
    // A wrong password is a successful result with a verdict, not an error, and it still carries
    // the record it was checked against, here id 3.
    EXPECT_EQ(earlier->verdict, SignInVerdict::WrongPassword);
    EXPECT_EQ(earlier->account.at("id"), 3);
}

TEST(SignIn, VerdictsForWhatTheAgentTypes) {
    const Json d = directory(hashOf("clave"), hashOf("clave"));
    struct Case {
        const char* email;
        const char* password;
        SignInVerdict verdict;
    };
    // E-mail and password are compared exactly as typed: a trailing space or a capital letter is
    // not forgiven, and an empty password is simply wrong.
    const Case cases[] = {
        {"otro@red.co", "clave", SignInVerdict::Accepted},
        {"otro@red.co", "clave ", SignInVerdict::WrongPassword},
        {"otro@red.co", "", SignInVerdict::WrongPassword},
        {"OTRO@red.co", "clave", SignInVerdict::UnknownAccount},
        {"otro@red.co ", "clave", SignInVerdict::UnknownAccount},
        {"", "clave", SignInVerdict::UnknownAccount},
        {"nadie@red.co", "clave", SignInVerdict::UnknownAccount},
    };
    for (const auto& c : cases) {
        auto outcome = checkSignIn(d, c.email, c.password);
        ASSERT_TRUE(outcome) << c.email;
        EXPECT_EQ(outcome->verdict, c.verdict) << "'" << c.email << "' / '" << c.password << "'";
    }
}

TEST(SignIn, ARecordWithoutAFieldIsUnknownAndAnInvalidHashIsAnError) {
    Json d = directory(hashOf("clave"), hashOf("clave"));
    // The password given below is right, so only the missing field can turn this account into an
    // unknown one.
    d["u2"].erase("id_subgrupo");
    auto missing = checkSignIn(d, "otro@red.co", "clave");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->verdict, SignInVerdict::UnknownAccount);

    // None of these values is a usable bcrypt hash, and that is reported as an error rather than
    // as a wrong password. The typed password equals the first stored value, so a plain text
    // comparison would have let it in. A null counts as a present field, otherwise the answer
    // would be UnknownAccount.
    for (const Json& stored : {Json("texto plano"), Json(12345), Json("$2b$04$corto"), Json(nullptr)}) {
        // Built anew in each round, so that only the password of u2 is out of order.
        Json broken = directory(hashOf("clave"), hashOf("clave"));
        broken["u2"]["password"] = stored;
        auto outcome = checkSignIn(broken, "otro@red.co", "texto plano");
        ASSERT_FALSE(outcome) << stored.dump();
        EXPECT_EQ(outcome.error().code, "bcrypt");
    }
    EXPECT_FALSE(checkSignIn(Json::array(), "otro@red.co", "clave")) << "the directory is an object";
}

TEST(SignIn, AgainstTheServiceAndWithoutSecrets) {
    test::StandinProcess standin({"--listings", "20"});
    auto endpoints = Endpoints::fetch(standin.client(), standin.bootstrapUrl(), EndpointConsumer::SignIn);
    ASSERT_TRUE(endpoints);
    const ServiceClient client(standin.client(), *endpoints);

    auto demo = signIn(client, standin.demoEmail(), standin.demoPassword());
    ASSERT_TRUE(demo) << demo.error().message;
    EXPECT_EQ(demo->verdict, SignInVerdict::Accepted);
    const Json shown = withoutSecrets(demo->account);
    EXPECT_FALSE(shown.contains("password"));
    EXPECT_EQ(shown.at("username"), standin.demoEmail());

    // Two records share this e-mail; the later one (id 7) signs in.
    auto shared = signIn(client, "compartida@torvela.test", standin.demoPassword());
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->verdict, SignInVerdict::Accepted);
    EXPECT_EQ(shared->account.at("id"), 7);

    // A failing server has to come back as an error; as a verdict it would look like a mistyped
    // e-mail or password.
    standin.control({{"fault", "error500"}, {"path", "users.php"}});
    EXPECT_FALSE(signIn(client, standin.demoEmail(), standin.demoPassword()));
}

TEST(SignIn, AStoppedJobEndsWithTheStoppedErrorBeforeTheCheck) {
    test::StandinProcess standin({"--listings", "20"});
    auto endpoints = Endpoints::fetch(standin.client(), standin.bootstrapUrl(), EndpointConsumer::SignIn);
    ASSERT_TRUE(endpoints);
    std::stop_source stop;
    JobObserver observer;
    // The stop is requested before the job starts, so the result does not depend on timing. The
    // right e-mail and password are used, so nothing but the stop can end the job.
    stop.request_stop();
    auto outcome = signIn(ServiceClient(standin.client(), *endpoints), standin.demoEmail(), standin.demoPassword(),
                          JobControl(observer, stop.get_token()));
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(isStopped(outcome.error()));
}

TEST(MainWindowAccount, TheLastRecordWithTheIdAndEveryFieldTheTabsRead) {
    // Several members are empty strings and the record is still accepted, so a field has to be
    // present but need not have a value. "extra" stands for a member that must not reach the
    // result.
    Json full = {{"id", "7"},
                 {"username", "a@b"},
                 {"password", "h"},
                 {"NombreAgente", "Ana"},
                 {"direccion", ""},
                 {"cedula", ""},
                 {"cel", ""},
                 {"mail", ""},
                 {"ImageUser", ""},
                 {"id_region", 1},
                 {"id_city", 1},
                 {"id_agente", 1},
                 {"id_grupo", 1},
                 {"id_subgrupo", 1},
                 {"grupos", Json::array({1})},
                 {"Adicional", ""},
                 {"fecha_activacion", "2026-01-01"},
                 {"fecha_suspension", "2026-12-31"},
                 {"extra", "no se copia"}};
    Json later = full;
    later["id"] = 7;
    // The name is what tells the two records with id 7 apart.
    later["NombreAgente"] = "Ana Later";
    const Json d = {{"a", full}, {"b", later}};
    auto account = mainWindowAccount(d, 7);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->at("NombreAgente"), "Ana Later");
    EXPECT_FALSE(account->contains("extra"));
    EXPECT_FALSE(mainWindowAccount(d, 8)) << "no record carries the id";

    // The field is taken from the last record only. Record "a" is still complete, but it does not
    // step in, and the error names the field that is lacking.
    Json lacking = d;
    lacking["b"].erase("fecha_suspension");
    auto missing = mainWindowAccount(lacking, 7);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("fecha_suspension"), std::string::npos);
}

TEST(Announcements, TheLinkOfTheLastActiveOne) {
    struct Case {
        const char* announcements;
        // An empty string means success with no announcement to show, which is a different outcome
        // from the error.
        const char* link; // nullptr: an error
    };
    const Case cases[] = {
        {R"([{"activo":1,"link":"https://a/1"},{"activo":0,"link":"https://a/0"},{"activo":1,"link":"https://a/2"}])",
         "https://a/2"},
        {R"([{"activo":"1","link":"https://a/t"}])", ""},
        {R"([{"activo":true,"link":"https://a/b"}])", "https://a/b"},
        {R"([{"activo":1.0,"link":"https://a/f"}])", "https://a/f"},
        {R"([{"link":"https://a/sin"}])", ""},
        {"[]", ""},
        {R"([{"activo":1}])", nullptr},
        {R"({"activo":1})", nullptr},
    };
    for (const auto& c : cases) {
        auto link = currentAnnouncement(Json::parse(c.announcements));
        // The error cases leave the loop here, because a null link must not reach the string
        // comparison below.
        if (!c.link) {
            EXPECT_FALSE(link) << c.announcements;
            continue;
        }
        ASSERT_TRUE(link) << c.announcements;
        EXPECT_EQ(*link, c.link) << c.announcements;
    }
}

TEST(MainWindowStart, LoadsTheEndpointsTheAccountAndTheAnnouncementOrNamesWhatFailed) {
    test::StandinProcess standin({"--listings", "20"});
    auto start = loadMainWindowStart(standin.client(), standin.bootstrapUrl(), 1);
    ASSERT_TRUE(start) << start.error().message;
    EXPECT_EQ(start->account.at("username"), standin.demoEmail());
    // The two parts are joined without a slash, so baseUrl is expected to end with one.
    EXPECT_EQ(start->announcement, standin.baseUrl() + "anuncios/3.html");
    EXPECT_TRUE(start->endpoints.has("link_images"));

    // An id that no account carries fails the whole start, although the service answers normally.
    EXPECT_FALSE(loadMainWindowStart(standin.client(), standin.bootstrapUrl(), 999));
    // One answer is broken at a time. Losing only the announcements is enough to fail the start;
    // the window's data is not returned in part.
    for (const char* path : {"links_publicacion.php", "users.php", "anuncios.php"}) {
        standin.control({{"fault", "error500"}, {"path", path}});
        auto failed = loadMainWindowStart(standin.client(), standin.bootstrapUrl(), 1);
        ASSERT_FALSE(failed) << path;
        EXPECT_FALSE(failed.error().message.empty());
        // The fault is lifted before the next round, so each failure comes from its own path
        // alone.
        standin.control({{"clear", "1"}});
    }
}

} // namespace
