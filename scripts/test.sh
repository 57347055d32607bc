#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (core, stand-in, GUI offscreen, end to end).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --preset default -j "$(nproc)" "$@"
