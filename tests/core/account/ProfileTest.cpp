/*
 * Checks how an edited agent profile becomes the ordered parameters of an update, with department
 * and city names turned back into ids. The tests build a small catalogue from JSON and a signed-in
 * account, hand both to prepareProfileUpdate with the form fields, and read the params of the
 * result. Nothing is sent: a call to acceptProfileUpdate stands for the service's consent and
 * moves a new hash into the account. It therefore has to come after the update is prepared and
 * before the next one that should use that hash.
 */
#include "account/Profile.h"

#include "account/Bcrypt.h"

#include <gtest/gtest.h>

#include <map>

using namespace torvela;
using namespace torvela::account;

namespace {

// Two departments share a city name; one department has no cities; ids come as numbers and text.
const char* kCatalogue = R"([
  {"id": 5, "name": "Antioquia", "ciudades": [{"id": 5001, "name": "Medellín"}, {"id": 5088, "name": "Bello"}]},
  {"id": "8", "name": "Atlántico", "ciudades": [{"id": 8001, "name": "Barranquilla"}]},
  {"id": 19, "name": "Cauca", "ciudades": [{"id": "19001", "name": "Popayán"}, {"id": 19050, "name": "Bello"}]},
  {"id": 99, "name": "Vichada", "ciudades": []}
])";

// The result is dereferenced unchecked, so kCatalogue has to stay valid, with a "ciudades" list in
// each department even when it is empty.
DepartmentCatalogue catalogue() { return *DepartmentCatalogue::fromJson(Json::parse(kCatalogue)); }

// Gives lookup by name but loses the sending order, which is why the order is checked on the
// params themselves.
std::map<std::string, std::string> asMap(const HttpClient::Params& params) { return {params.begin(), params.end()}; }

// accountId 1 and agentId 25 differ so that a mix-up of id_user and id_agente shows. The hash is
// only copied and compared as text here, never verified.
AgentAccount signedIn() {
    AgentAccount a;
    a.accountId = 1;
    a.groupId = 1;
    a.agentId = 25;
    a.passwordHash = "$2b$12$hashdelingresoXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
    a.photoName = "avatar_25.jpg";
    return a;
}

} // namespace

TEST(DepartmentCatalogue, InitialValuesAndCityLists) {
    const auto c = catalogue();
    EXPECT_EQ(c.departmentNames(), (std::vector<std::string>{"Antioquia", "Atlántico", "Cauca", "Vichada"}));
    EXPECT_EQ(c.departmentName(8), "Atlántico");   // "8" read as a whole number
    // Ids match across types: here the stored id is a number and the one asked for is text, while
    // in the line above it is the other way round.
    EXPECT_EQ(c.departmentName("19"), "Cauca");
    EXPECT_EQ(c.departmentName(7), "");
    EXPECT_EQ(c.cityName(19001), "Popayán");
    EXPECT_EQ(c.cityName("5088"), "Bello");
    EXPECT_EQ(c.cityName(0), "");
    EXPECT_EQ(c.cityName(12345), "");
    EXPECT_EQ(c.citiesOf("Cauca"), (std::vector<std::string>{"Popayán", "Bello"}));
    EXPECT_TRUE(c.citiesOf("Vichada").empty());
    EXPECT_TRUE(c.citiesOf("Narnia").empty());
    // A department without the "ciudades" key makes the whole catalogue fail, unlike Vichada's
    // empty list, which is accepted.
    EXPECT_FALSE(DepartmentCatalogue::fromJson(Json::parse(R"([{"id": 1, "name": "Sin ciudades"}])")));
    EXPECT_FALSE(DepartmentCatalogue::fromJson(Json::object()));
}

