#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS]: builds the fuzz targets of the two file decoders in build/fuzz
# (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for SECONDS
# (default 300) on a corpus that starts from the project's own files: tests/fixtures and
# fuzz/seeds. What a run adds to the corpus stays in build/fuzz/corpus-NAME for the next run; an
# input that fails is written to build/fuzz/finding-NAME-*. Exits non-zero if any target found
# something. Run on request, like the benchmarks; the test command never runs it.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd) || exit 1
cd "$root" || exit 1
seconds=${1:-300}
jobs=${QUILLNEST_JOBS:-$(nproc)}
build=build/fuzz

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DQUILLNEST_FUZZ=ON -DQUILLNEST_TESTS=OFF -DQUILLNEST_BENCH=OFF >"$build.log" 2>&1 &&
    cmake --build "$build" -j"$jobs" --target entries_fuzz defaults_fuzz >>"$build.log" 2>&1 || {
    echo "fuzz.sh: the build failed; see $build.log" >&2
    exit 1
}

status=0
run() { # run NAME SEED_FOLDERS...: one target for $seconds seconds
    local name=$1
    shift
    mkdir -p "$build/corpus-$name"
    echo "==== $name: $seconds s ===="
    "$build/fuzz/${name}_fuzz" "$build/corpus-$name" "$@" -dict=fuzz/json.dict \
        -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/finding-$name-" 2>&1 |
        grep -E '^(#[0-9]+ +DONE|stat::|==[0-9]+==|SUMMARY|artifact_prefix|Test unit written|INFO: Seed)' ||
        true
    ((${PIPESTATUS[0]} == 0)) || status=1
    echo "corpus: $(find "$build/corpus-$name" -type f | wc -l) inputs;" \
        "findings: $(find "$build" -maxdepth 1 -name "finding-$name-*" | wc -l)"
}
run entries tests/fixtures fuzz/seeds/entries
run defaults fuzz/seeds/defaults
exit $status
