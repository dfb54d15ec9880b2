# shellcheck shell=bash
# ke-vorta-logon --check: the dry run on a good node, and on each mistake it
# names. The real kvcommand and speech package, speech kept as WAV files.
source "$(dirname "$0")/testlib.sh"

wrapper=$build_dir/bin/ke-vorta-logon
export KEVORTA_RUNTIME_DIR=$scratch/runtime-dir
mkdir -p "$scratch/wav"
export KEVORTA_SPEECH=wav:$scratch/wav

# A good node: the ENiGMA drop file, the sample template, a speech directory.
good_node() {  # good_node DIR
    rm -rf "$1" "$1-speech"
    mkdir -p "$1" "$1-speech"
    chmod 0755 "$1-speech"
    cp "$source_dir/examples/drop-files/enigma-crlf.DOOR.SYS" "$1/DOOR.SYS"
    cp "$source_dir/examples/WELCOME.TXT" "$1/"
    printf '%s\r\n%s\r\n' "$1-speech" "$1" > "$1/KE-VORTA.CFG"
}

node=$scratch/good
good_node "$node"
before=$(cd "$node" && ls -l --time-style=+%s . && sha1sum -- *)
report=$(cd / && "$wrapper" --check "$node" WELCOME.TXT)
check "a good node passes the check" equal "$?" 0
check "the check prints the text a logon would say" \
    grep -qx 'would say: .*JOHN DOE.*from.*Austin, texas.*is logging on to node one.*' <<<"$report"
check "the check ends with its verdict" equal "$(tail -n 1 <<<"$report")" "ok: a logon would be announced"
check "the check names no problem" bash -c '! grep -q "^problem:" <<<"$1"' _ "$report"
check "the check speaks nothing" equal "$(ls "$scratch/wav")" ""
check "the check changes nothing of the node" \
    equal "$(cd "$node" && ls -l --time-style=+%s . && sha1sum -- *)" "$before"
check "the check leaves no FINAL.TXT in the speech directory" equal "$(find "$node-speech" -iname FINAL.TXT)" ""
check "the check leaves nothing in the runtime directory" \
    equal "$(find "$KEVORTA_RUNTIME_DIR" -mindepth 1 -maxdepth 1 -name 'check.*' -o -mindepth 1 -maxdepth 1 -name 'node.*')" ""

# A log file others may open would get the callers' data: the programs do
# not use it, and the check says so with the fix (a warning: the logon is
# still announced).
printf '' > "$scratch/open.log"
chmod 0644 "$scratch/open.log"
report=$(cd / && KEVORTA_LOG=$scratch/open.log "$wrapper" --check "$node" WELCOME.TXT)
check "a log open to others still passes the check" equal "$?" 0
check "the check names the log it would refuse, with the fix" \
    grep -qxF "warning: $scratch/open.log: KEVORTA_LOG is not used: others may open it (mode 644); chmod 600 $scratch/open.log" <<<"$report"
check "nothing is written into a log open to others" equal "$(cat "$scratch/open.log")" ""
chmod 0600 "$scratch/open.log"
report=$(cd / && KEVORTA_LOG=$scratch/open.log "$wrapper" --check "$node" WELCOME.TXT)
check "a private log is named in no warning" bash -c '! grep -q "KEVORTA_LOG" <<<"$1"' _ "$report"
rm -f "$scratch/open.log"

# --say speaks it too.
report=$(cd / && "$wrapper" --check --say "$node" WELCOME.TXT)
check "--check --say announces with status 0" equal "$?" 0
check "--check --say leaves the announcement in a WAV file" test -n "$(ls "$scratch/wav"/*.wav 2>/dev/null)"

# The sysop is there to hear it: under KEVORTA_READ=queued too, the run's
# READ ends only once its text has been spoken (READ logs which it was).
printf '' > "$scratch/say.log"
chmod 0600 "$scratch/say.log"
report=$(cd / && KEVORTA_READ=queued KEVORTA_LOG=$scratch/say.log "$wrapper" --check --say "$node" WELCOME.TXT)
check "--check --say under queued announces with status 0" equal "$?" 0
check "--check --say under queued waits for the sound" grep -q '^[^ ]* READ\[[0-9]*\] .*text spoken: ' "$scratch/say.log"
check "--check --say under queued never ends at the queue" bash -c '! grep -q "text accepted by the speech driver" "$1"' _ "$scratch/say.log"
rm -f "$scratch/say.log"

# Every logon's READ would fail on a KEVORTA_READ it does not know.
report=$(cd / && KEVORTA_READ=later "$wrapper" --check "$node" WELCOME.TXT)
check "an unknown KEVORTA_READ fails the check" equal "$?" 1
check "the check names the setting and its values" \
    grep -qxF "problem: KEVORTA_READ: must be spoken or queued, not later: READ would fail at every logon" <<<"$report"

