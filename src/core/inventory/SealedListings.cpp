/*
 * Unseals one group file and parses it into the sink as a pipeline: PlaintextStream yields
 * plaintext pieces, a parser thread turns them into batches of listings, and the calling thread
 * passes these to the sink. When the stream reports a layout it cannot follow, the sink is reset
 * and the file is processed again as a whole.
 */
#include "inventory/SealedListings.h"

#include "inventory/ListingParser.h"
#include "sealed/HandOver.h"
#include "sealed/PlaintextStream.h"
#include "service/Wrappings.h"
#include "util/Hex.h"
#include "util/Platform.h"

#include <thread>
#include <vector>

namespace torvela {
namespace {

static_assert(ListingParser::kPadding <= PlaintextStream::kPadding, "the parser reads the pieces where they lie");

// The exact path: the whole file through unsealDataFile, then the parser.
Result<void> unsealWhole(SealedSource& source, std::string_view passphrase, ListingSink& sink) {
    auto body = source.readAll();
    if (!body)
        return body.error();
    auto text = unsealDataFile(*body, passphrase);
    if (!text)
        return text.error();
    // Frees the sealed text before parsing, so it does not sit in memory beside the plaintext and
    // the records.
    body->clear();
    body->shrink_to_fit();
    ListingParser parser([&](Listing&& l) { sink.add(std::move(l)); });
    parser.feed(*text);
    return parser.finish();
}

} // namespace

Result<void> unsealListings(SealedSource& source, std::string_view passphrase, ListingSink& sink) {
    auto key = keyFromHex(passphrase);
    if (!key)
        return key.error();

    // Three stages on their own threads: unsealing, parsing, and the sink on the calling thread.
    PlaintextStream plaintext(source, std::move(key).value());
    HandOver<std::vector<Listing>> batches(8);
    Result<void> parsed;
    std::thread parserThread([&] {
        platform::nameThisThread("parse");
        constexpr std::size_t kBatch = 256;
        std::vector<Listing> batch;
        batch.reserve(kBatch);
        ListingParser parser([&](Listing&& l) {
            batch.push_back(std::move(l));
            // Batches keep locking rare: 600 records travel as 256, 256 and a final 88.
            if (batch.size() == kBatch) {
                batches.push(std::move(batch));
                batch = {};
                batch.reserve(kBatch);
            }
        });
        while (auto piece = plaintext.next()) {
            // After a parse error the pieces are still drained, because the unsealing has to reach
            // its own verdict over the whole file.
            if (!parser.failed())
                parser.feedPadded(piece->view());
            plaintext.recycle(std::move(*piece));
        }
        parsed = parser.finish();
        if (!batch.empty())
            batches.push(std::move(batch));
        batches.end();
    });

    while (auto batch = batches.pop())
        for (auto& l : *batch)
            sink.add(std::move(l));
    parserThread.join();

    // The unsealing outcome is examined before the parser's, so a decryption error outranks a JSON
    // error caused by the same bad text.
    switch (plaintext.finish()) {
    case PlaintextStream::Outcome::Failed:
        return plaintext.error();
    case PlaintextStream::Outcome::Fallback: {
        sink.reset();
        return unsealWhole(source, passphrase, sink);
    }
    case PlaintextStream::Outcome::Ok:
        break;
    }
    return parsed;
}

} // namespace torvela
