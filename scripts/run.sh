#!/usr/bin/env bash
# scripts/run.sh [--demo]: builds build/release and starts Quillnest in the user's X session.
#
# Without a reachable X display (or with --demo) it shows the program working instead: it builds
# the program with its demo and runs one whole request in a throwaway headless desktop
# (scripts/demo.sh), with a stand-in fingerprint reader and demo entries; the user's own keyring,
# files and display are never touched. Installs missing packages first (scripts/deps.sh).
#
# QUILLNEST_JOBS: how many build jobs to run at once (default: every core).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/release
jobs=${QUILLNEST_JOBS:-$(nproc)}

demo=0
case ${1:-} in
--demo) demo=1 ;;
"") ;;
*)
    echo "usage: scripts/run.sh [--demo]" >&2
    exit 2
    ;;
esac

bash "$root/scripts/deps.sh" run
if ((!demo)) && { [[ -z ${DISPLAY:-} ]] || ! timeout 5 xdpyinfo >/dev/null 2>&1; }; then
    echo "run.sh: no X display is reachable (DISPLAY=${DISPLAY:-unset}), and Quillnest needs an" \
        "X11 session: showing it in a throwaway headless desktop instead (scripts/run.sh --demo)."
    demo=1
fi
((demo)) && bash "$root/scripts/deps.sh" demo

# With the tests' targets configured, so that the demo can be built in the same tree.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLNEST_TESTS=ON \
    -DQUILLNEST_BENCH=OFF >/dev/null
if ((demo)); then
    cmake --build "$build" -j"$jobs" --target quillnest quillnest_demo target_app
    exec bash "$root/scripts/demo.sh" --build-dir "$build"
fi
cmake --build "$build" -j"$jobs" --target quillnest
exec "$build/quillnest"
