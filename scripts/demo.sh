#!/usr/bin/env bash
# Starts the stand-in service on loopback and opens the desktop program against it: the same demo as
# the installed package's `torvela-standin demo`, run from the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh

# The stand-in's data and CA in the user's data folder; the desktop program gets the stand-in's
# settings, pauses at a fifth, Chromium and the demo's own stores (setting db_folder), each unless
# the environment already sets it. Without a built torvela the stand-in alone serves.
share="${XDG_DATA_HOME:-$HOME/.local/share}/torvela"
exec build/src/standin/torvela-standin demo --data "${TORVELA_DEMO_DATA:-$share/standin}" \
    --port "${TORVELA_DEMO_PORT:-8443}"
