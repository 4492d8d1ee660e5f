#!/usr/bin/env bash
# scripts/run.sh: installs missing packages, builds build/release and starts Quillnest in the
# user's X session. Without a reachable X display it says in one line what it needs and exits
# non-zero.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh" run
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DQUILLNEST_TESTS=OFF \
    -DQUILLNEST_BENCH=OFF
cmake --build "$root/build/release" -j"$(nproc)" --target quillnest

if [[ -z ${DISPLAY:-} ]] || ! timeout 5 xdpyinfo >/dev/null 2>&1; then
    echo "run.sh: Quillnest needs an X11 desktop session, and no X display is reachable" \
        "(DISPLAY=${DISPLAY:-unset}); run it from an X11 session." >&2
    exit 1
fi
exec "$root/build/release/quillnest"
