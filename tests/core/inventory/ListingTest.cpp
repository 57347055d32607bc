/*
 * Holds the piecewise listing parser to the behaviour of nlohmann::json, and fixes how a record's
 * values are read, shared, changed and laid out as a row. For the parser, a text is parsed whole
 * by one helper and fed in pieces by another, whose records are turned back into JSON; a third
 * helper demands the same verdict and the same printed result. Fixed texts, seeded mutations and
 * nesting around the limit go through that comparison. The remaining tests build records from
 * small JSON texts and check them directly.
 */
#include "inventory/Listing.h"
#include "inventory/ListingParser.h"
#include "util/JsonDepth.h"

#include <gtest/gtest.h>

#include <random>

using namespace torvela;

namespace {

// What nlohmann::json makes of a text, when it is an array of objects (nested no deeper than
// the limit on outside JSON).
std::optional<Json> reference(std::string_view text) {
    Json doc = parseJsonBounded(text);
    // Malformed or too deep input arrives as a discarded value. Valid JSON of another shape, such
    // as {} or [1], is refused too, because the listing parser takes nothing but a list of
    // objects.
    if (doc.is_discarded() || !doc.is_array())
        return std::nullopt;
    for (const auto& e : doc)
        if (!e.is_object())
            return std::nullopt;
    return doc;
}

// Feeds the text in pieces, copied (feed) or parsed where they lie (feedPadded).
std::optional<Json> ours(std::string_view text, size_t pieceSize = 0, bool padded = false) {
    std::vector<Listing> out;
    ListingParser parser([&](Listing&& l) { out.push_back(std::move(l)); });
    // A piece size of 0 means one piece with the whole text. An empty text feeds nothing and goes
    // straight to finish().
    size_t step = pieceSize == 0 ? std::max<size_t>(text.size(), 1) : pieceSize;
    for (size_t i = 0; i < text.size(); i += step) {
        std::string_view piece = text.substr(i, step);
        if (padded) {
            // feedPadded needs kPadding readable bytes after the piece, while the view covers the
            // piece alone. The copy is gone after each turn, so the parser must not keep pointers
            // into it.
            std::string copy(piece);
            copy.append(ListingParser::kPadding, '\0');
            parser.feedPadded(std::string_view(copy.data(), piece.size()));
        } else {
            parser.feed(piece);
        }
    }
    // Records are handed over as soon as they are complete, so some may already be in the list
    // when a later error turns up; a failed finish() discards them all.
    if (!parser.finish())
        return std::nullopt;
    Json doc = Json::array();
    for (const auto& l : out)
        doc.push_back(l.toJson());
    return doc;
}

// Same acceptance and the same values, down to the kind of each number.
void expectSameAsReference(std::string_view text, size_t pieceSize = 0, bool padded = false) {
    auto want = reference(text);
    auto got = ours(text, pieceSize, padded);
    // An ASSERT leaves only this helper, not the test that called it, which is why the loops below
    // ask HasFailure().
    ASSERT_EQ(want.has_value(), got.has_value()) << "text: " << text;
    if (want) {
        // The printed texts are compared because nlohmann's == takes 1 and 1.0 as equal; dump()
        // tells them apart and shows the order of the members as well.
        EXPECT_EQ(want->dump(), got->dump()) << "text: " << text;
    }
}

} // namespace

