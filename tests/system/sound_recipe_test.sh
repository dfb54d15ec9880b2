# shellcheck shell=bash
# The README's sound server for a headless BBS host, tried as its unit file
# writes it: the unit's own command line and settings, run as a system user
# of its own, with a null sink where the host's card would be (there is
# none here) and the runtime directory systemd would make. The BBS user, in
# the sound user's group, is announced; another local user cannot reach it.
source "$(dirname "$0")/testlib.sh"

unit=$source_dir/examples/ke-vorta-sound.service
if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: the recipe needs throwaway users, and only root can make them"
    exit 0
fi
if ! command -v pulseaudio >/dev/null 2>&1; then
    echo "skipped: pulseaudio is not installed (scripts/install-deps --tests installs it)"
    exit 0
fi

suffix=$$
sound_user=kvtsnd$suffix
bbs_user=kvtbbs$suffix
other_user=kvtoth$suffix
# Where every user may reach the programs and the node: a private clone
# (under /root, say) is out of the throwaway users' reach.
base=$(mktemp -d /tmp/kvt-recipe.XXXXXXXX)
chmod 0755 "$base"
stop_recipe() {
    [[ -n "${server:-}" ]] && kill -CONT "$server" 2>/dev/null && kill "$server" 2>/dev/null
    wait 2>/dev/null
    pkill -u "$bbs_user" 2>/dev/null
    for user in "$bbs_user" "$other_user" "$sound_user"; do userdel "$user" >/dev/null 2>&1; done
    rm -rf "$base"
    cleanup
}
trap stop_recipe EXIT
useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$sound_user" &&
    useradd --system --user-group --no-create-home --shell /usr/sbin/nologin -G "$sound_user" "$bbs_user" &&
    useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$other_user" ||
    { echo "skipped: useradd could not make the throwaway users"; exit 0; }

cp -r "$build_dir/bin" "$base/bin"
chmod -R go-w "$base/bin"

# The unit's settings, with its paths moved under $base.
runtime=$base/run/ke-vorta-pulse
state=$base/lib/ke-vorta-sound
moved() { sed -e "s|/run/ke-vorta-pulse|$runtime|g" -e "s|/var/lib/ke-vorta-sound|$state|g" <<<"$1"; }
# What systemd makes: RuntimeDirectory and StateDirectory, owned by User:Group.
runtime_mode=$(sed -n 's/^RuntimeDirectoryMode=//p' "$unit")
state_mode=$(sed -n 's/^StateDirectoryMode=//p' "$unit")
check "the unit makes its socket directory 0750" equal "$runtime_mode" 0750
install -d -m 0755 "$base/run" "$base/lib"
install -d -m "$runtime_mode" -o "$sound_user" -g "$sound_user" "$runtime"
install -d -m "$state_mode" -o "$sound_user" -g "$sound_user" "$state"
environment=()
while IFS= read -r line; do
    environment+=("$(moved "$line")")
done < <(sed -n 's/^Environment=//p' "$unit")
# The command line as systemd splits it (double quotes group), the card's
# sink replaced by a null sink of the same name.
command_line=$(moved "$(sed -n 's/^ExecStart=//p' "$unit")")
command_line=${command_line//module-alsa-sink device=default/module-null-sink}
command_line=${command_line//--log-target=journal/--log-target=stderr}
server_command=()
eval "server_command=($command_line)"
setpriv --reuid="$sound_user" --regid="$sound_user" --init-groups \
    env -i PATH=/usr/bin:/bin "${environment[@]}" DBUS_SESSION_BUS_ADDRESS="unix:path=$base/no-bus" \
    "${server_command[@]}" >"$base/server.log" 2>&1 &
server=$!
socket=$runtime/native
for _ in $(seq 1 200); do [[ -S "$socket" ]] && break; kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
check "the unit's sound server is up with its socket" test -S "$socket" || { cat "$base/server.log"; exit 1; }

# A node of each user's own, announced into the server.
for user in "$bbs_user" "$other_user"; do
    node=$base/node-$user
    mkdir -p "$node" "$node-speech"
    cp "$source_dir/examples/drop-files/enigma-crlf.DOOR.SYS" "$node/DOOR.SYS"
    cp "$source_dir/examples/WELCOME.TXT" "$node/"
    printf '%s\r\n%s\r\n' "$node-speech" "$node" > "$node/KE-VORTA.CFG"
    chown -R "$user:$user" "$node" "$node-speech"
    chmod 0755 "$node-speech"
    install -d -m 0700 -o "$user" -g "$user" "$base/home-$user" "$base/runtime-$user" "$base/tmp-$user"
done
logon_as() {  # logon_as USER: --check --say as USER, as the README has it
    (cd / && setpriv --reuid="$1" --regid="$1" --init-groups \
        env -i PATH=/usr/bin:/bin HOME="$base/home-$1" TMPDIR="$base/tmp-$1" KEVORTA_RUNTIME_DIR="$base/runtime-$1" \
        KEVORTA_SPEECH=device PULSE_SERVER="unix:$socket" \
        "$base/bin/ke-vorta-logon" --check --say "$base/node-$1" WELCOME.TXT 2>&1)
}
report=$(logon_as "$bbs_user")
status=$?
check "the BBS user in the sound group is announced (status $status)" equal "$status" 0 ||
    printf '%s\n' "$report"
check "its check names the unit's socket and sink" \
    grep -qx "sound route: PulseAudio at unix:$socket, sink speakers" <<<"$report"
check "its check ends with the announcement" equal "$(tail -n 1 <<<"$report")" "ok: announced"

report=$(logon_as "$other_user")
status=$?
check "another local user cannot reach the sound server" equal "$status" 1
check "and the check's one problem is the sound server's refusal" \
    grep -qx "problem: sound: No sound device (PulseAudio: Connection refused; .*" <<<"$report"
check "and nothing else stands in its way" equal "$(tail -n 1 <<<"$report")" \
    "not ready: 1 problem(s); a logon would not be announced"
finish
