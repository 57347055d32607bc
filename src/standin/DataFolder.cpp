/*
 * Fills the data folder: prepareData splits the listings over the groups, makes or copies the
 * pictures, then either keeps what is there or generates everything again. The choice rests on the
 * manifest, which records the options a folder was made with. It is removed before generation
 * starts and written after every other file, so an interrupted run leaves none and the next run
 * starts over. Within a run each group's text is built once in memory and used three times:
 * sealed, Fernet-encrypted on a second thread, and appended to the merged inventory.
 */
#include "standin/DataFolder.h"

#include "service/Wrappings.h"
#include "standin/ListingGenerator.h"
#include "standin/Photos.h"
#include "standin/Rng.h"
#include "standin/ServiceData.h"

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace torvela::standin {
namespace {

namespace fs = std::filesystem;

// Part of the manifest, so raising it makes sameData turn down existing folders and they are
// generated again. The shared picture cache does not depend on it; that one has its own number in
// its folder name.
constexpr int kLayoutVersion = 1;
// Fernet tokens carry a fixed creation time (2021-01-01): their age plays no part.
constexpr std::uint64_t kFernetTimestamp = 1609459200;

Error writeError(const fs::path& file) {
    return makeError("io", "No se pudo escribir " + file.string());
}

// Writes through a temporary file and a rename, so that a file is either whole or absent.
Result<void> writeFile(const fs::path& file, std::string_view bytes) {
    // The error is not looked at here: without the folder the stream cannot open, and the check
    // after the write reports that.
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const fs::path tmp = file.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A stream that failed stays failed, so this one test covers the open, the write and the
        // flush.
        if (!out.flush())
            return writeError(file);
    }
    // The inner block has closed the stream by now, so the rename moves a complete file over any
    // earlier one.
    fs::rename(tmp, file, ec);
    if (ec)
        return writeError(file);
    return {};
}

// A missing or unreadable file gives an empty string. sameData relies on this: empty text does not
// parse, so it counts as no manifest.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Holds everything the generated files depend on. The group sizes are included besides the total,
// so a change in the groups' shares also makes an old folder differ.
Json manifestFor(const DataOptions& o, const std::vector<std::pair<long long, std::size_t>>& perGroup) {
    Json m = Json::object();
    m["version"] = kLayoutVersion;
    m["seed"] = o.seed;
    m["listings"] = o.listings;
    m["base_url"] = o.baseUrl;
    Json groups = Json::object();
    for (const auto& [id, n] : perGroup)
        groups[std::to_string(id)] = n;
    m["groups"] = std::move(groups);
    return m;
}

// The manifest must equal the wanted one in full, so another seed, count, address or split means a
// new run. The files tested after it are only looked up, not read.
bool sameData(const DataLayout& layout, const Json& wanted) {
    std::error_code ec;
    if (!fs::exists(layout.manifest(), ec))
        return false;
    Json have = Json::parse(readFile(layout.manifest()), nullptr, false);
    if (have.is_discarded() || have != wanted)
        return false;
    for (const auto& g : groupSpecs())
        if (!fs::exists(layout.sealedInventory(g.id), ec) || !fs::exists(layout.fernetInventory(g.id), ec))
            return false;
    return fs::exists(layout.inventory(), ec) && fs::exists(layout.tokens(), ec) &&
           fs::exists(layout.featureCatalogue(), ec);
}

// Photos and agent pictures are the same for every data folder. They are made once per user in a
// private folder under the temporary folder and copied from there, which keeps a fresh start fast.
// An empty path: no usable cache (the folder belongs to someone else), make them in place.
fs::path mediaCache() {
    std::error_code ec;
    const fs::path top = fs::temp_directory_path(ec) / ("torvela-standin-" + std::to_string(::getuid()));
    if (ec)
        return {};
    // A failure here needs no check of its own, because the lstat below finds no usable folder
    // then.
    fs::create_directories(top, ec);
    struct stat st {};
    // lstat looks at the entry itself: a symbolic link is refused even when it leads to a folder,
    // and so is a folder of another user.
    if (::lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    ::chmod(top.c_str(), 0700);
    return top / "media-v1";
}

// A file is judged by name alone: one already in `to` is kept even if its content differs from the
// one in `from`.
Result<void> copyMissing(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        // Names with .tmp are copies still being written, perhaps by another run that shares the
        // cache.
        if (!entry.is_regular_file(ec) || entry.path().filename().string().find(".tmp") != std::string::npos)
            continue;
        const fs::path target = to / entry.path().filename();
        if (fs::exists(target, ec))
            continue;
        const fs::path tmp = target.string() + ".tmp";
        fs::copy_file(entry.path(), tmp, fs::copy_options::overwrite_existing, ec);
        if (!ec)
            fs::rename(tmp, target, ec);
        // The rename runs only after a good copy, so this test covers both steps.
        if (ec)
            return writeError(target);
    }
    return {};
}

// With a cache the pictures are made there and then copied into the data folder. Without one they
// are made directly in the data folder, and source and target would be the same, so the copy is
// skipped.
Result<void> ensureMedia(const DataLayout& layout) {
    const fs::path cache = mediaCache();
    const fs::path photos = cache.empty() ? layout.photos() : cache / "photos";
    const fs::path pictures = cache.empty() ? layout.uploads() : cache / "uploads";
    if (auto r = ensurePhotos(photos); !r)
        return r;
    // Counts on across groups instead of restarting: if the first group has two agents they get 1
    // and 2, and the next group's first agent gets 3. Reordering the groups or their agents
    // changes who gets which number.
    int hue = 0;
    for (const auto& g : groupSpecs())
        for (long long agent : g.agentIds)
            if (auto r = ensurePicture(pictures / ("avatar_" + std::to_string(agent) + ".jpg"), ++hue); !r)
                return r;
    if (cache.empty())
        return {};
    if (auto r = copyMissing(photos, layout.photos()); !r)
        return r;
    return copyMissing(pictures, layout.uploads());
}

} // namespace

