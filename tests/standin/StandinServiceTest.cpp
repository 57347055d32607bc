#include "account/Bcrypt.h"
#include "inventory/Listing.h"
#include "service/Endpoints.h"
#include "service/ServiceClient.h"
#include "service/Wrappings.h"

#include "RunProcess.h"
#include "StandinProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <vips/vips8>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

// POSIX leaves this declaration to the program. The SIGTERM test reads it to pass the current
// environment on to the process it spawns.
extern char** environ;

using namespace torvela;
using test::StandinProcess;

namespace {

// Expects one JSON value on each line. A file that can't be opened gives an empty array, so
// callers check the size before indexing; a blank or half-written line makes parse throw.
Json readJsonLines(const std::filesystem::path& file) {
    Json lines = Json::array();
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(Json::parse(line));
    return lines;
}

// The consumer decides which endpoints are picked from the records, so a test has to name the one
// whose addresses it uses. Failure throws because a gtest ASSERT can't be used in a function that
// returns a value; the exception still fails the calling test.
ServiceClient clientFor(const StandinProcess& standin, EndpointConsumer consumer = EndpointConsumer::WorkLinks) {
    HttpClient http = standin.client();
    auto endpoints = Endpoints::fetch(http, standin.bootstrapUrl(), consumer);
    if (!endpoints)
        throw std::runtime_error(endpoints.error().message);
    return ServiceClient(http, *endpoints);
}

// Pages and photos are fetched with a plain client that trusts only the stand-in's CA, so the
// answer's headers can be read as they came.
int portOf(const std::string& baseUrl) {
    // The last colon is the one before the port, as the scheme has a colon too. stoi stops at the
    // closing slash: "8443/" gives 8443.
    return std::stoi(baseUrl.substr(baseUrl.rfind(':') + 1));
}

httplib::Result fetch(const StandinProcess& standin, const std::string& url) {
    const std::string base = standin.baseUrl();
    EXPECT_TRUE(url.starts_with(base)) << url;
    httplib::SSLClient cli("127.0.0.1", portOf(base));
    cli.set_ca_cert_path(standin.caFile().c_str());
    cli.enable_server_certificate_verification(true);
    return cli.Get(url.substr(base.size() - 1).c_str());
}

// The key of a group: the token of the last record of the list with that id, as text or number.
std::string tokenOf(const Json& tokens, long long group) {
    // Stays empty when the list has no record for the group. The loop has no break, which is what
    // lets the last record win.
    std::string token;
    for (const auto& t : tokens)
        if (parseWholeNumber(t["id_grupo"]) == group)
            token = t["token"].get<std::string>();
    return token;
}

// Switches every fault off when the test ends, also when it fails half-way.
struct FaultsOff {
    const StandinProcess& standin;
    // Also runs when a failed ASSERT returns from the test early, so a fault can't leak into the
    // next test on the shared process.
    ~FaultsOff() { standin.control({{"clear", "1"}}); }
};

class StandinServiceTest : public ::testing::Test {
protected:
    // The count and the seed fix the data the tests rely on, such as the total of 240 listings in
    // the group inventories.
    static void SetUpTestSuite() { s_standin = new StandinProcess({"--listings", "240", "--seed", "7"}); }
    static void TearDownTestSuite() {
        delete s_standin;
        s_standin = nullptr;
    }
    const StandinProcess& standin() const { return *s_standin; }

