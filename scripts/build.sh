#!/usr/bin/env bash
# Installs the dependencies and builds the default preset. Shared by demo.sh and test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