TEST(ProfileUpdate, SendsTheFieldsWithIdsLookedUpByName) {
    const auto c = catalogue();
    struct Case {
        ProfileFields fields;
        std::map<std::string, std::string> expected; // the parameters that differ between cases
    };
    // A name with no match does not stop the update; the text "key doesn't exist" goes out in
    // place of the id. Matching is case-sensitive, so "atlántico" finds no department, but the
    // city is looked up on its own and Barranquilla still gives 8001. In the first case the
    // apostrophes are dropped from the name.
    for (const Case& k : {
             Case{{"a@b.co", "Ana O'Neil D'Arco", "Cauca", "Popayán", "300 1"},
                  {{"name", "Ana ONeil DArco"}, {"id_deptos", "19"}, {"id_city", "19001"}}},
             // A city shared by two departments resolves to the first in catalogue order, whatever
             // the department chosen.
             Case{{"a@b.co", "Ana", "Cauca", "Bello", ""}, {{"name", "Ana"}, {"id_deptos", "19"}, {"id_city", "5088"}}},
             // The department chosen and no city chosen since; a typed department that does not exist.
             Case{{"a@b.co", "Ana", "Atlántico", "", ""},
                  {{"name", "Ana"}, {"id_deptos", "8"}, {"id_city", "key doesn't exist"}}},
             Case{{"a@b.co", "Ana", "atlántico", "Barranquilla", ""},
                  {{"name", "Ana"}, {"id_deptos", "key doesn't exist"}, {"id_city", "8001"}}},
         }) {
        auto update = prepareProfileUpdate(signedIn(), c, k.fields);
        ASSERT_TRUE(update) << update.error().message;
        std::vector<std::string> names;
        for (const auto& [name, value] : update->params)
            names.push_back(name);
        // Comparing the whole list fixes the order and also fails on an added or missing
        // parameter.
        EXPECT_EQ(names, (std::vector<std::string>{"id_user", "id_grupo", "mail", "name", "celular", "img_path",
                                                   "id_deptos", "id_city", "id_agente", "password"}));
        auto sent = asMap(update->params);
        // A parameter that was not sent reads as an empty string here, which none of the expected
        // values equals.
        for (const auto& [name, value] : k.expected)
            EXPECT_EQ(sent[name], value) << name << " for " << k.fields.name << "/" << k.fields.city;
        EXPECT_EQ(sent["mail"], k.fields.mail);
        EXPECT_EQ(sent["celular"], k.fields.mobile);
        EXPECT_EQ(sent["id_user"], "1");
        EXPECT_EQ(sent["id_agente"], "25");
        EXPECT_EQ(sent["img_path"], "avatar_25.jpg");
    }
}

TEST(ProfileUpdate, EmptyPasswordKeepsTheCurrentHashAndATypedOneIsHashedAfresh) {
    const auto c = catalogue();
    AgentAccount a = signedIn();
    ProfileFields fields{"a@b.co", "Ana", "Cauca", "Popayán", "300"};

    auto unchanged = prepareProfileUpdate(a, c, fields);
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(unchanged->newPassword);
    EXPECT_EQ(asMap(unchanged->params)["password"], a.passwordHash);

    fields.password = "nueva-clave";
    // The lowest cost keeps the hashing quick; it shows as "04" in the prefix checked below.
    auto first = prepareProfileUpdate(a, c, fields, bcrypt::kMinimumCost);
    auto second = prepareProfileUpdate(a, c, fields, bcrypt::kMinimumCost);
    ASSERT_TRUE(first && second);
    const std::string hash = asMap(first->params)["password"];
    EXPECT_EQ(hash.substr(0, 7), "$2b$04$");
    // 7 characters of prefix, 22 of salt and 31 of digest make 60.
    EXPECT_EQ(hash.size(), 60u);
    EXPECT_TRUE(bcrypt::checkpw("nueva-clave", hash));
    EXPECT_NE(hash, asMap(second->params)["password"]); // a fresh salt each time
    // Without a cost given, the product's.
    auto product = prepareProfileUpdate(a, c, fields);
    ASSERT_TRUE(product);
    EXPECT_EQ(asMap(product->params)["password"].substr(0, 7), "$2b$12$");

    // Once the service accepted the new password, an empty field sends that hash.
    acceptProfileUpdate(a, *first);
    // Preparing an update leaves the account alone: three new hashes were made above, but only the
    // accepted one is sent from now on.
    fields.password.clear();
    auto later = prepareProfileUpdate(a, c, fields);
    ASSERT_TRUE(later);
    EXPECT_EQ(asMap(later->params)["password"], hash);
    // An accepted update without a new password changes nothing.
    acceptProfileUpdate(a, *later);
    EXPECT_EQ(a.passwordHash, hash);
}
