#!/usr/bin/env bash
# with-desktop.sh [--system-bus] -- CMD [ARGS...]
#
# Runs CMD inside a headless desktop of its own: Xvfb (with XTEST) on a display the server picks,
# openbox for EWMH, a private session bus, the AT-SPI bus with accessibility switched on and an
# unlocked gnome-keyring. With --system-bus, a second private bus stands in for the system bus
# (DBUS_SYSTEM_BUS_ADDRESS), for fakes of system services such as fprintd.
#
# The session gets fresh HOME and XDG_* folders in a temporary folder, so no two sessions (ctest -j)
# share a keyring, a defaults file or a socket. Every process it started is stopped on every exit
# path and the folder is removed. Exits with CMD's status; 125 when the desktop could not start.
# When CMD fails, the tails of the session's logs go to stderr.
#
# CMD sees DISPLAY, DBUS_SESSION_BUS_ADDRESS, (DBUS_SYSTEM_BUS_ADDRESS), HOME, XDG_CONFIG_HOME,
# XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR, QUILLNEST_KEYRING_PASSWORD (the keyring's
# password, to lock and unlock it) and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1; AT_SPI_BUS_ADDRESS and
# QT_QPA_PLATFORM are unset.
set -uo pipefail

readonly harness_failure=125

usage() {
    echo "usage: with-desktop.sh [--system-bus] -- CMD [ARGS...]" >&2
    exit 2
}

want_system_bus=0
while (($#)); do
    case $1 in
    --system-bus) want_system_bus=1 ;;
    --)
        shift
        break
        ;;
    *) usage ;;
    esac
    shift
