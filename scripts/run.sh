#!/usr/bin/env bash
# scripts/run.sh [ARGS...]: installs missing packages, builds build/release and starts Quillnest
# with ARGS.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh" run
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DQUILLNEST_TESTS=OFF \
    -DQUILLNEST_BENCH=OFF
cmake --build "$root/build/release" -j"$(nproc)" --target quillnest
exec "$root/build/release/quillnest" "$@"
