# shellcheck shell=bash
# The README's first command, run as CI runs it: no terminal, WAV output.
source "$(dirname "$0")/testlib.sh"

demo_dir=$scratch/demo
output=$(KEVORTA_BUILD_DIR=$build_dir KEVORTA_DEMO_NO_BUILD=1 KEVORTA_DEMO_DIR=$demo_dir \
         KEVORTA_DEMO_WAV=1 "$source_dir/scripts/demo" </dev/null 2>&1)
status=$?
echo "$output"
check "the demo ends with exit status 0" equal "$status" 0
check "the demo says where the WAV file is" grep -q 'WAV file' <<<"$output"

wav=$(ls -1 "$demo_dir"/WAV/*.wav 2>/dev/null | head -n 1)
check "a WAV file was written" test -n "$wav"
seconds=$(wav_seconds "${wav:-/nonexistent}")
check "the WAV file holds more than a second of sound ($seconds s)" \
    awk -v s="$seconds" 'BEGIN { exit !(s > 1.0) }'
rms=$(sox "${wav:-/nonexistent}" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
check "the WAV file is not silent (RMS $rms)" awk -v r="${rms:-0}" 'BEGIN { exit !(r > 0.01) }'
check "no FINAL.TXT is left in the node" test ! -e "$demo_dir/NODE1/FINAL.TXT"
check "no FINAL.TXT is left in the speech directory" test ! -e "$demo_dir/SPEECH/FINAL.TXT"

# Another template through the demo's arguments.
printf 'Node *4 has a caller.\r\n' > "$scratch/OTHER.TXT"
KEVORTA_BUILD_DIR=$build_dir KEVORTA_DEMO_NO_BUILD=1 KEVORTA_DEMO_DIR=$scratch/demo2 \
    KEVORTA_DEMO_WAV=1 "$source_dir/scripts/demo" "$scratch/OTHER.TXT" \
    "$source_dir/examples/drop-files/wwiv-lf.door.sys" </dev/null >/dev/null 2>&1
check "the demo takes another template and drop file" equal "$?" 0

# An LF drop file with an empty line would lose an item to the line rules;
# the demo hands the door a CR LF copy.
{ printf '%s\n' $(seq 1 9) JANE ''; printf '%s\n' $(seq 12 52); } > "$scratch/lf-blank.sys"
KEVORTA_BUILD_DIR=$build_dir KEVORTA_DEMO_NO_BUILD=1 KEVORTA_DEMO_DIR=$scratch/demo3 \
    KEVORTA_DEMO_WAV=1 "$source_dir/scripts/demo" "$scratch/OTHER.TXT" "$scratch/lf-blank.sys" \
    </dev/null >/dev/null 2>&1
check "the demo reads an LF drop file with an empty line" equal "$?" 0
finish