    static StandinProcess* s_standin;
};

StandinProcess* StandinServiceTest::s_standin = nullptr;

TEST_F(StandinServiceTest, EndpointsRecordPointsAtTheStandinAndTheLastRecordWins) {
    auto body = standin().client().get(standin().bootstrapUrl());
    ASSERT_TRUE(body) << body.error().message;
    auto records = decodeEnvelope(body->body);
    ASSERT_TRUE(records) << records.error().message;
    ASSERT_GE(records->size(), 2u); // an outdated record comes first
    // Each consumer builds its own set from the same records, so a key missing for just one of
    // them shows up here.
    for (auto consumer : {EndpointConsumer::SignIn, EndpointConsumer::WorkLinks, EndpointConsumer::PublishingRun}) {
        auto endpoints = Endpoints::fromRecords(*records, consumer);
        ASSERT_TRUE(endpoints) << endpoints.error().message;
        EXPECT_EQ(*endpoints->get("link_base"), standin().baseUrl());
        for (const auto& [key, address] : endpoints->values())
            EXPECT_TRUE(address.starts_with(standin().baseUrl())) << key << " = " << address;
    }
    // The pages the application only opens answer too, and show what they were given safely.
    auto links = *Endpoints::fromRecords(*records, EndpointConsumer::WorkLinks);
    // %3Cb%3E decodes to <b>, and the page has to show it as &lt;b&gt; so that the browser prints
    // the value instead of treating it as markup.
    auto detail = fetch(standin(), *links.get("link_detalle") + "?id_contacto=25&id_mls=%3Cb%3E1-25&data=0");
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->status, 200);
    EXPECT_NE(detail->body.find("&lt;b&gt;1-25"), std::string::npos) << detail->body;
    auto recovery = fetch(standin(), *ServiceClient(standin().client(), links).passwordRecoveryUrl());
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->status, 200);
}

TEST_F(StandinServiceTest, DemoAccountSignsInAndTheDirectoryCoversTheGroupLayouts) {
    auto users = clientFor(standin()).users();
    ASSERT_TRUE(users) << users.error().message;
    ASSERT_TRUE(users->is_object());
    // Points into the users answer, which has to outlive it; the same holds for the pointers in
    // shared.
    const Json* demo = nullptr;
    std::set<long long> groups;
    std::vector<const Json*> shared;
    for (const auto& [name, account] : users->items()) {
        if (account["username"] == standin().demoEmail())
            demo = &account;
        if (account["username"] == "compartida@torvela.test")
            shared.push_back(&account);
        // Collects the group of each account in the directory; get<long long>() throws if an
        // account carries its group as text.
        groups.insert(account["id_grupo"].get<long long>());
    }
    ASSERT_NE(demo, nullptr);
    const std::string hash = (*demo)["password"];
    EXPECT_TRUE(hash.starts_with("$2b$")) << hash;
    EXPECT_TRUE(bcrypt::checkpw(standin().demoPassword(), hash));
    EXPECT_FALSE(bcrypt::checkpw(standin().demoPassword() + "x", hash));
    EXPECT_GE((*demo)["grupos"].size(), 3u);
    for (long long g : {1, 6, 11})
        EXPECT_TRUE(groups.count(g)) << "no account of group " << g;
    // Two records share one e-mail: only the later one opens with the password.
    ASSERT_EQ(shared.size(), 2u);
    // shared keeps the order of items(), so index 0 is the earlier record. Its hash must refuse
    // the password, or the check would not show which of the two records opens.
    EXPECT_FALSE(bcrypt::checkpw(standin().demoPassword(), (*shared[0])["password"].get<std::string>()));
    EXPECT_TRUE(bcrypt::checkpw(standin().demoPassword(), (*shared[1])["password"].get<std::string>()));
}

TEST_F(StandinServiceTest, AnnouncementsAgentsAndCataloguesHaveTheirShapes) {
    const ServiceClient service = clientFor(standin());
    auto announcements = service.announcements();
    ASSERT_TRUE(announcements);
    ASSERT_TRUE(announcements->is_array());
    std::string active;
    // Without a break the last match stays. The comparison is with the number 1, which a text "1"
    // does not equal.
    for (const auto& a : *announcements)
        if (a["activo"] == 1)
            active = a["link"];
    ASSERT_FALSE(active.empty());
    EXPECT_TRUE(active.ends_with("/3.html")) << active; // the last active one, not the text "1"
    EXPECT_EQ(fetch(standin(), active)->status, 200);

    auto agents = service.agents();
    ASSERT_TRUE(agents);
    ASSERT_FALSE(agents->empty());
    for (const auto& a : *agents)
        for (const char* key : {"id", "id_grupo", "agente", "cel_agente"})
            EXPECT_TRUE(a.contains(key)) << a.dump();

    auto departments = service.departments();
    ASSERT_TRUE(departments) << departments.error().message;
    bool bogota = false;
    for (const auto& d : *departments) {
        EXPECT_TRUE(d["id"].is_number() && d["name"].is_string() && d["ciudades"].is_array()) << d.dump();
        bogota = bogota || d["name"] == "Bogota Distrito Capital";
    }
    EXPECT_TRUE(bogota);

    auto phrase = service.featurePassphrase();
    auto catalogue = service.featureCatalogueFile();
    ASSERT_TRUE(phrase && catalogue);
    // A trailing line break would make it 65, and the passphrase is handed to unsealDataFile just
    // as it came.
    EXPECT_EQ(phrase->size(), 64u); // hexadecimal digits only, no final line break
    // Unsealing with the served phrase proves that the two answers belong together.
    auto features = unsealDataFile(*catalogue, *phrase);
    ASSERT_TRUE(features) << features.error().message;
    const Json list = Json::parse(*features);
    ASSERT_FALSE(list.empty());
    for (const auto& f : list)
        EXPECT_TRUE(f["id"].is_string() && f["Nombre"].is_string()) << f.dump();
}

