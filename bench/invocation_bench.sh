#!/usr/bin/env bash
# bench/invocation_bench.sh [BUILD_DIR]: two figures of one password request, 20 runs each, in a
# headless desktop of its own with the fake fprintd: from begin() with a reusable approval to the
# picker on screen, and from the selection key press to the last character of a 20-character
# password in the target field. Prints each median. Run on request; CI does not run it.
#
# BUILD_DIR (default build/plain) is configured with the benchmarks if it is not yet; only the
# benchmark and the target application are built.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/plain}

source "$root/bench/prepare.sh"
prepare_benchmark "$build" invocation_bench target_app

export QUILLNEST_TEST_APPS_DIR=$build/tests
export QUILLNEST_SOURCE_DIR=$root
exec "$root/tests/harness/with-desktop.sh" --system-bus -- "$build/bench/invocation_bench" \
    --benchmark_counters_tabular=true
