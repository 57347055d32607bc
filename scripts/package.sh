#!/usr/bin/env bash
# Builds the Debian package of Torvela with CPack from the default build and prints its path.
#   scripts/package.sh          then: sudo apt-get install ./build/package/torvela_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >&2
rm -f build/package/torvela_*.deb
cpack --config build/CPackConfig.cmake -B build/package >&2
deb="$(ls build/package/torvela_*.deb)"
echo "$PWD/$deb"