# Each mistake: how it is made, the file the problem line names, and a word
# of what it says. The check then exits 1.
mistakes=(
    "no configuration|rm \$n/KE-VORTA.CFG|\$n/KE-VORTA.CFG|run ke-vorta-setup"
    "one line of configuration|printf '/tmp\r\n' > \$n/KE-VORTA.CFG|\$n/KE-VORTA.CFG|needs two paths"
    "no speech directory|rmdir \$n-speech|\$n/KE-VORTA.CFG|does not exist"
    "a blank in the speech directory|mkdir \"\$n-sp eech\"; printf '%s\r\n%s\r\n' \"\$n-sp eech\" \$n > \$n/KE-VORTA.CFG|\$n/KE-VORTA.CFG|holds a blank"
    "a relative speech directory|printf 'SPEECH\r\n%s\r\n' \$n > \$n/KE-VORTA.CFG|\$n/KE-VORTA.CFG|not a full path"
    "a comma in the door directory|printf '%s\r\n%s\r\n' \$n-speech \$n,x > \$n/KE-VORTA.CFG|\$n/KE-VORTA.CFG|holds a comma"
    "no door directory|printf '%s\r\n%s\r\n' \$n-speech \$n-gone > \$n/KE-VORTA.CFG|\$n/KE-VORTA.CFG|door directory"
    "a speech directory others can write|chmod 0777 \$n-speech|\$n-speech|chmod go-w"
    "a program planted in the speech directory|touch \$n-speech/read.exe|\$n-speech/read.exe|remove it"
    "no template|rm \$n/WELCOME.TXT|WELCOME.TXT|no such template"
    "a template without a last line break|printf 'Hello *10' > \$n/WELCOME.TXT|\$n/WELCOME.TXT|no line break"
    "no drop file|rm \$n/DOOR.SYS|\$n|no drop file"
    "a voice the driver does not have|export KEVORTA_VOICE=nosuch|SBTALKER|does not load"
    "an output directory that is missing|export KEVORTA_SPEECH=wav:\$n/none|SBTALKER|does not load"
)
for entry in "${mistakes[@]}"; do
    IFS='|' read -r description make file words <<<"$entry"
    node=$scratch/bad
    good_node "$node"
    report=$(n=$node; cd "$scratch" && eval "$make"; cd / && "$wrapper" --check "$node" WELCOME.TXT 2>&1)
    status=$?
    # shellcheck disable=SC2034 # $n is how a mistake's file name names the node (eval below)
    n=$node
    file=$(eval echo "\"$file\"")
    check "$description: the check fails" equal "$status" 1
    check "$description: a problem line names the file and says why" \
        bash -c 'grep "^problem: [^ ]*$2" <<<"$1" | grep -q -- "$3"' _ "$report" "$file" "$words"
    check "$description: the verdict says no" grep -q '^not ready: ' <<<"$report"
done

# Under --as-is the door's own item rules apply: an ENiGMA drop file's comma,
# an LF file's empty line.
node=$scratch/as-is
good_node "$node"
report=$(cd / && "$wrapper" --check --as-is "$node" WELCOME.TXT)
check "--as-is: a comma in the drop file fails the check" equal "$?" 1
check "--as-is: the comma's line is named" grep -q "^problem: $node/DOOR.SYS: line 11 holds a comma" <<<"$report"
check "--as-is: what would be said shows the split" grep -q 'from Austin is' <<<"$report"
cp "$source_dir/examples/drop-files/wwiv-lf.door.sys" "$node/DOOR.SYS"
report=$(cd / && "$wrapper" --check --as-is "$node" WELCOME.TXT)
check "--as-is: an LF file's empty line is named" grep -q "^problem: $node/DOOR.SYS: LF line ends" <<<"$report"
# A comma after the last line the template uses moves nothing it says.
cp "$source_dir/examples/DOOR.SYS" "$node/DOOR.SYS"
printf '*10 is on node *4 .\r\n' > "$node/SHORT.TXT"
report=$(cd / && "$wrapper" --check --as-is "$node" SHORT.TXT)
check "--as-is: commas past the template's tokens pass" equal "$?" 0
check "--as-is: such a comma is warned about" grep -q "^warning: $node/DOOR.SYS: line 11 holds a comma" <<<"$report"

# A template that speaks the password line is warned about, not refused.
node=$scratch/password
good_node "$node"
printf 'Your password is *14 .\r\n' > "$node/WELCOME.TXT"
report=$(cd / && "$wrapper" --check "$node" WELCOME.TXT)
check "a template with *14 still passes" equal "$?" 0
check "a template with *14 is warned about" grep -q "^warning: $node/WELCOME.TXT: .*password" <<<"$report"

# The check does not touch a driver another node has loaded: its own load
# comes and goes, the other stays. The other node is a process of its own,
# named as the door names itself.
anchor_of() {
    local stat fields
    stat=$(</proc/"$1"/stat)
    read -r -a fields <<<"${stat##*) }"
    printf '%s.%s' "$1" "${fields[19]}"
}
sleep 600 &
other_node=$!
talker() { (cd "$scratch" && KEVORTA_NODE="$(anchor_of "$other_node"):$scratch/other" "$build_dir/bin/speech/$1" /DBLASTER >/dev/null 2>&1); }
node=$scratch/loaded
good_node "$node"
talker SBTALKER
check "another node's driver is loaded" equal "$?" 0
(cd / && "$wrapper" --check "$node" WELCOME.TXT >/dev/null)
check "the check passes beside a loaded driver" equal "$?" 0
talker REMOVE
check "the other node's load survived the check" equal "$?" 0
kill "$other_node" 2>/dev/null
wait "$other_node" 2>/dev/null
finish
