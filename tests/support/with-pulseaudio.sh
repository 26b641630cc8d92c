#!/bin/sh
# Runs a command beside a private PulseAudio server: one null sink as the
# output and a source remapped over its monitor as the microphone, so that
# what is played can be recorded back. The server listens only on a socket in
# an owner-only scratch folder and is stopped afterwards; the user's own sound
# server is never touched.
#   with-pulseaudio.sh <command> [arguments...]
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [arguments...]" >&2
    exit 2
fi
for tool in pulseaudio pactl; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$0: $tool is missing (see scripts/deps.sh)" >&2
        exit 1
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolu-pulse.XXXXXX")
mkdir -p "$scratch/runtime" "$scratch/home" "$scratch/config"
chmod 700 "$scratch" "$scratch/runtime"
socket="$scratch/runtime/pulse.sock"
cat >"$scratch/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
load-module module-null-sink sink_name=kolu_out rate=48000 channels=1
load-module module-remap-source source_name=kolu_mic master=kolu_out.monitor channels=1
set-default-sink kolu_out
set-default-source kolu_mic
PA

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime"
export PULSE_SERVER="unix:$socket"
# No D-Bus session here: the server must not try to start one.
unset DBUS_SESSION_BUS_ADDRESS

pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    -F "$scratch/server.pa" --log-target=file:"$scratch/pulse.log" --log-level=notice &
server=$!
cleanup() {
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

# Polled for up to a minute: a loaded machine can take long to start it.
ready=0
for _ in $(seq 600); do
    if pactl info >/dev/null 2>&1; then ready=1; break; fi
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
if [ "$ready" -ne 1 ]; then
    echo "$0: the private PulseAudio server did not start:" >&2
    cat "$scratch/pulse.log" >&2 || true
    exit 1
fi

status=0
"$@" || status=$?
exit "$status"