TEST_F(StandinServiceTest, GroupInventoriesUnsealAndMatchTheirFernetCopies) {
    const ServiceClient service = clientFor(standin());
    auto tokens = service.tokens();
    ASSERT_TRUE(tokens);
    auto groups = service.groups();
    ASSERT_TRUE(groups);
    // Read from disk rather than over HTTPS, as an independent count to hold the served group
    // files against.
    const Json merged = Json::parse(test::readFile(standin().dataDir() / "inventory.json"));
    size_t total = 0;
    for (const auto& group : *groups) {
        const long long id = group["id"].get<long long>();
        auto sealed = service.propertiesFile(id);
        ASSERT_TRUE(sealed) << id;
        auto plain = unsealDataFile(*sealed, tokenOf(*tokens, id));
        ASSERT_TRUE(plain) << "group " << id << ": " << plain.error().message;
        auto listings = Listing::parseArray(*plain);
        ASSERT_TRUE(listings) << listings.error().message;
        // A listing sealed into another group's file would still parse, so its own group id is
        // what shows the mix-up.
        for (const auto& l : *listings)
            EXPECT_EQ(l.wholeNumber("id_grupo"), id);
        total += listings->size();

        // The Fernet copies behind link_json; the work links read them for groups 6 and 11 above all.
        if (id != 6 && id != 11)
            continue;
        // The text behind link_json is the Fernet token, that is, the encrypted inventory. Its key
        // is the group record's own "token" field, not the entry from the token list used for the
        // sealed file.
        auto token = service.groupInventoryToken(group["link_json"]);
        ASSERT_TRUE(token);
        auto fernet = decryptFernet(*token, group["token"].get<std::string>());
        ASSERT_TRUE(fernet) << "group " << id << ": " << fernet.error().message;
        // Comparing parsed JSON ignores differences in spacing or escaping between the two copies.
        EXPECT_EQ(Json::parse(*fernet), Json::parse(*plain)) << "group " << id;
    }
    // Equals the --listings value given at the suite's start, so no listing is missing from the
    // group files or counted twice.
    EXPECT_EQ(total, 240u);
    EXPECT_EQ(merged.size(), total);
}

