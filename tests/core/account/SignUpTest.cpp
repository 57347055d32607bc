// The sign-up's checks, generated password, hash and call, without any window.
#include "account/SignUp.h"
#include "account/Bcrypt.h"

#include "StandinProcess.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

using namespace torvela;
using namespace torvela::account;

namespace {

TEST(AddrSpec, WholeTextMatchesTheAddressPattern) {
    // A quoted local part may hold blanks, an @ and escaped quotes, and may even be empty. The
    // domain needs no dot and may be an address in square brackets.
    const char* passing[] = {
        "ana@red.co",
        "ANA.Gomez+avisos@Red.Example.COM",
        "agente@localhost",
        "\"ana gomez\"@red.co",
        "\"a\\\"b\\\\c\"@red.co",
        "\"\"@red.co",
        "\"ana@casa\"@red.co",
        "!#$%&'*+-/=?^_`{|}~@red.co",
        "ana@[127.0.0.1]",
        "ana@[IPv6:::1]",
        "a@b",
    };
    // The blanks and the line break at the ends fail because the whole text has to match. Dots may
    // not lead, trail or double. In "\"ana\\\"@red.co" the backslash escapes the second quote, so
    // the quoted part never closes. Letters outside ASCII are refused on both sides of the @.
    const char* failing[] = {
        "",
        " ana@red.co",
        "ana@red.co ",
        "ana@red.co\n",
        "ana.@red.co",
        ".ana@red.co",
        "ana..gomez@red.co",
        "ana@red.co.",
        "ana@.red.co",
        "ana@",
        "@red.co",
        "ana.red.co",
        "ana@red@co",
        "ana gomez@red.co",
        "\"ana\"gomez\"@red.co",
        "\"ana\\\"@red.co",
        "\"ana\"",
        "ana@[red[co]",
        "ana@[red\\co]",
        "ana@[red]co",
        "ana(comentario)@red.co",
        "añá@red.co",
        "ana@red.có",
    };
    for (const char* text : passing)
        EXPECT_TRUE(isAddrSpec(text)) << text;
    for (const char* text : failing)
        EXPECT_FALSE(isAddrSpec(text)) << text;
    // Linear: a long pasted text is answered at once, whatever it is.
    EXPECT_TRUE(isAddrSpec(std::string(200000, 'a') + "@red.co"));
    // The backslashes pair up as escapes and no closing quote follows, a shape that can make a
    // backtracking matcher very slow.
    EXPECT_FALSE(isAddrSpec("\"" + std::string(200000, '\\')));
}

TEST(GeneratedPassword, TenSymbolsDrawnFromTheWholeAlphabet) {
    std::set<char> seen;
    for (int i = 0; i < 2000; ++i) {
        auto password = generatePassword();
        ASSERT_TRUE(password);
        ASSERT_EQ(password->size(), 10u);
        for (char c : *password) {
            ASSERT_NE(kGeneratedPasswordAlphabet.find(c), std::string_view::npos) << c;
            seen.insert(c);
        }
    }
    // 20,000 draws over 69 symbols: every symbol shows up unless one is never drawn.
    EXPECT_EQ(seen.size(), 69u);
}

TEST(NewAccountChecks, EachFieldOnItsOwn) {
    // A password of one character passes too, so this check sets no minimum length.
    EXPECT_TRUE(checkNewAccountFields({"ana@red.co", "x", " ", "3"}).allPass()) << "a name of blanks passes";
    const auto none = checkNewAccountFields({"", "", "", ""});
    EXPECT_FALSE(none.email || none.password || none.name || none.mobile);
    // The trailing blank fails the e-mail alone; the other three results stay true, so each field
    // can be reported separately.
    const auto badEmail = checkNewAccountFields({"ana@red.co ", "x", "Ana", "3"});
    EXPECT_FALSE(badEmail.email);
    EXPECT_TRUE(badEmail.password && badEmail.name && badEmail.mobile);
}

TEST(ProtectedPassword, AFreshSaltEveryTimeAndAHashThatVerifies) {
    auto first = protectPassword("contraseña-1", 4);
    auto second = protectPassword("contraseña-1", 4);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->salt.substr(0, 7), "$2b$04$");
    // 7 characters of prefix and 22 of salt make 29. The hash starts with those same characters,
    // which is why checkpw needs no separate salt.
    EXPECT_EQ(first->salt.size(), 29u);
    EXPECT_EQ(first->hash.substr(0, 29), first->salt);
    EXPECT_NE(first->salt, second->salt);
    EXPECT_TRUE(bcrypt::checkpw("contraseña-1", first->hash));
    EXPECT_FALSE(bcrypt::checkpw("contraseña-2", first->hash));
}

TEST(NewAccount, ARegisteredEmailIsADuplicateAndANewOneIsCreated) {
    test::StandinProcess standin({"--listings", "20"});
    auto endpoints = Endpoints::fetch(standin.client(), standin.bootstrapUrl(), EndpointConsumer::SignUp);
    ASSERT_TRUE(endpoints);
    const ServiceClient client(standin.client(), *endpoints);
    // Hashed once and used for all the calls below; the dates and generated passwords are fixed
    // texts too, so the received values can be compared exactly.
    const auto secret = *protectPassword("clave", 4);

    // A registered e-mail is an answer of the service, not a failure, so the result holds a value
    // that says so.
    auto duplicate =
        sendNewAccount(client, {standin.demoEmail(), "clave", "Ana", "300"}, secret, "2026-03-15", "Ab3$Ab3$Ab");
    ASSERT_TRUE(duplicate) << duplicate.error().message;
    EXPECT_EQ(*duplicate, NewAccountAnswer::DuplicateEmail);

    auto created = sendNewAccount(client, {"nueva@torvela.test", "clave", "Nueva Agente", "301"}, secret, "2026-03-15",
                                  "Ab3$Ab3$Ab");
    ASSERT_TRUE(created);
    EXPECT_EQ(*created, NewAccountAnswer::Created);

    // What arrived, in the order and under the names the service reads.
    std::ifstream in(standin.dataDir() / "received" / "inserta_agente.jsonl");
    // The file has one JSON object per line, and keeping the last one picks the account just
    // created, whatever was recorded before it. With no file, the text stays empty and the parse
    // below throws, which fails the test.
    std::string line, last;
    while (std::getline(in, line))
        last = line;
    const Json params = Json::parse(last).at("params");
    EXPECT_EQ(params.at("username"), "nueva@torvela.test");
    // The fields carry the plain "clave", but what goes out under this name is the hash.
    EXPECT_EQ(params.at("password"), secret.hash);
    EXPECT_EQ(params.at("salt"), secret.salt);
    EXPECT_EQ(params.at("created_at"), "2026-03-15");
    EXPECT_EQ(params.at("nombre"), "Nueva Agente");
    EXPECT_EQ(params.at("celular"), "301");
    EXPECT_EQ(params.at("genPass"), "Ab3$Ab3$Ab");

    // Stopped only now, since the calls above need an answer. With nobody listening the call must
    // give an error, not one of the two answers.
    standin.stop();
    EXPECT_FALSE(sendNewAccount(client, {"otra@torvela.test", "clave", "Otra", "302"}, secret, "2026-03-15", "x"));
}

} // namespace
