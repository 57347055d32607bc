#!/usr/bin/env bash
# Redraws the application's images into resources/images, and the desktop icon into resources/icons,
# with the generator beside this script.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
cd "$root"
[ -f build/build.ninja ] || cmake --preset default
cmake --build build --target torvela-make-images
QT_QPA_PLATFORM=offscreen build/src/app/torvela-make-images resources/images resources/icons
