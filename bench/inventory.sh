#!/usr/bin/env bash
# Inventory benchmark: for each size, generates sealed group files (once, kept in DATA), then
# runs the load RUNS times in fresh processes and the searches once (each a median of 21).
# Prints the median load time and peak memory per size.
#   bench/inventory.sh [BUILD_DIR] [DATA_DIR] [SIZES...]
set -euo pipefail
BUILD=${1:-build}
DATA=${2:-/tmp/torvela-bench}
shift $(( $# > 2 ? 2 : $# )) || true
SIZES=("${@:-10000 100000 300000}")
RUNS=${RUNS:-5}
BENCH="$BUILD/bench/inventory_bench"

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for n in ${SIZES[@]}; do
    dir="$DATA/$n"
    if [ ! -f "$dir/tokens.json" ] || [ ! -f "$dir.plaintext" ]; then
        mkdir -p "$dir"
        "$BENCH" generate --listings "$n" --out "$dir" > "$dir.plaintext"
    fi
    plain=$(sed -n 's/.*plaintext_bytes=\([0-9]*\).*/\1/p' "$dir.plaintext")
    loads=()
    for _ in $(seq "$RUNS"); do loads+=("$("$BENCH" load "$dir")"); done
    secs=$(printf '%s\n' "${loads[@]}" | sed -n 's/.*load_seconds=\([0-9.e-]*\).*/\1/p' | median)
    rss=$(printf '%s\n' "${loads[@]}" | sed -n 's/.*peak_rss_mb=\([0-9.]*\).*/\1/p' | median)
    searches=$("$BENCH" search "$dir" --repeat 21 | tr '\n' ' ')
    echo "listings=$n plaintext_mb=$(awk "BEGIN{printf \"%.0f\", $plain/1048576}") load_s_median=$secs peak_rss_mb_median=$rss rss_per_plaintext=$(awk "BEGIN{printf \"%.2f\", $rss*1048576/$plain}") $searches"
done