// Each share is a percentage, rounded down, and the remainder is handed out one by one from the
// first group on. With shares of 50, 30 and 20, a total of 7 gives 3, 2 and 1, and the one left
// over makes it 4, 2 and 1. The counts add up to `total` as long as the shares do not exceed 100
// together.
std::vector<std::pair<long long, std::size_t>> splitListings(std::size_t total) {
    std::vector<std::pair<long long, std::size_t>> out;
    std::size_t given = 0;
    for (const auto& g : groupSpecs()) {
        const std::size_t n = total * static_cast<std::size_t>(g.share) / 100;
        out.emplace_back(g.id, n);
        given += n;
    }
    for (std::size_t k = 0; given < total; ++k, ++given)
        ++out[k % out.size()].second;
    return out;
}

Result<DataSummary> prepareData(const fs::path& dir, const DataOptions& options, bool force) {
    const auto started = std::chrono::steady_clock::now();
    const DataLayout layout{dir};
    DataSummary summary;
    summary.perGroup = splitListings(options.listings);
    summary.listings = options.listings;
    const Json manifest = manifestFor(options, summary.perGroup);

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return makeError("io", "No se pudo crear la carpeta de datos " + dir.string());

    // Comes before the reuse test, so a folder that is kept also gets back pictures it lacks but
    // the cache holds.
    if (auto r = ensureMedia(layout); !r)
        return r.error();
    fs::create_directories(layout.received(), ec);

    if (!force && sameData(layout, manifest)) {
        summary.reused = true;
        summary.inventoryBytes = fs::file_size(layout.inventory(), ec);
        return summary;
    }
    // From here until the end the folder counts as unfinished.
    fs::remove(layout.manifest(), ec);

    const Addresses at{options.baseUrl};
    // Takes the options' seed, and the order of the draws decides which file gets which bytes: two
    // per group, then one for the feature catalogue.
    Rng ivs(options.seed, 42);

    // The merged plaintext inventory is streamed group after group, so that only one group's
    // records are in memory at a time.
    const fs::path inventoryTmp = layout.inventory().string() + ".tmp";
    std::ofstream merged(inventoryTmp, std::ios::binary | std::ios::trunc);
    if (!merged)
        return writeError(layout.inventory());
    merged << '[';
    bool firstInMerged = true;
    std::string text;
    for (const auto& [groupId, count] : summary.perGroup) {
        const GroupSpec& group = *findGroup(groupId);
        const ListingGenerator generator(options.seed, group, at);
        text.clear();
        // Only a size hint to avoid repeated growth; the text may become longer.
        text.reserve(count * 5600 + 2);
        generator.appendArray(text, count);
        if (count > 0) {
            if (!firstInMerged)
                merged << ',';
            // Drops the group's own brackets so that the arrays join into one: "[1,2]", "[]" and
            // "[3]" become "[1,2,3]". An empty group is passed over, as it would leave a stray
            // comma.
            merged.write(text.data() + 1, static_cast<std::streamsize>(text.size() - 2));
            firstInMerged = false;
        }
        // The Fernet copy is made beside the sealed one: the two are independent.
        const std::string sealIv = ivs.bytes(16);
        // Both are drawn before the task starts, so the generator is used by one thread and in a
        // fixed order.
        const std::string fernetIv = ivs.bytes(16);
        // The task reads `text` and `fernetIv` by reference, so neither may change before
        // fernet.get() below. The group's id is copied in under its own name.
        auto fernet = std::async(std::launch::async, [&, groupId = group.id]() -> Result<void> {
            auto token = fernetEncrypt(text, groupFernetKey(options.seed, groupId), kFernetTimestamp, fernetIv);
            if (!token)
                return token.error();
            return writeFile(layout.fernetInventory(groupId), *token);
        });
        auto sealed = sealDataFile(text, groupToken(options.seed, group.id), sealIv);
        Result<void> written =
            sealed ? writeFile(layout.sealedInventory(group.id), *sealed) : Result<void>(sealed.error());
        // Lets go of the sealed text before waiting for the other copy, to hold less memory
        // meanwhile.
        sealed = std::string();
        // Waits before either error is examined, so the task is done with `text` on every way out.
        // If both writes failed, the sealed one's error is returned.
        Result<void> fernetWritten = fernet.get();
        if (!written)
            return written.error();
        if (!fernetWritten)
            return fernetWritten.error();
    }
    merged << ']';
    // Also reports a write that failed in an earlier group, since the stream keeps its failed
    // state.
    if (!merged.flush())
        return writeError(layout.inventory());
    merged.close();
    fs::rename(inventoryTmp, layout.inventory(), ec);
    if (ec)
        return writeError(layout.inventory());
    text = std::string();

    const std::string phrase = featurePassphrase(options.seed);
    auto catalogue = sealDataFile(featureCatalogue().dump(-1, ' ', true), phrase, ivs.bytes(16));
    if (!catalogue)
        return catalogue.error();
    for (const auto& [file, bytes] : std::vector<std::pair<fs::path, std::string>>{
             {layout.featureCatalogue(), *catalogue},
             {layout.featurePassphrase(), phrase}, // the digits and nothing else, no final line break
             {layout.departments(), departmentCatalogue().dump()},
             {layout.tokens(), tokenList(options.seed).dump(2) + "\n"},
         })
        if (auto r = writeFile(file, bytes); !r)
            return r.error();
    if (auto r = writeFile(layout.manifest(), manifest.dump(2) + "\n"); !r)
        return r.error();

    summary.inventoryBytes = fs::file_size(layout.inventory(), ec);
    // The clock started before the pictures, so their making or copying is counted too.
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return summary;
}

} // namespace torvela::standin
