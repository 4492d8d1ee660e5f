#!/usr/bin/env bash
# scripts/check-layers.sh: fails, naming the file and line, when an include runs against the
# layers (base <- core <- invocation <- settings <- app; each platform/ family beside the one
# layer that CMakeLists.txt names for it), or when a Linux, X11, AT-SPI, libsecret, GLib or D-Bus
# header is included outside platform/ and app/.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd) || exit 1
cd "$root" || exit 1

layers=(base core invocation settings app)
# visible FOLDER: the top folders that code in FOLDER may include.
visible() {
    local i
    for i in "${!layers[@]}"; do
        if [[ ${layers[$i]} == "$1" ]]; then
            echo "${layers[@]:0:i+1}"
            return
        fi
    done
}

# The layer each binding family implements, as the build declares it.
declare -A binding_layer
while read -r family layer; do
    binding_layer[$family]=${layer#quillnest_}
done < <(sed -nE 's/^quillnest_binding\(([a-z0-9_]+) (quillnest_[a-z]+).*/\1 \2/p' CMakeLists.txt)

system_headers='^#include[[:space:]]*<(X11/|xcb/|atspi/|libsecret/|glib|gio/|gobject/|dbus/|systemd/|QtDBus|QDBus)'
status=0
complain() { # complain FILE:LINE TEXT
    echo "$1: $2"
    status=1
}

while IFS= read -r file; do
    top=${file%%/*}
    allowed=""
    case $top in
    base | core | invocation | settings)
        allowed="$(visible "$top")"
        ;;
    app)
        allowed="$(visible app) platform"
        ;;
    platform)
        rest=${file#platform/}
        family=${rest%%/*}
        layer=${binding_layer[$family]:-}
        if [[ -z $layer ]]; then
            complain "$file:1" "platform/$family has no quillnest_binding line in CMakeLists.txt"
            continue
        fi
        allowed="$(visible "$layer") platform/$family"
        ;;
    *) continue ;;
    esac
    while IFS=: read -r line text; do
        target=$(sed -nE 's/^#include[[:space:]]*"([^"]+)".*/\1/p' <<<"$text")
        [[ -n $target && $target == */* ]] || continue
        ok=0
        for prefix in $allowed; do
            if [[ $target == "$prefix"/* ]]; then
                ok=1
                break
            fi
        done
        ((ok)) || complain "$file:$line" "include runs against the layers: $target (allowed: $allowed)"
    done < <(grep -nE '^#include[[:space:]]*"' "$file")
    if [[ $top != platform && $top != app ]]; then
        while IFS=: read -r line text; do
            complain "$file:$line" "system binding header outside platform/ and app/: $text"
        done < <(grep -nE "$system_headers" "$file")
    fi
done < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' | grep -vE '^(build|tests|bench|fuzz)/')

((status == 0)) && echo "check-layers: every include runs down the layers"
exit $status
