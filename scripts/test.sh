#!/usr/bin/env bash
# scripts/test.sh: builds Quillnest and runs every test, on a fresh Debian 12 machine too.
#
# Installs missing packages, builds two trees side by side (build/plain: RelWithDebInfo, with the
# benchmarks, which are built but not run; build/asan: AddressSanitizer and
# UndefinedBehaviorSanitizer), checks the formatting and the direction of every include, and runs
# ctest on both trees. Exits non-zero
# if anything failed; the last line printed is a ctest summary line.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd) || exit 1
cd "$root" || exit 1
# QUILLNEST_JOBS: how many build and test jobs to run at once (default: every core).
jobs=${QUILLNEST_JOBS:-$(nproc)}

bash scripts/deps.sh test || {
    echo "test.sh: could not install the packages the tests need" >&2
    exit 1
}

mkdir -p build

asan_env=(
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    # One-time allocations of system libraries only; never of our own code.
    "LSAN_OPTIONS=suppressions=$root/tests/harness/lsan.supp:print_suppressions=0"
)

# build_tree NAME CMAKE_ARGS...: configures and builds build/NAME, its output in build/NAME.log
build_tree() {
    local name=$1
    shift
    {
        cmake -S . -B "build/$name" "$@" && cmake --build "build/$name" -j"$jobs"
    } >"build/$name.log" 2>&1
}

show_build_failure() { # show_build_failure NAME
    local log=build/$1.log
    echo "==== build/$1 failed; first errors, then the end of $log ===="
    grep -E -m 40 '(error|Error|undefined reference)' "$log"
    echo "...."
    tail -n 80 "$log"
}

check_format() {
    local files
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' |
            grep -v '^build/')
    else
        mapfile -t files < <(find . \( -path ./build -o -path ./.git \) -prune -o \
            \( -name '*.cpp' -o -name '*.h' \) -type f -print)
    fi
    ((${#files[@]} == 0)) || clang-format --dry-run --Werror "${files[@]}"
}

echo "test.sh: building build/plain and build/asan with -j$jobs" \
    "(logs: build/plain.log, build/asan.log)"
start=$SECONDS
# The sanitizer variables also matter while building: test discovery runs each unit test binary.
build_tree plain -DCMAKE_BUILD_TYPE=RelWithDebInfo &
plain_build=$!
(
    export "${asan_env[@]}"
    build_tree asan -DCMAKE_BUILD_TYPE=Debug -DQUILLNEST_SANITIZE=ON -DQUILLNEST_BENCH=OFF
) &
asan_build=$!

check_format >build/format.log 2>&1
format_status=$?
bash scripts/check-layers.sh >build/layers.log 2>&1
layers_status=$?
wait "$plain_build"
plain_build_status=$?
wait "$asan_build"
asan_build_status=$?
echo "test.sh: builds finished in $((SECONDS - start)) s"

((format_status == 0)) || {
    echo "==== clang-format: these files are not formatted (clang-format -i FILE) ===="
    grep -E '^[^ ]+: (error|warning):' build/format.log | cut -d: -f1 | sort -u
}
((layers_status == 0)) || {
    echo "==== includes that run against the layers ===="
    cat build/layers.log
}
((plain_build_status == 0)) || show_build_failure plain
((asan_build_status == 0)) || show_build_failure asan

summary_of() { # summary_of LOG: ctest's "N% tests passed, ..." line
    grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1
}

run_ctest() { # run_ctest NAME: runs ctest on build/NAME, output also in build/NAME-ctest.log
    echo "==== ctest on build/$1 ===="
    ctest --test-dir "build/$1" --output-on-failure --no-tests=error -j"$jobs" 2>&1 |
        tee "build/$1-ctest.log"
}

plain_tests_status=1
asan_tests_status=1
plain_summary="not run: build/plain did not build"
asan_summary="not run: build/asan did not build"
if ((plain_build_status == 0)); then
    run_ctest plain
    plain_tests_status=$?
    plain_summary=$(summary_of build/plain-ctest.log)
fi
if ((asan_build_status == 0)); then
    (
        export "${asan_env[@]}"
        run_ctest asan
    )
    asan_tests_status=$?
    asan_summary=$(summary_of build/asan-ctest.log)
fi

word() { (($1 == 0)) && echo ok || echo FAILED; }
echo "==== test.sh summary ===="
echo "format:      $(word $format_status)"
echo "layers:      $(word $layers_status)"
echo "build/plain: build $(word $plain_build_status)," \
    "tests $(word $plain_tests_status): $plain_summary"
echo "build/asan:  build $(word $asan_build_status)," \
    "tests $(word $asan_tests_status): $asan_summary"

status=0
for part in $format_status $layers_status $plain_build_status $asan_build_status $plain_tests_status \
    $asan_tests_status; do
    ((part == 0)) || status=1
done

# Last, one of ctest's own summary lines: the failing tree's if only one failed.
if ((plain_tests_status != 0 && asan_tests_status == 0)) && [[ -n $plain_summary ]]; then
    echo "$plain_summary"
elif [[ -n $asan_summary ]]; then
    echo "$asan_summary"
else
    echo "$plain_summary"
fi
exit $status