done
(($#)) || usage

# Every process of a session carries this variable (it is passed to each command, never exported
# here), so cleanup also finds what D-Bus activated or CMD left behind.
readonly tag_name=QUILLNEST_DESKTOP_SESSION
session=
pids=()
cmd_pid=

now_us() { echo "${EPOCHREALTIME/./}"; }

alive() { # alive PID: the process exists and is not a zombie
    local stat
    kill -0 "$1" 2>/dev/null || return 1
    # One line, read in one go: /proc/PID/status can change between reads while the process execs.
    read -r stat <"/proc/$1/stat" 2>/dev/null || return 1
    stat=${stat##*) }
    # An explicit status: a bare return in a trap handler returns the status from before it.
    [[ ${stat:0:1} != [ZX] ]]
    return $?
}

any_alive() {
    local pid
    for pid; do
        alive "$pid" && return 0
    done
    return 1
}

tagged_pids() { # tagged_pids SESSION: the processes that carry SESSION's tag
    local file pid
    while IFS= read -r file; do
        pid=${file#/proc/}
        pid=${pid%/environ}
        [[ $pid != "$$" ]] && echo "$pid"
    done < <(grep -lzxF "$tag_name=$1" /proc/[0-9]*/environ 2>/dev/null)
}

show_logs() {
    local log
    for log in "$session"/log/*.log; do
        [[ -s $log ]] || continue
        echo "---- with-desktop: last lines of ${log##*/} ----" >&2
        tail -n 25 "$log" >&2
    done
}

stop_all() {
    local pid signal deadline victims
    for signal in TERM KILL; do
        victims=(${cmd_pid:+"$cmd_pid"} "${pids[@]}")
        mapfile -t -O "${#victims[@]}" victims < <(tagged_pids "$session")
        for pid in "${pids[@]}"; do
            # Each daemon leads its own process group: this also reaches what it spawned.
            kill -s "$signal" -- "-$pid" 2>/dev/null
        done
        for pid in "${victims[@]}"; do
            kill -s "$signal" "$pid" 2>/dev/null
        done
        [[ $signal == TERM ]] || break
        deadline=$(($(now_us) + 2000000))
        while any_alive "${victims[@]}" && (($(now_us) < deadline)); do
            sleep 0.01
        done
        any_alive "${victims[@]}" || [[ -n $(tagged_pids "$session") ]] || break
    done
    wait 2>/dev/null
}

cleanup() {
    local status=$?
    trap '' INT TERM HUP
    if [[ -n $session ]]; then
        ((status == 0)) || show_logs
        stop_all
        rm -rf "$session"
    fi
    exit "$status"
}

on_signal() {
    trap '' INT TERM HUP
    exit "$1"
}

trap cleanup EXIT
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
trap 'on_signal 129' HUP

# Unix socket paths are limited to 108 bytes; a long TMPDIR would break the bus sockets.
base=${TMPDIR:-/tmp}
((${#base} <= 60)) || base=/tmp

# What a session killed outright left behind (ctest's timeout sends SIGKILL to the script).
for stale in "$base"/qn-desktop.*; do
    [[ -f $stale/harness.pid ]] || continue
    read -r stale_pid <"$stale/harness.pid" 2>/dev/null || continue
    if [[ ! $stale_pid =~ ^[0-9]+$ ]] || kill -0 "$stale_pid" 2>/dev/null; then
        continue
    fi
    for pid in $(tagged_pids "$stale"); do
        kill -s KILL "$pid" 2>/dev/null
    done
    rm -rf "$stale"
done

session=$(mktemp -d "$base/qn-desktop.XXXXXXXX") || {
    echo "with-desktop: cannot create a temporary folder in $base" >&2
    exit $harness_failure
}
echo $$ >"$session/harness.pid"
logs=$session/log
mkdir -p "$session"/{home,config,data,cache,log} && mkdir -m 700 "$session/run"

fail() {
    echo "with-desktop: $*" >&2
    exit $harness_failure
}

# launch CMD...: runs as "launch CMD... &". Background commands of a script ignore INT and QUIT;
# give them back their defaults, tag the process, and give it a session and process group of its
# own.
launch() {
    trap - INT QUIT
    exec env "$tag_name=$session" setsid "$@"
}

# start NAME CMD...: launches CMD with its output in log/NAME.log.
start() {
    local name=$1
    shift
    launch "$@" >"$logs/$name.log" 2>&1 &
    pids+=($!)
}

# wait_for WHAT PID CHECK...: retries CHECK for up to 10 s; gives up early when PID has exited.
wait_for() {
    local what=$1 pid=$2
    shift 2
    local deadline=$(($(now_us) + 10000000))
    until "$@" >/dev/null 2>&1; do
        alive "$pid" || fail "$what: the process exited while starting"
        (($(now_us) < deadline)) || fail "$what: not ready after 10 s"
        sleep 0.01
    done
}

first_line_of() { # first_line_of FILE: prints its first complete line, fails if there is none yet
    local line
    read -r line <"$1" && [[ -n $line ]] && echo "$line"
}

bus_call() { # bus_call ADDRESS DEST PATH METHOD ARGS...
    dbus-send --bus="$1" --print-reply=literal --reply-timeout=2000 --dest="$2" "$3" "$4" "${@:5}"
}

name_has_owner() { # name_has_owner ADDRESS NAME
    [[ $(bus_call "$1" org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$2") == \
        *true* ]]
}

wm_announced() { [[ $(timeout 2 xprop -root _NET_SUPPORTING_WM_CHECK) == *"window id"* ]]; }

default_collection_unlocked() {
    [[ $(bus_call "$DBUS_SESSION_BUS_ADDRESS" org.freedesktop.secrets \
        /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.Secret.Collection string:Locked) == *false* ]]
}

export HOME=$session/home
export XDG_CONFIG_HOME=$session/config
export XDG_DATA_HOME=$session/data
export XDG_CACHE_HOME=$session/cache
export XDG_RUNTIME_DIR=$session/run
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# With AT_SPI_BUS_ADDRESS set, Qt applications join the a11y bus but never register with the
# registry; a Wayland or session-manager address would lead clients out of this desktop.
unset AT_SPI_BUS_ADDRESS QT_QPA_PLATFORM WAYLAND_DISPLAY SESSION_MANAGER

# The X server and the buses need nothing of each other: start them together.
launch Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset \
    +extension XTEST 3>"$session/display" >"$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
pids+=("$xvfb_pid")

launch dbus-daemon --session --nofork --nopidfile \
    --address="unix:path=$XDG_RUNTIME_DIR/bus" --print-address=4 \
    4>"$session/session-bus" >"$logs/dbus-session.log" 2>&1 &
session_bus_pid=$!
pids+=("$session_bus_pid")

if ((want_system_bus)); then
    # Permissive like a session bus, but with no service folders: nothing is ever activated here.
    cat >"$session/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$XDG_RUNTIME_DIR/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    launch dbus-daemon --config-file="$session/system-bus.conf" --nofork \
        --nopidfile --print-address=4 4>"$session/system-bus" >"$logs/dbus-system.log" 2>&1 &
    system_bus_pid=$!
    pids+=("$system_bus_pid")
fi

wait_for "Xvfb" "$xvfb_pid" first_line_of "$session/display"
DISPLAY=:$(first_line_of "$session/display")
export DISPLAY
wait_for "Xvfb" "$xvfb_pid" timeout 2 xdpyinfo

wait_for "the session bus" "$session_bus_pid" first_line_of "$session/session-bus"
DBUS_SESSION_BUS_ADDRESS=$(first_line_of "$session/session-bus")
export DBUS_SESSION_BUS_ADDRESS
if ((want_system_bus)); then
    wait_for "the system bus stand-in" "$system_bus_pid" first_line_of "$session/system-bus"
    DBUS_SYSTEM_BUS_ADDRESS=$(first_line_of "$session/system-bus")
    export DBUS_SYSTEM_BUS_ADDRESS
fi

# The stock openbox config grabs Alt+Space and many other keys, so a program's XGrabKey of them
# would fail with BadAccess: run it with the keyboard bindings removed.
[[ -r /etc/xdg/openbox/rc.xml ]] || fail "openbox's /etc/xdg/openbox/rc.xml is missing"
sed '/<keyboard>/,/<\/keyboard>/c\<keyboard></keyboard>' /etc/xdg/openbox/rc.xml \
    >"$session/openbox-rc.xml" || fail "cannot write the openbox config"
start openbox openbox --sm-disable --config-file "$session/openbox-rc.xml"
openbox_pid=${pids[-1]}

start atspi /usr/libexec/at-spi-bus-launcher --launch-immediately
atspi_pid=${pids[-1]}

QUILLNEST_KEYRING_PASSWORD=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 16)
export QUILLNEST_KEYRING_PASSWORD
printf '%s' "$QUILLNEST_KEYRING_PASSWORD" |
    launch gnome-keyring-daemon --foreground --unlock \
        --components=secrets >"$logs/keyring.log" 2>&1 &
keyring_pid=$!
pids+=("$keyring_pid")

wait_for "openbox" "$openbox_pid" wm_announced

# Only ask org.a11y.Bus once its owner is there: an earlier call would D-Bus-activate a second
# launcher.
wait_for "the AT-SPI bus launcher" "$atspi_pid" \
    name_has_owner "$DBUS_SESSION_BUS_ADDRESS" org.a11y.Bus
bus_call "$DBUS_SESSION_BUS_ADDRESS" org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
    variant:boolean:true >/dev/null || fail "cannot set org.a11y.Status IsEnabled"

# Same for the keyring: asking org.freedesktop.secrets early would activate a second daemon.
wait_for "gnome-keyring" "$keyring_pid" \
    name_has_owner "$DBUS_SESSION_BUS_ADDRESS" org.freedesktop.secrets
wait_for "gnome-keyring's default collection" "$keyring_pid" default_collection_unlocked

# In the background, so that a signal to this script is handled at once (bash runs traps only
# between foreground commands); stdin is passed on explicitly. CMD stays in this script's process
# group, so a Ctrl-C in a terminal reaches it too.
(
    trap - INT QUIT
    exec env "$tag_name=$session" "$@"
) <&0 &
cmd_pid=$!
wait "$cmd_pid"
status=$?
cmd_pid=
exit "$status"