TEST(ListingParser, AcceptsAndConvertsExactlyLikeNlohmann) {
    // The reference decides which of these are valid. At the edges, 18446744073709551615 is the
    // largest unsigned 64-bit number and stays an integer, while one more becomes a float; 1e-400
    // shrinks to zero and is accepted, but 1e400 is too large and is refused.
    const char* cases[] = {
        "[]",
        " \n[ ] \t",
        "\xEF\xBB\xBF[]",
        "[{}]",
        R"([{"a":1},{"b":"x"}])",
        // numbers: kinds, overflow to float, signed zero, exponents
        R"([{"i":-5,"u":5,"big":18446744073709551615,"over":18446744073709551616,"neg":-9223372036854775809}])",
        R"([{"z":-0,"f":1.5,"e":1e2,"E":-2.5E-3,"tiny":1e-400}])",
        // strings: escapes, surrogate pairs, raw UTF-8, the two empty forms
        R"([{"s":"a\"b\\c\/d\b\f\n\r\t","u":"\u00f3\u00D3","p":"\ud83d\ude00","empty":"","quotes":"\"\""}])",
        "[{\"raw\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}]",
        // nested values, nulls and booleans, member order
        R"([{"imagenes":["a","b"],"o":{"k":[1,{"x":null}]},"n":null,"t":true,"f":false}])",
        R"([{"z":1,"a":2,"m":3}])",
        // invalid
        "",
        "[",
        "[{]",
        "[{}",
        "[{},]",
        "[1]",
        "[[]]",
        "{}",
        "[{}] x",
        "[{\"a\":01}]",
        "[{\"a\":1.}]",
        "[{\"a\":.5}]",
        "[{\"a\":+1}]",
        "[{\"a\":1e}]",
        "[{\"a\":tru}]",
        "[{\"a\":nul}]",
        "[{\"a\":\"\\x\"}]",
        "[{\"a\":\"\\ud800\"}]",
        "[{\"a\":\"\\udc00\"}]",
        "[{\"a\":\"\\ud800\\u0041\"}]",
        "[{\"a\":\"x\ny\"}]",
        "[{\"a\":1e400}]",
        "[{\"a\":\"\xC3\"}]",
        "[{\"a\":\"\xED\xA0\x80\"}]",
        "[{\"a\":\"\xC0\xAF\"}]",
        "[{a:1}]",
        "[{\"a\" 1}]",
        "[{\"a\":1,}]",
        "[{\"a\":[1,]}]",
        "[{\"a\":{\"b\"}}]",
        "\xEF\xBB[]",
    };
    for (const char* text : cases)
        expectSameAsReference(text);
    // The length is given because the string holds a zero byte, where a plain C string would end.
    // It counts all 13 bytes, the zero included.
    expectSameAsReference(std::string_view("[{\"a\":\"x\0y\"}]", 13));
}

TEST(ListingParser, GivesTheSameRecordsWhateverThePieces) {
    std::string text = R"([{"id_mls":"A-1","Titulo":"Casa \u00e1 \ud83d\ude00","PrecioVenta":123456789,)"
                       R"("f":-1.25e-3,"imagenes":["https:\/\/x\/1.jpg",{"k":[true,false,null]}],"n":null},)"
                       R"( {"id_mls":2, "big":18446744073709551616 , "s":"\"\""} ])";
    auto whole = ours(text);
    ASSERT_TRUE(whole);
    for (bool padded : {false, true}) {
        // Pieces of one byte cut inside every escape, number and word, and the other sizes move
        // the cuts about.
        for (size_t piece = 1; piece <= 17; ++piece) {
            auto got = ours(text, piece, padded);
            ASSERT_TRUE(got) << "piece " << piece;
            EXPECT_EQ(got->dump(), whole->dump()) << "piece " << piece;
        }
    }
    // Records longer than the window that a cut record is finished in.
    std::string big = "[";
    // Each record is over 700,000 bytes, so pieces of 100,000 spread it over at least seven, while
    // one of 1,000,000 holds a whole record and part of the next. The lengths differ by one, so
    // mixed-up records would show.
    for (int i = 0; i < 3; ++i)
        big += std::string(i ? "," : "") + R"({"Description":")" + std::string(700000 + i, 'x') + R"(","n":)" +
               std::to_string(i) + "}";
    big += "]";
    for (size_t piece : {100000u, 333333u, 1000000u})
        EXPECT_EQ(ours(big, piece, true)->dump(), Json::parse(big).dump()) << piece;
    // The loops over the small text compare the parser only with itself; this ties its result to
    // the reference.
    EXPECT_EQ(whole->dump(), reference(text)->dump());
}

