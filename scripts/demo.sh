#!/usr/bin/env bash
# Starts the stand-in service on loopback and opens the desktop program against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh

data="${TORVELA_DEMO_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/torvela/standin}"
port="${TORVELA_DEMO_PORT:-8443}"
mkdir -p "$data"
build/src/standin/torvela-standin serve --data "$data" --port "$port" &
standin=$!
trap 'kill $standin 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -f "$data/ca.pem" ] && curl -s --cacert "$data/ca.pem" -o /dev/null "https://127.0.0.1:$port/" && break
    sleep 0.2
done

export TORVELA_SERVICE_BASE_URL="https://127.0.0.1:$port/"
export TORVELA_CA_BUNDLE="$data/ca.pem"
export TORVELA_APP_FOLDER="${TORVELA_APP_FOLDER:-$PWD/build/app}"

if [ -x build/src/app/torvela ]; then
    mkdir -p "$TORVELA_APP_FOLDER"
    cp -r resources/images "$TORVELA_APP_FOLDER/" 2>/dev/null || true
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        xvfb-run -a build/src/app/torvela
    else
        build/src/app/torvela
    fi
else
    echo "El servicio de prueba está en https://127.0.0.1:$port/ (CA: $data/ca.pem). Ctrl+C para terminar."
    wait $standin
fi
