#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan + UBSan) and runs every target for SECONDS
# (default 60) each, one after the other on one core. Each target starts from the committed
# seeds in tests/fuzz/corpus/<target>/ and from what earlier runs found in tests/fuzz/work/<target>/
# (not committed); crash files go to tests/fuzz/crashes/. Prints the executions of each target.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      e.g. scripts/fuzz.sh 600, scripts/fuzz.sh 30 listing
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
    targets=(envelope sealed fernet listing jpeg records)
fi

cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j "${FUZZ_BUILD_JOBS:-2}" --target "${targets[@]/#/fuzz_}"

mkdir -p tests/fuzz/crashes
summary=()
status=0
for t in "${targets[@]}"; do
    work="tests/fuzz/work/$t"
    seeds="tests/fuzz/corpus/$t"
    mkdir -p "$work" "$seeds"
    log="tests/fuzz/work/$t.log"
    before=$(find tests/fuzz/crashes -name "$t-*" | wc -l)
    echo "fuzz: $t durante ${seconds} s (registro en $log)" >&2
    # New inputs go to the first folder only; the seeds are read, never written.
    if ! build-fuzz/tests/fuzz/fuzz_"$t" "$work" "$seeds" -max_total_time="$seconds" -max_len=65536 \
        -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="tests/fuzz/crashes/$t-" \
        >"$log" 2>&1; then
        status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    after=$(find tests/fuzz/crashes -name "$t-*" | wc -l)
    summary+=("$(printf '%-10s %6s s %12s ejecuciones %3d hallazgos' "$t" "$seconds" "${runs:-?}" $((after - before)))")
done
printf '%s\n' "${summary[@]}"
exit "$status"