TEST_F(StandinServiceTest, ListingPhotosServeEveryKindOfAnswer) {
    // libvips must be initialised before the loader search and image calls below; 0 means success.
    ASSERT_EQ(vips_init("standin_tests"), 0);
    // This consumer's endpoints include the photo and picture folders that photoUrl and pictureUrl
    // build on below.
    const ServiceClient run = clientFor(standin(), EndpointConsumer::PublishingRun);
    const Json merged = Json::parse(test::readFile(standin().dataDir() / "inventory.json"));
    // The first record of a group shows each kind: JPEG, 404, palette PNG, chunked, JPEG, JPEG.
    const Json* first1 = nullptr;
    const Json* first9 = nullptr;
    for (const auto& r : merged) {
        if (!first1 && r["id_grupo"] == 1)
            first1 = &r;
        if (!first9 && r["id_grupo"] == 9)
            first9 = &r;
    }
    ASSERT_TRUE(first1 && first9);
    struct Expect {
        int status;
        bool contentLength;
        const char* loader; // the libvips loader that recognises the bytes, or nullptr
    };
    // Matched to the photos by position. The fourth entry expects no Content-Length because a
    // chunked answer doesn't state its size in advance.
    const std::vector<Expect> expected = {
        {200, true, "VipsForeignLoadJpegBuffer"}, {404, true, nullptr},
        {200, true, "VipsForeignLoadPngBuffer"},  {200, false, "VipsForeignLoadJpegBuffer"},
        {200, true, "VipsForeignLoadJpegBuffer"}, {200, true, "VipsForeignLoadJpegBuffer"}};
    const auto& photos = (*first1)["imagenes"];
    // Fatal, since the loop indexes expected with the photo's position.
    ASSERT_EQ(photos.size(), expected.size());
    std::set<std::pair<int, int>> sizes;
    for (size_t i = 0; i < photos.size(); ++i) {
        const std::string url = photos[i];
        SCOPED_TRACE(url);
        auto response = fetch(standin(), url);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, expected[i].status);
        EXPECT_EQ(response->has_header("Content-Length"), expected[i].contentLength);
        // The 404 entry has no image to inspect, so its check ends with the status and the header.
        if (!expected[i].loader)
            continue;
        EXPECT_EQ(response->get_header_value("Content-Type"), "image/jpeg"); // whatever the bytes are
        // libvips looks at the first bytes and not at the Content-Type, which says image/jpeg even
        // for the PNG. It returns null when no loader recognises them, and EXPECT_STREQ should not
        // be given that.
        const char* loader = vips_foreign_find_load_buffer(response->body.data(), response->body.size());
        ASSERT_NE(loader, nullptr);
        EXPECT_STREQ(loader, expected[i].loader);
        auto image = vips::VImage::new_from_buffer(response->body, "");
        if (std::string(expected[i].loader) == "VipsForeignLoadPngBuffer") {
            // get_typeof returns 0 when the image has no such metadata field, which is how a PNG
            // without a palette would show.
            EXPECT_NE(image.get_typeof("palette-bit-depth"), 0u) << "not a palette PNG";
        } else {
            sizes.emplace(image.width(), image.height());
        }
    }
    // Four of the six photos are JPEGs, so at most two of them may share a size.
    EXPECT_GE(sizes.size(), 3u); // JPEGs of several sizes

    // Group 9 lists paths relative to link_images.
    auto relative = fetch(standin(), *run.photoUrl((*first9)["imagenes"][0]));
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->status, 200);

    // Agent pictures live under link_upload; nothing outside that folder is reachable.
    auto picture = fetch(standin(), *run.pictureUrl("avatar_25.jpg"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status, 200);
    EXPECT_EQ(vips::VImage::new_from_buffer(picture->body, "").width(), 300);
    // %2F decodes to a slash, so the name asks for ../server-key.pem, one folder above the
    // pictures. The answer has to be the same 404 as for a missing file.
    EXPECT_EQ(fetch(standin(), *run.pictureUrl("..%2Fserver-key.pem"))->status, 404);
}

