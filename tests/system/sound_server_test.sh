# The sound reaching the sysop's sound server from a BBS that has none of its
# own: a private PulseAudio server (a null sink, one socket, no login
# session) stands for the sysop's, and the wrapper is given only
# PULSE_SERVER, as a README recipe does.
source "$(dirname "$0")/testlib.sh"

if ! command -v pulseaudio >/dev/null 2>&1 || ! command -v parec >/dev/null 2>&1; then
    echo "skipped: pulseaudio and parec are not installed (scripts/install-deps --tests installs them)"
    exit 0
fi

# The sysop's server, in a home of its own.
sysop=$scratch/sysop
mkdir -m 0700 -p "$sysop/runtime" "$sysop/home" "$sysop/state"
socket=$sysop/native
server_environment=(HOME="$sysop/home" XDG_CONFIG_HOME="$sysop/home" XDG_RUNTIME_DIR="$sysop/runtime"
    PULSE_RUNTIME_PATH="$sysop/runtime" PULSE_STATE_PATH="$sysop/state"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$sysop/no-bus" PULSE_SERVER="unix:$socket")
env -u DISPLAY "${server_environment[@]}" pulseaudio -n --daemonize=no --system=false \
    --exit-idle-time=-1 --disallow-exit --use-pid-file=no --disable-shm=yes -F /dev/null \
    --log-target=stderr \
    "--load=module-native-protocol-unix auth-anonymous=1 socket=$socket" \
    "--load=module-null-sink sink_name=sysop_speakers rate=16000 channels=1" \
    >"$sysop/server.log" 2>&1 &
server=$!
stop_all() { kill "${recorder:-}" "$server" 2>/dev/null; wait 2>/dev/null; }
trap 'stop_all; cleanup' EXIT
for _ in $(seq 1 200); do
    [[ -S "$socket" ]] && env "${server_environment[@]}" pactl info >/dev/null 2>&1 && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
if ! env "${server_environment[@]}" pactl info >/dev/null 2>&1; then
    echo "skipped: pulseaudio cannot start here:"
    cat "$sysop/server.log"
    exit 0
fi

# What the sysop's speakers play.
recording=$sysop/speakers.raw
env "${server_environment[@]}" parec --device=sysop_speakers.monitor --format=s16le --rate=16000 \
    --channels=1 --raw --latency-msec=20 > "$recording" &
recorder=$!
bytes() { stat -c %s "$recording" 2>/dev/null || echo 0; }
for _ in $(seq 1 200); do [[ $(bytes) -gt 0 ]] && break; sleep 0.1; done
check "the speakers are recorded" test "$(bytes)" -gt 0

# The BBS's node, and the BBS's environment: no sound server of its own, no
# XDG_RUNTIME_DIR, only PULSE_SERVER.
node=$scratch/node1
mkdir -p "$node" "$scratch/speech"
cp "$source_dir/examples/drop-files/enigma-crlf.DOOR.SYS" "$node/DOOR.SYS"
cp "$source_dir/examples/WELCOME.TXT" "$node/"
printf '%s\r\n%s\r\n' "$scratch/speech" "$node" > "$node/KE-VORTA.CFG"
before=$(bytes)
(cd / && env -u XDG_RUNTIME_DIR -u PULSE_RUNTIME_PATH HOME="$scratch/bbs-home" \
    KEVORTA_RUNTIME_DIR="$scratch/bbs-runtime" KEVORTA_SPEECH=device PULSE_SERVER="unix:$socket" \
    "$build_dir/bin/ke-vorta-logon" "$node" WELCOME.TXT)
check "the announcement through PULSE_SERVER ends with status 0" equal "$?" 0
# Half a second more of recording, so the last of the sound is in.
for _ in $(seq 1 200); do [[ $(bytes) -gt $((before + 16000)) ]] && break; sleep 0.1; done
kill -INT "$recorder" 2>/dev/null
wait "$recorder" 2>/dev/null
recorder=
# The loudest part of what was recorded since the door started.
tail -c +$((before + 1)) "$recording" > "$sysop/announcement.raw"
maximum=$(sox -t raw -r 16000 -e signed -b 16 -c 1 "$sysop/announcement.raw" -n stat 2>&1 |
          awk '/Maximum amplitude/ { print $3 }')
check "the sysop's speakers played the announcement (peak ${maximum:-none})" \
    awk -v m="${maximum:-0}" 'BEGIN { exit !(m > 0.05) }'
"$build_dir/bin/speech/REMOVE" >/dev/null 2>&1
finish
