#pragma once

#include "standin/ServiceData.h"

#include <cstdint>
#include <string>

namespace torvela::standin {

// Writes realistic Spanish Listing records as JSON text (ASCII, accents as escapes). Every record
// carries every key that the application reads plus the service's own bookkeeping keys. A record
// depends only on the seed, its group and its index in the group, so a larger inventory keeps the
// records of a smaller one.
class ListingGenerator {
public:
    ListingGenerator(std::uint64_t seed, const GroupSpec& group, const Addresses& at);

    // Appends record number `index` (from 0) of the group as one JSON object.
    void append(std::string& out, std::size_t index) const;
    // Appends the JSON array of records [0, count).
    void appendArray(std::string& out, std::size_t count) const;

    // The record's identity key (the same text `append` writes).
    std::string idMls(std::size_t index) const;

private:
    std::uint64_t m_seed;
    const GroupSpec& m_group;
    std::string m_photoPrefix; // absolute, or relative to link_images for group 9
};

} // namespace torvela::standin
