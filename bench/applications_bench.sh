#!/usr/bin/env bash
# bench/applications_bench.sh [BUILD_DIR]: captures a field and types a password into it, 10 times
# each, in the Qt target application, GTK 3 and GTK 4 windows, Chromium and a VTE terminal, in a
# headless desktop of its own, and prints a table: whether the capture worked and the median time
# from posting until the text was in the field. Run on request; CI does not run it.
#
# BUILD_DIR (default build/plain) is configured with the benchmarks if it is not yet; only the
# benchmark and the target application are built.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/plain}

source "$root/bench/prepare.sh"
prepare_benchmark "$build" applications_bench target_app

exec "$root/tests/harness/with-desktop.sh" -- "$build/bench/applications_bench"
