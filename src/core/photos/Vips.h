#pragma once

namespace torvela {

// Starts libvips once for the whole process (thread-safe; later calls only report the outcome).
// The operation cache is switched off: photos are read from memory and rewritten under the same
// names, so a cached result could stand for a different file.
bool ensureVips();

} // namespace torvela
