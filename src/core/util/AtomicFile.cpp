/*
 * Hands the whole write to the platform layer and returns its result unchanged.
 */
#include "util/AtomicFile.h"

#include "util/Platform.h"

namespace torvela {

Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view content) {
    return platform::replaceFileDurably(file, content);
}

} // namespace torvela
