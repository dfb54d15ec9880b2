# The logon wrapper with drop files as real BBS software writes them, and a
# command processor that records what the door asks of it.
source "$(dirname "$0")/testlib.sh"

wrapper=$build_dir/bin/ke-vorta-logon
record=$scratch/record
mkdir -p "$record"
cat > "$scratch/recorder" <<'SCRIPT'
#!/bin/bash
# Logs each command line; keeps FINAL.TXT when the door moves it.
printf '%s\n' "$2" >> "$RECORD/commands"
case "$2" in
    "Move Final.txt "*) cp FINAL.TXT "$RECORD/FINAL.TXT" && rm FINAL.TXT ;;
esac
exit 0
SCRIPT
chmod +x "$scratch/recorder"
export COMSPEC=$scratch/recorder RECORD=$record

expected_line=$'Attention sysop.  JOHN DOE  from  Austin  is logging on to node  1  .\r'
make_node() {  # make_node DIR DROP-FILE NAME
    rm -rf "$1" && mkdir -p "$1"
    cp "$2" "$1/$3"
    cp "$source_dir/examples/WELCOME.TXT" "$1/"
    printf 'C:\\SPEECH\r\nC:\\NODE1\r\n' > "$1/KE-VORTA.CFG"
}
reset_record() { rm -f "$record/commands" "$record/FINAL.TXT"; }

# ENiGMA writes CR LF and is passed the node directory.
node=$scratch/enigma
make_node "$node" "$source_dir/examples/drop-files/enigma-crlf.DOOR.SYS" DOOR.SYS
reset_record
(cd / && "$wrapper" "$node" WELCOME.TXT)
check "the door runs in the node directory it was given" equal "$?" 0
check "FINAL.TXT announces the caller from the ENiGMA drop file" \
    equal "$(cat "$record/FINAL.TXT" 2>/dev/null)" "$expected_line"
check "the door ran its seven commands" equal "$(wc -l < "$record/commands")" 7

# WWIV writes door.sys with LF line ends and is passed the drop file itself;
# the CR LF copy leaves the BBS's files as they were.
node=$scratch/wwiv
make_node "$node" "$source_dir/examples/drop-files/wwiv-lf.door.sys" door.sys
before=$(cd "$node" && ls -l --time-style=+%s . && sha1sum *)
reset_record
(cd / && "$wrapper" --crlf "$node/door.sys" WELCOME.TXT)
check "the door runs on a CR LF copy of an LF drop file" equal "$?" 0
check "FINAL.TXT announces the caller from the WWIV drop file" \
    equal "$(cat "$record/FINAL.TXT" 2>/dev/null)" "$expected_line"
check "the BBS's node directory is unchanged" equal "$(cd "$node" && ls -l --time-style=+%s . && sha1sum *)" "$before"

# An LF drop file whose empty line is swallowed shifts the lines after it;
# the CR LF copy keeps them in place.
printf '%s\n' $(seq 1 49) > "$scratch/lf.sys"
printf '\n%s\n%s\n%s\n' 51 52 53 >> "$scratch/lf.sys"
make_node "$scratch/shift" "$scratch/lf.sys" DOOR.SYS
printf '*51 \r\n' > "$scratch/shift/WELCOME.TXT"
reset_record
(cd "$scratch/shift" && "$wrapper" WELCOME.TXT)
check "without the copy an LF drop file's empty line shifts line 52 into entry 51" \
    equal "$(cat "$record/FINAL.TXT" 2>/dev/null)" $' 52  \r'
reset_record
(cd "$scratch/shift" && "$wrapper" --crlf WELCOME.TXT)
check "with the CR LF copy entry 51 is line 51" equal "$(cat "$record/FINAL.TXT" 2>/dev/null)" $' 51  \r'

# SBBSNODE names the node directory when no location is given.
reset_record
(cd / && SBBSNODE=$scratch/enigma "$wrapper" WELCOME.TXT)
check "SBBSNODE names the node directory" equal "$(cat "$record/FINAL.TXT" 2>/dev/null)" "$expected_line"

# A drop file of another name is handed over as DOOR.SYS.
node=$scratch/renamed
make_node "$node" "$source_dir/examples/drop-files/enigma-crlf.DOOR.SYS" DOOR7.SYS
reset_record
(cd / && "$wrapper" "$node/DOOR7.SYS" WELCOME.TXT)
check "a drop file named DOOR7.SYS is read" equal "$(cat "$record/FINAL.TXT" 2>/dev/null)" "$expected_line"

# A relative screen dump is taken where the wrapper was started, also when
# the door runs in a private copy of the node.
mkdir -p "$scratch/started-here"
(cd "$scratch/started-here" && KEVORTA_SCREEN_DUMP=last-screen.txt \
    "$wrapper" --crlf "$scratch/enigma" WELCOME.TXT)
check "a relative screen dump lands where the wrapper started" \
    grep -q 'Returning to BBS' "$scratch/started-here/last-screen.txt"

# The door's exit status is passed on.
(cd / && "$wrapper" "$scratch/enigma" MISSING.TXT)
check "a missing template gives the door's error 53 as the exit status" equal "$?" 53

# The terminal the wrapper runs on is the caller's: the door's screen never
# goes there, whatever KEVORTA_CONSOLE says.
if command -v script >/dev/null 2>&1; then
    reset_record
    seen=$(cd / && KEVORTA_CONSOLE=/dev/tty KEVORTA_SCREEN_DUMP=$scratch/dump \
           script -qec "'$wrapper' '$scratch/enigma' WELCOME.TXT" /dev/null </dev/null 2>&1)
    check "the door ran under a terminal" grep -q 'Returning to BBS' "$scratch/dump"
    check "nothing of the door's screen reached the caller's terminal" \
        bash -c '! grep -q "Ke-Vorta\|Returning" <<<"$1"' _ "$seen"
fi
finish