TEST_F(StandinServiceTest, NewAccountIsKeptAndCanSignIn) {
    const ServiceClient service = clientFor(standin(), EndpointConsumer::SignUp);
    // 4 is the lowest cost bcrypt allows and keeps the test quick.
    const std::string salt = *bcrypt::gensalt(4);
    const std::string hash = *bcrypt::hashpw("Clave nueva 1", salt);
    const HttpClient::Params params = {{"username", "nueva.agente@correo.test"},
                                       {"password", hash},
                                       {"salt", salt},
                                       {"created_at", "2024-05-02"},
                                       {"nombre", "Agente Nueva Peña"},
                                       {"celular", "3001234567"},
                                       {"genPass", "aB3$xY7*kQ"}};
    auto id = service.registerAgent(params);
    ASSERT_TRUE(id) << id.error().message;
    ASSERT_NE(*id, "error");
    auto again = service.registerAgent(params);
    ASSERT_TRUE(again);
    // A taken username is still a successful request: the refusal is in the answer's text, which
    // is why the result is asserted first and compared afterwards.
    EXPECT_EQ(*again, "error");

    auto users = service.users();
    ASSERT_TRUE(users);
    const Json* account = nullptr;
    for (const auto& [name, a] : users->items())
        if (a["username"] == "nueva.agente@correo.test")
            account = &a;
    ASSERT_NE(account, nullptr);
    // The service answers with the id as text while the directory holds it as a number, hence the
    // conversion.
    EXPECT_EQ(std::to_string((*account)["id"].get<long long>()), *id);
    EXPECT_TRUE(bcrypt::checkpw("Clave nueva 1", (*account)["password"].get<std::string>()));
    EXPECT_EQ((*account)["NombreAgente"], "Agente Nueva Peña");

    const Json kept = readJsonLines(standin().dataDir() / "received" / "inserta_agente.jsonl");
    // "At least" because the process is shared and another test may have registered someone. The
    // two calls above are then the last two lines, the accepted one first.
    ASSERT_GE(kept.size(), 2u);
    const Json& first = kept[kept.size() - 2];
    EXPECT_EQ(first["answer"], *id);
    // The parameters were recorded although the request had no body.
    EXPECT_EQ(first["body_size"], 0);
    std::vector<std::string> order;
    for (const auto& [k, v] : first["params"].items()) {
        order.push_back(k);
        EXPECT_EQ(v, std::find_if(params.begin(), params.end(), [&](auto& p) { return p.first == k; })->second);
    }
    // The log has to keep the order in which the parameters were sent. It is not alphabetical, so
    // sorting on either side would show.
    EXPECT_EQ(order,
              (std::vector<std::string>{"username", "password", "salt", "created_at", "nombre", "celular", "genPass"}));
    // A refused registration is logged as well, with the answer it got.
    EXPECT_EQ(kept.back()["answer"], "error");
}

TEST_F(StandinServiceTest, ProfileUpdatesAreKeptAndApplied) {
    const ServiceClient service = clientFor(standin(), EndpointConsumer::Profile);
    const std::string hash = *bcrypt::hashpw("otra clave", *bcrypt::gensalt(4));
    // Sends each value as text, as the application does; the checks below show which directory
    // fields they end up in.
    auto changed = service.updateProfile({{"id_user", "3"},
                                          {"id_grupo", "6"},
                                          {"mail", "andrea@correo.test"},
                                          {"name", "Andrea Rojas B"},
                                          {"celular", "3110000000"},
                                          {"img_path", "avatar_61.jpg"},
                                          {"id_deptos", "5"},
                                          {"id_city", "key doesn't exist"},
                                          {"id_agente", "61"},
                                          {"password", hash}});
    ASSERT_TRUE(changed) << changed.error().message;
    // An update without id_user is accepted when id_agente is given.
    EXPECT_TRUE(service.updateProfile({{"img_path", "avatar_61.jpg"}, {"id_agente", "61"}}));

    // Refused: an unknown account, an id that is not a whole number, nothing to change.
    for (const HttpClient::Params& bad : std::vector<HttpClient::Params>{
             {{"id_user", "999999"}, {"name", "x"}}, {{"id_user", "3 OR 1=1"}}, {{"mail", "x@y.z"}}}) {
        auto refused = service.updateProfile(bad);
        EXPECT_FALSE(refused) << bad.front().first << "=" << bad.front().second;
    }

    auto users = service.users();
    ASSERT_TRUE(users);
    const Json* account = nullptr;
    for (const auto& [name, a] : users->items())
        if (parseWholeNumber(a["id"]) == 3)
            account = &a;
    ASSERT_NE(account, nullptr);
    EXPECT_EQ((*account)["NombreAgente"], "Andrea Rojas B");
    // Sent as the text "5" under id_deptos, and stored as a number under id_region.
    EXPECT_EQ((*account)["id_region"], 5);
    EXPECT_EQ((*account)["id_city"], 17001); // "key doesn't exist" left the city as it was
    EXPECT_TRUE(bcrypt::checkpw("otra clave", (*account)["password"].get<std::string>()));

    const Json kept = readJsonLines(standin().dataDir() / "received" / "actualiza_usuario.jsonl");
    // The two accepted updates and the three refused ones, in the order sent. The exact count
    // holds as long as no other test updates a profile on the shared process.
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept[0]["params"]["id_city"], "key doesn't exist");
    EXPECT_EQ(kept[0]["status"], 200);
    EXPECT_EQ(kept[1]["params"].size(), 2u);
    // An id in valid form that matches no account gives 404, whereas the malformed id and the
    // request without an id give 400.
    EXPECT_EQ(kept[2]["status"], 404);
    EXPECT_EQ(kept[3]["status"], 400);
    EXPECT_EQ(kept[4]["status"], 400);
}

