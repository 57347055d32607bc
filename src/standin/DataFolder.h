#pragma once

#include "util/Result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace torvela::standin {

// Where the stand-in keeps its files inside its data folder.
struct DataLayout {
    std::filesystem::path root;

    // Files served as they are, under the same relative path as their address.
    std::filesystem::path serviceDir() const { return root / "service"; }
    std::filesystem::path sealedInventory(long long group) const {
        return serviceDir() / "admin" / "data" / ("properties_" + std::to_string(group) + ".json");
    }
    std::filesystem::path fernetInventory(long long group) const {
        return serviceDir() / "admin" / "data" / "json" / ("grupo_" + std::to_string(group) + ".txt");
    }
    std::filesystem::path featureCatalogue() const { return serviceDir() / "admin" / "data" / "caracteristicas.json"; }
    std::filesystem::path featurePassphrase() const {
        return serviceDir() / "admin" / "data" / "phrase_caracteristicas.env";
    }
    std::filesystem::path departments() const { return serviceDir() / "division_politica_colombia.json"; }

    std::filesystem::path photos() const { return root / "photos"; }
    std::filesystem::path uploads() const { return root / "uploads"; } // what link_upload serves
    std::filesystem::path received() const { return root / "received"; }
    std::filesystem::path receivedProfileUpdates() const { return received() / "actualiza_usuario.jsonl"; }
    std::filesystem::path receivedNewAccounts() const { return received() / "inserta_agente.jsonl"; }
    std::filesystem::path marketplaceState() const { return received() / "marketplace_estado.json"; }

    std::filesystem::path tokens() const { return root / "tokens.json"; }
    std::filesystem::path inventory() const { return root / "inventory.json"; }
    std::filesystem::path manifest() const { return root / "manifest.json"; }
};

struct DataOptions {
    std::uint64_t seed = 1;
    std::size_t listings = 2000;
    std::string baseUrl = "https://127.0.0.1:8443/"; // absolute photo addresses point here
};

struct DataSummary {
    std::vector<std::pair<long long, std::size_t>> perGroup; // group id, listings
    std::size_t listings = 0;
    bool reused = false;               // the folder already held data for these options
    double seconds = 0;                // time spent generating
    std::uintmax_t inventoryBytes = 0; // size of the merged plaintext inventory
};

// Splits `total` listings over the groups by their shares, in the groups' order.
std::vector<std::pair<long long, std::size_t>> splitListings(std::size_t total);

// Writes every file of the stand-in into `dir` (certificates excepted): sealed and Fernet group
// inventories, feature catalogue and passphrase, departments, photos, agent pictures, tokens.json
// and inventory.json. When the folder already holds data made with the same options it is kept,
// unless `force`.
Result<DataSummary> prepareData(const std::filesystem::path& dir, const DataOptions& options, bool force = false);

} // namespace torvela::standin
