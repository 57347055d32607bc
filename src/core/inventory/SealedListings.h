#pragma once

#include "inventory/Listing.h"
#include "sealed/SealedSource.h"
#include "util/Result.h"

#include <string_view>

namespace torvela {

// Receives the records of a group in file order. reset() forgets what this group has delivered
// so far: the unsealing starts over on the slower exact path (unusual file layouts).
class ListingSink {
public:
    virtual ~ListingSink() = default;
    virtual void add(Listing&& listing) = 0;
    virtual void reset() = 0;
};

// Unseals a group inventory file and parses its records into `sink`, streaming: neither the file,
// its plaintext nor a JSON tree is held whole, and unsealing (one thread) overlaps parsing (another)
// and the sink (the calling thread). The outcome is exactly that of unsealDataFile followed by
// parsing the text as a JSON array of objects: code "decrypt" for every failure of unsealDataFile
// (checked over the whole file, also when the JSON fails earlier), code "json" when the text is not
// an array of objects.
Result<void> unsealListings(SealedSource& source, std::string_view passphrase, ListingSink& sink);

} // namespace torvela
