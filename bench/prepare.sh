# bench/prepare.sh: sourced by the benchmark scripts. `prepare_benchmark BUILD_DIR TARGET...`
# installs what the headless desktop needs, configures BUILD_DIR with the benchmarks if it is not
# yet, and builds only TARGET... with QUILLNEST_JOBS jobs (default: every core).
prepare_benchmark() {
    local root build=$1
    shift
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    bash "$root/scripts/deps.sh" test
    if [[ ! -f $build/CMakeCache.txt ]]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$build" --target "$@" -j"${QUILLNEST_JOBS:-$(nproc)}" >/dev/null
}
