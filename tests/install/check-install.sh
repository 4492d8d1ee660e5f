#!/usr/bin/env bash
# check-install.sh BUILD_DIR CONFIGURED_PREFIX: installs BUILD_DIR into a temporary prefix and
# checks that the program, its desktop entry and its icon land where the freedesktop rules look,
# and that the entry starts the installed program.
set -uo pipefail

build=$1
prefix=$2
staging=$(mktemp -d) || exit 1
trap 'rm -rf "$staging"' EXIT

failures=0
fail() {
    echo "check-install: $*" >&2
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$staging" >/dev/null || {
    echo "check-install: cmake --install failed" >&2
    exit 1
}

[[ -x $staging/bin/quillnest ]] || fail "bin/quillnest is missing or not executable"
icon=$staging/share/icons/hicolor/scalable/apps/org.quillnest.Quillnest.svg
[[ -s $icon ]] || fail "the icon is missing: ${icon#"$staging"/}"
entry=$staging/share/applications/org.quillnest.Quillnest.desktop
if [[ ! -s $entry ]]; then
    fail "the desktop entry is missing: ${entry#"$staging"/}"
else
    value() { sed -n "s/^$1=//p" "$entry"; }
    [[ $(head -n 1 "$entry") == "[Desktop Entry]" ]] || fail "the entry does not start with its group"
    [[ $(value Type) == Application ]] || fail "Type is not Application"
    [[ $(value Name) == Quillnest ]] || fail "Name is not Quillnest"
    [[ $(value Icon) == org.quillnest.Quillnest ]] || fail "Icon does not name the installed icon"
    # The program the entry starts is the one installed under the configured prefix.
    [[ $(value Exec) == "$prefix/bin/quillnest" ]] ||
        fail "Exec is '$(value Exec)', not the installed program $prefix/bin/quillnest"
    # A program the user starts: it must show in the desktop's menus.
    grep -qE '^(NoDisplay|Hidden)=' "$entry" && fail "the entry hides itself"
fi

((failures == 0)) && echo "check-install: program, desktop entry and icon installed as expected"
((failures == 0))
