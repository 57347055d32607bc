#!/usr/bin/env bash
# Installs every Debian package the project builds, runs and tests with. Idempotent:
# packages already present are skipped, so a second run costs one dpkg query.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config git ca-certificates
    qt6-base-dev libqt6svg6 libgl-dev libxkbcommon-dev qt6-translations-l10n
    libcurl4-openssl-dev libssl-dev libsqlite3-dev nlohmann-json3-dev
    libvips-dev libjpeg62-turbo-dev libcrypt-dev qtkeychain-qt6-dev libcpp-httplib-dev
    chromium chromium-driver pure-ftpd
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    xvfb xauth fonts-dejavu-core fonts-liberation fonts-urw-base35
    lintian xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}" >&2
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
echo "setup: all packages present" >&2
