#!/usr/bin/env bash
# Runs a test program against a private, unlocked Secret Service: its own D-Bus session and its own
# gnome-keyring-daemon, in a throwaway home, so that no real keyring is ever read or written.
# Exits 77 (skipped) when the service cannot be started here.
set -u
program=$1
shift
args=("$@")

# Plain malloc for glib's lists and buffers, so that LeakSanitizer sees any we fail to free.
export G_SLICE=always-malloc

skip() {
    export QUILLMERE_SECRET_SERVICE_UNAVAILABLE="$1"
    echo "Secret Service unavailable: $1" >&2
    "$program" "${args[@]}"
    exit 77
}

if [ "${QUILLMERE_KEYRING_HOME:-}" = "" ]; then
    command -v dbus-run-session >/dev/null || skip "dbus-run-session is not installed"
    command -v gnome-keyring-daemon >/dev/null || skip "gnome-keyring-daemon is not installed"
    home=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-keyring-XXXXXX") || skip "no temporary folder"
    trap 'rm -rf "$home"' EXIT
    QUILLMERE_KEYRING_HOME=$home dbus-run-session -- "$0" "$program" "${args[@]}"
    exit $?
fi

# Inside the private session bus. A fresh home: a login keyring left by an earlier run, made with another
# password, would stay locked.
export HOME=$QUILLMERE_KEYRING_HOME
export XDG_DATA_HOME=$HOME/data XDG_CONFIG_HOME=$HOME/config XDG_CACHE_HOME=$HOME/cache
export XDG_RUNTIME_DIR=$HOME/runtime
mkdir -p -m 700 "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

printf '%s' "throwaway-$$-$RANDOM" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 ||
    skip "gnome-keyring-daemon did not start"

owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
}
for _ in $(seq 50); do
    owned && break
    sleep 0.1
done
owned || skip "gnome-keyring-daemon did not take the Secret Service name"

export QUILLMERE_SECRET_SERVICE=private
"$program" "${args[@]}"
