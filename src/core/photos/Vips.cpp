/*
 * Initialises the image library a single time per process and remembers the outcome.
 */
#include "photos/Vips.h"

#include "util/Trace.h"

#include <vips/vips8>

#include <mutex>
#include <string>

namespace torvela {

bool ensureVips() {
    static std::once_flag once;
    static bool ok = false;
    // A failed start also completes the call_once, so it is never retried.
    std::call_once(once, [] {
        ok = VIPS_INIT("torvela") == 0;
        if (!ok) {
            trace(std::string("No se pudo iniciar la biblioteca de imágenes: ") + vips_error_buffer());
            vips_error_clear();
            return;
        }
        vips_cache_set_max(0);
    });
    return ok;
}

} // namespace torvela