TEST_F(StandinServiceTest, FaultSwitchesTakeEffectAndClear) {
    // Declared before the first fault is switched on, so it covers every way out of the test.
    FaultsOff off{standin()};
    const ServiceClient service = clientFor(standin(), EndpointConsumer::PublishingRun);
    const Json merged = Json::parse(test::readFile(standin().dataDir() / "inventory.json"));
    const std::string jpeg = merged[0]["imagenes"][0]; // the first record's first photo is a JPEG
    // Taken before any fault, as the true tokens that the wrong_token case compares with.
    auto tokens = service.tokens();
    ASSERT_TRUE(tokens);

    // The check runs while its fault is on. The lambdas capture the test's locals by reference, so
    // they must not outlive this function.
    struct Case {
        HttpClient::Params fault;
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {{{"fault", "error500"}, {"path", "users.php"}},
         [&] {
             auto users = service.users();
             ASSERT_FALSE(users);
             EXPECT_NE(users.error().message.find("500"), std::string::npos) << users.error().message;
             EXPECT_TRUE(service.announcements()); // only the named path fails
         }},
        {{{"fault", "broken_envelope"}}, [&] { EXPECT_FALSE(service.tokens()); }},
        {{{"fault", "wrong_token"}, {"group", "9"}},
         [&] {
             auto wrong = service.tokens();
             ASSERT_TRUE(wrong);
             // Group 9 has to change and group 1 has to stay, which shows that the group switch
             // limits the fault.
             EXPECT_NE(tokenOf(*wrong, 9), tokenOf(*tokens, 9));
             EXPECT_EQ(tokenOf(*wrong, 1), tokenOf(*tokens, 1));
             // The file is still sealed with the real key, so the token from the faulty list can't
             // open it.
             EXPECT_FALSE(unsealDataFile(*service.propertiesFile(9), tokenOf(*wrong, 9)));
             auto groups = service.groups();
             ASSERT_TRUE(groups);
             for (const auto& g : *groups)
                 if (g["id"] == 9) {
                     auto token = service.groupInventoryToken(g["link_json"]);
                     ASSERT_TRUE(token);
                     EXPECT_FALSE(decryptFernet(*token, g["token"].get<std::string>()));
                 }
         }},
        {{{"fault", "missing_photo"}}, [&] { EXPECT_EQ(fetch(standin(), jpeg)->status, 404); }},
        {{{"fault", "slow"}, {"path", "anuncios.php"}, {"delay_ms", "400"}},
         [&] {
             // steady_clock is not moved by adjustments of the system time, so the measured wait
             // can't shrink by accident.
             const auto start = std::chrono::steady_clock::now();
             EXPECT_TRUE(service.announcements());
             EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.front().second);
        standin().control(c.fault);
        // A failed ASSERT inside a check returns only from that lambda, so the clearing below
        // still happens and the next case starts without this fault.
        c.check();
        standin().control({{"clear", "1"}});
    }
    // Cleared: everything answers again.
    EXPECT_TRUE(service.tokens());
    EXPECT_EQ(fetch(standin(), jpeg)->status, 200);
    // An unknown fault name is refused, and control turns that refusal into an exception instead
    // of ignoring a misspelt switch.
    EXPECT_THROW(standin().control({{"fault", "crash"}}), std::runtime_error);
}

// The photo switches against `torvela-cli photos`: each run ends within the photo's bounds, keeps
// no file of any name and reports failure, since the listing had a photo and none was obtained.
TEST_F(StandinServiceTest, PhotoFaultsEndWithinTheirBoundsAndKeepNothing) {
    FaultsOff off{standin()};
    const Json merged = Json::parse(test::readFile(standin().dataDir() / "inventory.json"));
    const std::string jpeg = merged[0]["imagenes"][0];
    test::TempDir dir;
    // A listing with a single photo makes the outcome plain: one failed download means that none
    // was obtained.
    test::writeFile(dir / "listing.json", Json{{"id_mls", "1-1"}, {"id_grupo", 2}, {"imagenes", {jpeg}}}.dump());
    const auto out = dir / "fotos";
    // none.json is never created, so the settings of whoever runs the tests play no part. The
    // short limits keep the cases quick: 2 seconds of low speed, 6 seconds in all and 8 x 1024 x
    // 1024 = 8388608 bytes.
    const std::map<std::string, std::string> env = {{"TORVELA_SETTINGS", (dir / "none.json").string()},
                                                    {"TORVELA_CA_BUNDLE", standin().caFile().string()},
                                                    {"XDG_DATA_HOME", dir.path().string()},
                                                    {"TORVELA_PHOTO_LOW_SPEED_S", "2"},
                                                    {"TORVELA_PHOTO_DEADLINE_S", "6"},
                                                    {"TORVELA_PHOTO_MAX_BYTES", "8388608"}};
    const std::vector<std::string> argv = {TORVELA_CLI_PATH, "photos", (dir / "listing.json").string(), "--out",
                                           out.string()};
    auto leftInFolder = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code forms make a missing folder count as empty instead of throwing, since a
        // failed run may not have created it.
        for (std::filesystem::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        return names;
    };
    struct Case {
        HttpClient::Params fault;
        std::string says;
    };
    // Each fault has its own message, so a run that fails for another reason doesn't pass as the
    // expected failure.
    const std::vector<Case> cases = {
        {{{"fault", "trickle_photo"}}, "Timed Out! " + jpeg},
        {{{"fault", "huge_photo"}}, "supera el límite de 8388608 bytes"},
        {{{"fault", "error500"}, {"path", "/images/"}}, "No se pudo recuperar la imagen."},
        {{{"fault", "page_photo"}}, "no es una imagen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.front().second);
        standin().control(c.fault);
        const auto start = std::chrono::steady_clock::now();
        auto run = test::runProcess(argv, env);
        const auto took = std::chrono::steady_clock::now() - start;
        // Cleared before the checks, so that the result of one run can't leave its fault on for
        // the next.
        standin().control({{"clear", "1"}});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("No se pudo obtener ninguna foto de la propiedad 1-1"), std::string::npos) << run.err;
        EXPECT_LT(took, std::chrono::seconds(6 + 4)) << "the deadline plus a start-up allowance";
        EXPECT_TRUE(leftInFolder().empty());
    }
    // The same command without a fault has to succeed, which shows that the failures above came
    // from the faults and not from the set-up.
    auto fine = test::runProcess(argv, env);
    EXPECT_EQ(fine.exitCode, 0) << fine.err;
    EXPECT_EQ(leftInFolder().size(), 1u);

    // SIGTERM while a photo trickles in: the run stops and its partial file goes with it.
    std::filesystem::remove_all(out);
    standin().control({{"fault", "trickle_photo"}});
    std::vector<std::string> envText;
    // Copies the inherited variables except those that env sets, comparing the part before the
    // "=".
    for (char** e = environ; *e; ++e)
        if (!env.count(std::string(*e).substr(0, std::string(*e).find('='))))
            envText.emplace_back(*e);
    for (const auto& [k, v] : env)
        envText.push_back(k + "=" + v);
    envText.push_back("TORVELA_PHOTO_DEADLINE_S=60");
    // These hold pointers into envText and argvCopy, so neither may change once the pointers are
    // taken. Both arrays end with a null pointer, which is how posix_spawn finds their end.
    std::vector<char*> envp, args;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (auto& a : argvCopy)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Sends the child's error output (descriptor 2) to /dev/null, as this part judges the run by
    // its exit code and its files.
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, with 0 for success, and takes args[0] as a path
    // without searching PATH.
    ASSERT_EQ(posix_spawn(&pid, args[0], &quiet, nullptr, args.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&quiet);
    bool sawPart = false;
    // Waits at most 600 x 25 ms, about 15 seconds, and ends as soon as a .part file appears. The
    // signal has to arrive during a download, or there would be no partial file to clean up.
    for (int i = 0; i < 600 && !sawPart; ++i) {
        for (const auto& name : leftInFolder())
            sawPart = sawPart || name.ends_with(".part");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Non-fatal, so that the signal and the wait below still happen and no child process is left
    // behind.
    EXPECT_TRUE(sawPart) << "the download never started";
    ::kill(pid, SIGTERM);
    int status = 0;
    // Blocks until the child ends, so the folder is inspected only after its clean-up is over.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The run has to catch the signal and exit by itself with 130; if the signal had killed it,
    // WIFEXITED would be false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    EXPECT_TRUE(leftInFolder().empty());
}

TEST(StandinProcessTest, FaultFlagsApplyFromTheStart) {
    // The flag takes the text form of a fault. Given twice, the second one doesn't replace the
    // first: anuncios.php still fails below.
    StandinProcess standin({"--listings", "30", "--fault", "error500&path=anuncios.php", "--fault", "missing_photo"});
    const ServiceClient service = clientFor(standin);
    // The path switch holds from the start too, so the directory still answers.
    EXPECT_TRUE(service.users());
    auto announcements = service.announcements();
    ASSERT_FALSE(announcements);
    EXPECT_NE(announcements.error().message.find("500"), std::string::npos);
}

TEST(StandinProcessTest, ASecondServiceDoesNotShareTheFirstOnesPort) {
    StandinProcess first({"--listings", "0"});
    test::TempDir other;
    // Bounded, so that a second service that did bind fails the test instead of hanging it.
    const std::string command = "timeout 20 " + std::string(TORVELA_STANDIN_PATH) + " serve --data " +
                                other.path().string() + " --listings 0 --port " +
                                std::to_string(portOf(first.baseUrl())) + " >/dev/null 2>&1";
    // system returns a wait status, not an exit code, hence the two macros below.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(clientFor(first).users()); // the first one still answers
}

TEST(StandinProcessTest, AcceptedAccountsSurviveARestart) {
    test::TempDir dir;
    std::string id;
    {
        // The block ends the first process before the second opens the same folder, and id is
        // declared outside to carry the answer across.
        StandinProcess first(dir.path() / "data", {"--listings", "30", "--demo-password", "otra-demo"});
        EXPECT_EQ(first.demoPassword(), "otra-demo");
        auto answer = clientFor(first).registerAgent(
            {{"username", "persiste@correo.test"}, {"password", *bcrypt::hashpw("x", *bcrypt::gensalt(4))}});
        ASSERT_TRUE(answer);
        id = *answer;
    }
    StandinProcess second(dir.path() / "data", {"--listings", "30"});
    auto users = clientFor(second).users();
    ASSERT_TRUE(users);
    bool found = false;
    // The id is compared as well as the username, so an account re-created under a new number
    // would not pass.
    for (const auto& [name, a] : users->items())
        found = found || (a["username"] == "persiste@correo.test" && std::to_string(a["id"].get<long long>()) == id);
    EXPECT_TRUE(found);
}

// A stop does not wait for idle kept-alive connections, but a request under way still gets its
// answer and what it sent is kept.
TEST(StandinProcessTest, AStopLetsTheRequestUnderWayFinish) {
    test::TempDir dir;
    const auto data = dir.path() / "data";
    {
        // The answer is held back for 1500 ms and the signal is sent after about 500 ms, so the
        // request is under way for roughly another second when the stop arrives.
        StandinProcess standin(data, {"--listings", "0", "--fault", "slow&path=inserta_agente&delay_ms=1500"});
        const ServiceClient service = clientFor(standin, EndpointConsumer::SignUp);
        // registerAgent blocks the calling thread until the answer comes, so the signal has to be
        // sent from another one.
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ::kill(standin.pid(), SIGTERM);
        });
        auto answer = service.registerAgent({{"username", "a-tiempo@correo.test"}, {"password", "x"}});
        // Joined before any ASSERT can return, because destroying a thread that is still joinable
        // ends the whole program.
        stopper.join();
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_NE(*answer, "error");
    }
    // A new process on the same folder can know the account only from what the first one wrote
    // before it stopped.
    StandinProcess again(data, {"--listings", "0"});
    auto users = clientFor(again).users();
    ASSERT_TRUE(users);
    bool found = false;
    for (const auto& [name, a] : users->items())
        found = found || a["username"] == "a-tiempo@correo.test";
    EXPECT_TRUE(found);
}

} // namespace
