# shellcheck shell=bash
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
# shellcheck disable=SC2174 # only the deepest directories need to be private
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

# --check tries the route a logon's sound would take: the BBS's environment
# as above, with a good server, a wrong one and none at all.
bbs_check() {  # bbs_check VARIABLE=VALUE...: the report of --check on node1
    (cd / && env -u XDG_RUNTIME_DIR -u PULSE_RUNTIME_PATH -u PULSE_SERVER HOME="$scratch/bbs-home" \
        KEVORTA_RUNTIME_DIR="$scratch/bbs-runtime" KEVORTA_SPEECH=device "$@" \
        "$build_dir/bin/ke-vorta-logon" --check "$node" WELCOME.TXT)
}
report=$(bbs_check PULSE_SERVER="unix:$socket")
check "--check with the sysop's server passes" equal "$?" 0
check "--check names the settings it tried" \
    grep -qx "sound settings: KEVORTA_SPEECH=device PULSE_SERVER=unix:$socket HOME=$scratch/bbs-home (unset: .*)" <<<"$report"
check "--check names the route: the server and its sink" \
    grep -qx "sound route: PulseAudio at unix:$socket, sink sysop_speakers" <<<"$report"
check "--check with PULSE_SERVER warns of nothing" bash -c '! grep -q "^warning:" <<<"$1"' _ "$report"

for wrong in "a socket that is not there|PULSE_SERVER=unix:$scratch/no-such-socket" \
             "no server at all|XDG_RUNTIME_DIR=$scratch/empty-runtime"; do
    IFS='|' read -r description setting <<<"$wrong"
    # shellcheck disable=SC2174 # only the deepest directories need to be private
    mkdir -p -m 0700 "$scratch/empty-runtime"
    report=$(bbs_check "$setting" ALSA_CARD=no-such-card)
    status=$?
    check "--check with $description fails" equal "$status" 1
    check "--check with $description names the sound problem and the fix" \
        grep -q '^problem: sound: No sound device (PulseAudio: .*); a logon would not be heard: check PULSE_SERVER' <<<"$report"
    check "--check with $description gives its verdict" equal "$(tail -n 1 <<<"$report")" \
        "not ready: 1 problem(s); a logon would not be announced"
done

# A sysop's login finds its own server through XDG_RUNTIME_DIR; a BBS
# service will not, and --check says so.
# shellcheck disable=SC2174 # only the deepest directories need to be private
mkdir -p -m 0700 "$scratch/login-runtime/pulse"
ln -s "$socket" "$scratch/login-runtime/pulse/native"
report=$(bbs_check XDG_RUNTIME_DIR="$scratch/login-runtime")
check "--check through the login's XDG_RUNTIME_DIR passes" equal "$?" 0
check "--check warns that a BBS service has no XDG_RUNTIME_DIR" \
    grep -q "^warning: the sound server was found only through XDG_RUNTIME_DIR=$scratch/login-runtime .*set PULSE_SERVER" <<<"$report"

# --check --say, with a server that hangs once the door has begun its
# commands: the answer carries READ's own reason, not only the status.
speech_dir=$scratch/speech
report=$(cd / && env -u XDG_RUNTIME_DIR HOME="$scratch/bbs-home" KEVORTA_RUNTIME_DIR="$scratch/bbs-runtime" \
    KEVORTA_SPEECH=device PULSE_SERVER="unix:$socket" "$build_dir/bin/ke-vorta-logon" --check --say "$node" WELCOME.TXT &
    say=$!
    for _ in $(seq 1 600); do
        if [[ -n "$(find "$speech_dir" -maxdepth 1 -iname FINAL.TXT 2>/dev/null)" ]]; then
            kill -STOP "$server"
            break
        fi
        sleep 0.05
    done
    wait "$say")
status=$?
kill -CONT "$server"
check "--check --say against a server that hangs ends with READ's failure" equal "$status" 104
check "--check --say says why: READ's own reason" equal "$(tail -n 1 <<<"$report")" \
    "not announced: the door ended with status 104: The sound device did not finish playing in time (is the sound server hanging?)"
finish
