#!/usr/bin/env bash
# Starts the stand-in service on loopback and opens the desktop program against it.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
scripts/build.sh

share="${XDG_DATA_HOME:-$HOME/.local/share}/torvela"
data="${TORVELA_DEMO_DATA:-$share/standin}"
port="${TORVELA_DEMO_PORT:-8443}"
mkdir -p "$data"

# The stand-in's first line on stdout is a JSON object with its address, CA and demo account.
ready="$(mktemp)"
build/src/standin/torvela-standin serve --data "$data" --port "$port" >"$ready" &
standin=$!
trap 'kill $standin 2>/dev/null || true; rm -f "$ready"' EXIT
for _ in $(seq 600); do
    [ -s "$ready" ] && break
    kill -0 $standin 2>/dev/null || { echo "El servicio de prueba no pudo iniciar." >&2; exit 1; }
    sleep 0.1
done
field() { sed -n '1s/.*"'"$1"'":"\([^"]*\)".*/\1/p' "$ready"; }
base_url="$(field base_url)"
ca="$(field ca)"
[ -n "$base_url" ] || { echo "El servicio de prueba no respondió a tiempo." >&2; exit 1; }

export TORVELA_SERVICE_BASE_URL="$base_url"
export TORVELA_CA_BUNDLE="$ca"
# The publishing run goes to the stand-in's pages, which Chrome trusts through the pin in chrome_args.
export TORVELA_FACEBOOK_HOST="$(field facebook_host)"
chrome_args="$(field chrome_args)"
if [ "$(id -u)" -eq 0 ]; then chrome_args="$chrome_args --no-sandbox"; fi # Chromium's sandbox refuses root
export TORVELA_CHROME_ARGS="$chrome_args"
# Human-like pauses, shortened so that a demo run is watched in minutes rather than hours.
export TORVELA_PAUSE_SCALE="${TORVELA_PAUSE_SCALE:-0.2}"
if [ -z "${TORVELA_CHROME_BINARY:-}" ] && command -v chromium >/dev/null; then
    export TORVELA_CHROME_BINARY="$(command -v chromium)"
fi

if [ ! -x build/src/app/torvela ]; then
    echo "El servicio de prueba está en $base_url (CA: $ca). Ctrl+C para terminar."
    wait $standin
    exit 0
fi

# The demo keeps its local stores apart from an agent's own (setting db_folder).
export TORVELA_DB_FOLDER="${TORVELA_DB_FOLDER:-$share/demo/db}"
echo "Servicio de prueba: $base_url"
echo "Cuenta de demostración para ingresar: $(field demo_email) / $(field demo_password)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    xvfb-run -a "$root/build/src/app/torvela"
else
    "$root/build/src/app/torvela"
fi
