#!/bin/sh
# Runs a command inside a private D-Bus session that has its own unlocked
# Secret Service (gnome-keyring), with HOME and the XDG folders in a scratch
# folder, so the user's real keyring is never touched. Used for the tests of
# the keychain token store:
#   with-secret-service.sh <command> [arguments...]
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [arguments...]" >&2
    exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$0: $tool is missing (see scripts/deps.sh)" >&2
        exit 1
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolu-secret-service.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"

status=0
env HOME="$scratch/home" \
    XDG_DATA_HOME="$scratch/data" \
    XDG_CONFIG_HOME="$scratch/config" \
    XDG_CACHE_HOME="$scratch/cache" \
    XDG_RUNTIME_DIR="$scratch/runtime" \
    dbus-run-session -- sh -c '
        # An empty password line on stdin creates and unlocks the login
        # keyring, which becomes the default collection (without the line
        # feed no keyring is created at all).
        echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
        exec "$@"
    ' with-secret-service "$@" || status=$?
exit "$status"