TEST(ListingParser, MutatedTextsAreJudgedLikeNlohmann) {
    const std::string seed =
        R"([{"id_mls":"12-3","grupo":"Nurva","PrecioVenta":"450000000","n":-0.5e+2,)"
        R"("t":true,"x":null,"imagenes":["a","b\/c"],"o":{"k":[1,2]},"s":"\u00e9\"q\ud83d\ude00"}])";
    // Mostly characters that mean something in JSON, so that an edit often lands near the border
    // between valid and invalid. The two bytes of é can be drawn singly, which gives broken UTF-8.
    const std::string alphabet = "[]{}\",:\\/-+.0123456789eEtrufalsn \n\xC3\xA9u";
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 4000; ++round) {
        std::string text = seed;
        int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            // At most three characters are erased from a much longer seed, so the size is never
            // zero here.
            size_t pos = rng() % text.size();
            switch (rng() % 3) {
            case 0:
                text[pos] = alphabet[rng() % alphabet.size()];
                break;
            case 1:
                text.erase(pos, 1);
                break;
            default:
                text.insert(pos, 1, alphabet[rng() % alphabet.size()]);
                break;
            }
        }
        expectSameAsReference(text, 1 + rng() % 40, round % 2 == 1);
        // Stops at the first difference instead of printing one for each of the rounds left.
        if (HasFailure())
            return;
    }
}

// The list and the record count as two levels: a field may nest 254 more, and both parsers
// draw the line at the same place, whatever the pieces.
TEST(ListingParser, RefusesNestingPastTheLimitLikeTheBoundedParser) {
    for (size_t depth : {kMaxJsonDepth, kMaxJsonDepth + 1}) {
        // The list and the record take two levels, so with the limit of 256 the field nests 254
        // deep and is accepted; at 257 it nests 255 deep and is refused.
        const size_t inner = depth - 2;
        for (const std::string& open : {std::string("["), std::string("{\"k\":")}) {
            std::string nested;
            for (size_t i = 0; i < inner; ++i)
                nested += open;
            nested += "1";
            for (size_t i = 0; i < inner; ++i)
                nested += open == "[" ? "]" : "}";
            // The first record is shallow and complete before the deep one begins, yet the text
            // must be refused as a whole.
            const std::string text = R"([{"id_mls":"1"},{"x":)" + nested + "}]";
            // The reference is checked by itself as well, since two parsers that agreed on a wrong
            // depth would pass the comparison.
            EXPECT_EQ(reference(text).has_value(), depth <= kMaxJsonDepth) << depth << open;
            // The depth count has to carry over from one piece to the next, so the text is also
            // fed in cuts of 7 and 300 bytes.
            for (size_t piece : {size_t(0), size_t(7), size_t(300)})
                for (bool padded : {false, true}) {
                    expectSameAsReference(text, piece, padded);
                    if (HasFailure())
                        return;
                }
        }
    }
    // An empty container too deep counts as a level.
    const std::string emptyTooDeep =
        "[{\"x\":" + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']') + "}]";
    // The field's 255 brackets plus the list and the record make 257 levels, one too many, though
    // the innermost array holds nothing.
    EXPECT_FALSE(ours(emptyTooDeep).has_value());
    EXPECT_FALSE(reference(emptyTooDeep).has_value());
}

TEST(Listing, KeepsJsonKindsAndReadsValuesAsConsumersDo) {
    auto l = Listing::fromJson(Json::parse(R"({"id_mls":"7-1","n":12,"t":"12","f":85.0,"g":2.5,"z":null,)"
                                           R"("e":"","q":"\"\"","b":true,"neg":" -4 ","img":["x"]})"));
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->at("n").is_number_integer());
    EXPECT_TRUE(l->at("t").is_string());
    EXPECT_TRUE(l->at("z").is_null());
    // A null field and an absent one both read as null through at(); has() and find() are what
    // tell them apart.
    EXPECT_TRUE(l->has("z"));
    EXPECT_FALSE(l->has("absent"));
    EXPECT_EQ(l->find("absent"), nullptr);
    EXPECT_TRUE(l->at("absent").is_null());
    EXPECT_EQ(l->text("e"), "");
    EXPECT_EQ(l->text("q"), "\"\"");
    EXPECT_EQ(l->text("n"), ""); // not a text
    EXPECT_EQ(l->mlsId(), "7-1");

    struct Case {
        const char* key;
        std::optional<long long> whole;
        const char* display;
    };
    // A float counts as whole when it has no fraction, so 85.0 gives 85 but is still displayed as
    // "85.0". The text " -4 " is trimmed to be read as a number and displayed with its spaces.
    // Null and absent both display as "None".
    for (const Case& c :
         {Case{"n", 12, "12"}, Case{"t", 12, "12"}, Case{"f", 85, "85.0"}, Case{"g", {}, "2.5"}, Case{"z", {}, "None"},
          Case{"e", {}, ""}, Case{"b", {}, "True"}, Case{"neg", -4, " -4 "}, Case{"absent", {}, "None"}}) {
        EXPECT_EQ(l->wholeNumber(c.key), c.whole) << c.key;
        EXPECT_EQ(l->display(c.key), c.display) << c.key;
    }
    EXPECT_EQ(l->at("img"), Json::array({"x"}));
    // Looking up absent fields has added nothing, and the members keep their order.
    EXPECT_EQ(l->toJson().dump(), R"({"id_mls":"7-1","n":12,"t":"12","f":85.0,"g":2.5,"z":null,"e":"","q":"\"\"",)"
                                  R"("b":true,"neg":" -4 ","img":["x"]})");
}

