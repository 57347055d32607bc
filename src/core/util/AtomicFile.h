#pragma once

#include "util/Result.h"

#include <filesystem>
#include <string_view>

namespace torvela {

// Writes `content` as the whole of `file` so that a crash at any moment leaves either the old file
// or the new one: a temporary file beside it (owner-only), written, flushed to the disk and closed,
// renamed over `file`, the folder flushed. Every file the program may need after a crash is written
// so. Code "write", with a Spanish message naming the file and the system's reason.
[[nodiscard]] Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view content);

} // namespace torvela
