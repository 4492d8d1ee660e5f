#!/usr/bin/env bash
# bench/program_figures.sh [BUILD_DIR]: the real program's start time, resident memory over 100
# requests and shortcut-to-picker time (bench/program_figures.cpp), in a headless desktop of its
# own with stand-ins for logind and the fingerprint reader. Prints the medians and the memory
# figures. Run on request; CI does not run it.
#
# BUILD_DIR (default build/plain) is configured with the benchmarks if it is not yet; only what
# the figures need is built.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/plain}

source "$root/bench/prepare.sh"
prepare_benchmark "$build" program_figures quillnest target_app

exec "$root/tests/harness/with-desktop.sh" --system-bus -- "$build/bench/program_figures" \
    --benchmark_counters_tabular=true
