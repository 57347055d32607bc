/*
 * Parses arbitrary bytes as a listing array and, if that succeeds, runs each listing through its
 * conversions, whose results are dropped because only crashes matter.
 */
#include "inventory/Listing.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto listings = torvela::Listing::parseArray(std::string_view(reinterpret_cast<const char*>(data), size));
    if (listings) {
        for (const auto& l : *listings) {
            (void)l.toJson();
            (void)l.wholeNumber("PrecioVenta");
            (void)l.display("AreaPrivada");
            (void)torvela::ListingRow::fromListing(l);
        }
    }
    return 0;
}
