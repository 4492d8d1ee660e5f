#!/usr/bin/env bash
# bench/typing_bench.sh [BUILD_DIR]: measures how long typing a 64-character password takes until
# the target field holds all of it, with InputInjector over XTest and with `xdotool type`, 20
# runs each, in a headless desktop of its own. Prints each tool's median and correct-run count
# and the ratio. Run on request; CI does not run it.
#
# BUILD_DIR (default build/plain) is configured with the benchmarks if it is not yet; only the
# benchmark and the target application are built.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/plain}

source "$root/bench/prepare.sh"
prepare_benchmark "$build" typing_bench target_app

export QUILLNEST_TEST_APPS_DIR=$build/tests
exec "$root/tests/harness/with-desktop.sh" -- "$build/bench/typing_bench" \
    --benchmark_counters_tabular=true
