#!/usr/bin/env bash
# scripts/demo.sh [--build-dir DIR]: shows Quillnest working without a desktop of one's own.
#
# Runs one whole request of the real program (DIR/quillnest, built with its tests, default
# build/release) in a throwaway headless desktop of the test harness: a fresh HOME with its own
# unlocked keyring, a stand-in fingerprint reader on a private bus, and a small text application.
# It adds two demo entries through the settings window, presses the shortcut, chooses the second
# entry and reads back what arrived in the field; screenshots and the program's log go to
# DIR/demo. Ends within its bound, stops everything it started on every exit path, and exits
# non-zero naming the step that failed.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd) || exit 1
build=$root/build/release
case ${1:-} in
--build-dir)
    build=$(cd "${2:?--build-dir needs a folder}" && pwd) || exit 1
    ;;
"") ;;
*)
    echo "usage: scripts/demo.sh [--build-dir DIR]" >&2
    exit 2
    ;;
esac

# The whole demo, from the first stand-in to the last screenshot; it takes about ten seconds.
readonly bound=45
shots=$build/demo
rm -rf "$shots" && mkdir -p "$shots" || exit 1

echo "demo: running for at most $bound s"
# timeout sends TERM first: the harness then stops everything it started and removes its folder.
timeout --kill-after=10 "$bound" "$root/tests/harness/with-desktop.sh" --system-bus -- \
    "$build/tests/quillnest_demo" --screenshots "$shots"
status=$?
# The demo says the rest itself; these two ends it cannot reach.
stand_ins="The fingerprint reader was a stand-in and the entries were demo data."
case $status in
124 | 137)
    echo "demo FAILED: stopped after $bound s; the step after the last one printed did not finish" \
        "(screenshots taken so far are in $shots). $stand_ins"
    ;;
125) echo "demo FAILED: the headless desktop could not start (see the lines above). $stand_ins" ;;
esac
exit "$status"