TEST(Listing, WholeTextParsingRejectsWhatIsNotAWholeNumber) {
    // The last text has twenty digits, more than a long long holds, and is refused rather than cut
    // down or wrapped round.
    for (const char* bad :
         {"", " ", "1.5", "1,000", "750 COP", "$0.00", "+-5", "--5", "+", "0x10", "99999999999999999999"})
        EXPECT_FALSE(parseWholeText(bad)) << bad;
    EXPECT_EQ(parseWholeText("+5"), 5);
    // Blanks around the number are ignored, and leading zeros don't make it octal, which would
    // give -10.
    EXPECT_EQ(parseWholeText("\t-0012\n"), -12);
}

TEST(Listing, CopiesShareTheRecordAndSetChangesOnlyItsOwnCopy) {
    auto a = Listing::fromJson(Json{{"id_mls", "1"}, {"PrecioVenta", 100}});
    ASSERT_TRUE(a);
    Listing b = *a;
    // The address is taken before the copy is changed, to show that set() leaves the record shared
    // with the original where it was.
    const Json* before = a->find("PrecioVenta");
    b.set("PrecioVenta", "200");
    // Setting null adds a member with the value null; it doesn't remove one.
    b.set("nuevo", nullptr);
    EXPECT_EQ(a->at("PrecioVenta"), 100);
    EXPECT_EQ(before, a->find("PrecioVenta")); // references into an unchanged record stay valid
    EXPECT_EQ(b.at("PrecioVenta"), "200");
    // A changed field keeps its place and a new one goes to the end.
    EXPECT_EQ(b.toJson().dump(), R"({"id_mls":"1","PrecioVenta":"200","nuevo":null})");
}

TEST(Listing, DuplicateKeysKeepTheFirstPositionAndTheLastValue) {
    auto parsed = Listing::parseArray(R"([{"a":1,"b":2,"a":"tres"}])");
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 1u);
    // Here "a" stays ahead of "b" but carries the value "tres", as in nlohmann's own result.
    EXPECT_EQ((*parsed)[0].toJson().dump(), Json::parse(R"({"a":1,"b":2,"a":"tres"})").dump());
    EXPECT_EQ((*parsed)[0].at("a"), "tres");
}

TEST(ListingRow, TakesTheTenFieldsUnchangedAndComparesAllOfThem) {
    auto l = Listing::fromJson(Json::parse(R"({"Property_Url":"u","id_mls":"5","grupo":"Nurva","Titulo":"Á",)"
                                           R"("subcategoria":"Casa","TypeTransaction":"Venta","PrecioVenta":"10",)"
                                           R"("PrecioAlquiler":0,"departamento":"D","otro":1})"));
    ASSERT_TRUE(l);
    ListingRow row = ListingRow::fromListing(*l);
    // The row has its own order whatever the record's: Property_Url moves from first to last, the
    // field the record lacks is null, and "otro" is left out.
    EXPECT_EQ(row.toJson().dump(), R"(["5","Nurva","Á","Casa","Venta","10",0,"D",null,"u"])");
    ListingRow other = row;
    EXPECT_EQ(row, other);
    other[5] = 10; // a number is not the text "10"
    EXPECT_NE(row, other);
}
