# shellcheck shell=bash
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
pwd >> "$RECORD/directories"
case "$2" in
    "Move Final.txt "*) cp FINAL.TXT "$RECORD/FINAL.TXT" && rm FINAL.TXT ;;
esac
exit 0
SCRIPT
chmod +x "$scratch/recorder"
export COMSPEC=$scratch/recorder RECORD=$record
# The private nodes are made here; the test looks for leftovers in it.
export KEVORTA_RUNTIME_DIR=$scratch/runtime-dir
mkdir -p "$scratch/speech"

make_node() {  # make_node DIR DROP-FILE NAME
    rm -rf "$1" && mkdir -p "$1"
    cp "$2" "$1/$3"
    cp "$source_dir/examples/WELCOME.TXT" "$1/"
    printf '%s\r\n%s\r\n' "$scratch/speech" "$1" > "$1/KE-VORTA.CFG"
}
reset_record() { rm -f "$record/commands" "$record/directories" "$record/FINAL.TXT"; }
first_directory() { head -n 1 "$record/directories" 2>/dev/null; }
snapshot() { (cd "$1" && ls -l --time-style=+%s . && sha1sum -- * 2>/dev/null); }
leftovers() { find "$KEVORTA_RUNTIME_DIR" -mindepth 1 -maxdepth 1 -name 'node.*' 2>/dev/null; }

# A template that speaks every item on a line of its own: FINAL.TXT line n
# is " <token n>  ".
for n in $(seq 1 52); do printf '*%s \r\n' "$n"; done > "$scratch/ALL.TXT"

# What token n must be for line n of a drop file: the line without its line
# end, NUL or 1Ah; a line with a comma or a quote whole, its quotes made
# apostrophes; otherwise without leading blanks (the door drops them); cut
# to 254 bytes; empty past the end of the file.
expected_tokens() {
    tr -d '\000\032' < "$1" | LC_ALL=C awk '
        { sub(/\r$/, ""); line = $0
          if (index(line, ",") || index(line, "\"")) gsub(/"/, "\047", line); else sub(/^ +/, "", line)
          if (NR <= 52) printf " %s  \n", substr(line, 1, 254) }
        END { for (n = NR + 1; n <= 52; n++) printf "   \n" }'
}
spoken_tokens() { tr -d '\r' < "$record/FINAL.TXT" 2>/dev/null; }

# Drop files as BBS packages and door authors keep them.
drops=$scratch/drops
mkdir -p "$drops"
cp "$source_dir/examples/drop-files/enigma-crlf.DOOR.SYS" "$drops/enigma"
cp "$source_dir/examples/drop-files/wwiv-lf.door.sys" "$drops/wwiv"
# LF line ends and empty lines, one of them line 50 as Synchronet leaves it,
# and 26 blanks on line 23.
for n in $(seq 1 52); do
    case $n in 7|8|50) echo ;; 23) printf '%26s\n' '' ;; *) echo "ITEM $n" ;; esac
done > "$drops/lf-empty"
# "City, ST" on line 11 and a quote on line 36, CR LF.
for n in $(seq 1 52); do
    case $n in 11) echo 'Austin, TX' ;; 36) echo 'J "Doc" DOE' ;; *) echo "ITEM $n" ;; esac
done | sed 's/$/\r/' > "$drops/city"
# 33 lines then comment lines, as the old format's samples are kept.
{ for n in $(seq 1 33); do printf 'ITEM %s\r\n' "$n"; done
  printf '; comments follow the items\r\n; and end the file\r\n'; } > "$drops/short-33"
for n in $(seq 1 44); do printf 'ITEM %s\r\n' "$n"; done > "$drops/short-44"
# A line longer than an item holds, NUL and 1Ah inside lines, a last line
# without a line end.
{ for n in $(seq 1 51); do
      case $n in 3) printf '%0300d\n' 0 ;; 5) printf 'NU\000L\n' ;; 6) printf 'E\032OF\n' ;; *) echo "ITEM $n" ;; esac
  done; printf 'ITEM 52'; } > "$drops/odd-bytes"

for drop in enigma wwiv lf-empty city short-33 short-44 odd-bytes; do
    node=$scratch/node-$drop
    make_node "$node" "$drops/$drop" door.sys
    before=$(snapshot "$node")
    reset_record
    (cd / && "$wrapper" "$node/door.sys" "$scratch/ALL.TXT")
    check "$drop: the door announces with status 0" equal "$?" 0
    check "$drop: each token is its line" equal "$(spoken_tokens)" "$(expected_tokens "$drops/$drop")"
    check "$drop: the door ran its seven commands" equal "$(wc -l < "$record/commands" 2>/dev/null)" 7
    check "$drop: the BBS's node directory is unchanged" equal "$(snapshot "$node")" "$before"
    check "$drop: no private node is left" equal "$(leftovers)" ""
    check "$drop: the door ran in a private node" \
        equal "$(dirname "$(first_directory)")" "$KEVORTA_RUNTIME_DIR"
done
check "the 300-byte line is cut to 254 bytes" equal "$(sed -n 3p <<<"$(spoken_tokens)" | tr -d ' ' | wc -c)" 255
reset_record
(cd / && "$wrapper" "$scratch/node-city" "$scratch/ALL.TXT")
check "city: a comma stays in its token" equal "$(sed -n 11p <<<"$(spoken_tokens)")" " Austin, TX  "
check "city: a quote becomes an apostrophe" equal "$(sed -n 36p <<<"$(spoken_tokens)")" " J 'Doc' DOE  "

# What was changed in a drop file is logged.
reset_record
(cd / && KEVORTA_LOG=$scratch/log "$wrapper" "$scratch/node-short-33" "$scratch/ALL.TXT")
check "the padding is logged" grep -q 'padded from 35 to 52 lines' "$scratch/log"
(cd / && KEVORTA_LOG=$scratch/log "$wrapper" "$scratch/node-odd-bytes" "$scratch/ALL.TXT")
check "the cut is logged" grep -q 'line 3 cut from 300 to 254 bytes' "$scratch/log"

# A drop file reached through a symbolic link, and a node reached by one.
mkdir -p "$scratch/bbs-temp" "$scratch/linked"
cp "$drops/wwiv" "$scratch/bbs-temp/door.sys"
make_node "$scratch/linked" "$drops/enigma" unused
rm "$scratch/linked/unused"
ln -s "$scratch/bbs-temp/door.sys" "$scratch/linked/DOOR.SYS"
reset_record
(cd / && "$wrapper" "$scratch/linked/DOOR.SYS" "$scratch/ALL.TXT")
check "a symlinked drop file is followed" equal "$(spoken_tokens)" "$(expected_tokens "$drops/wwiv")"
reset_record
(cd / && "$wrapper" "$scratch/linked" WELCOME.TXT)
check "a node directory with a symlinked DOOR.SYS is read" test -s "$record/FINAL.TXT"
check "the link is left as it was" test -L "$scratch/linked/DOOR.SYS"

# The configuration from --node: the BBS writes the drop file into a
# temporary directory of its own.
reset_record
(cd / && "$wrapper" --node "$scratch/node-enigma" "$scratch/bbs-temp/door.sys" WELCOME.TXT)
check "--node names where the configuration is" equal "$?" 0
check "--node: the template is taken from the node" grep -q 'JOHN DOE  from  Austin, TX' "$record/FINAL.TXT"

# SBBSNODE names the node directory when no location is given, and --crlf
# is still taken, changing nothing.
reset_record
(cd / && SBBSNODE=$scratch/node-wwiv "$wrapper" --crlf "$scratch/ALL.TXT")
check "SBBSNODE names the node directory; --crlf is accepted" \
    equal "$(spoken_tokens)" "$(expected_tokens "$drops/wwiv")"

# --as-is: the door's own rules on the BBS's own files, commas and all.
reset_record
(cd / && "$wrapper" --as-is "$scratch/node-enigma" "$scratch/ALL.TXT")
check "--as-is runs with status 0" equal "$?" 0
check "--as-is: the comma splits line 11" equal "$(sed -n 11,12p <<<"$(spoken_tokens)")" $' Austin  \n TX  '
check "--as-is: the door ran in the node directory" equal "$(first_directory)" "$scratch/node-enigma"
printf '*10 ' > "$scratch/NOEOL.TXT"
(cd / && "$wrapper" --as-is "$scratch/node-enigma" "$scratch/NOEOL.TXT")
check "--as-is passes the door's error 62 on" equal "$?" 62
check "--as-is leaves no FINAL.TXT in the node directory after the door stopped" \
    equal "$(find "$scratch/node-enigma" -iname FINAL.TXT)" ""
(cd / && "$wrapper" --as-is --node "$scratch/node-enigma" "$scratch/bbs-temp/door.sys" WELCOME.TXT 2>/dev/null)
check "--as-is refuses a drop file outside the node directory" equal "$?" 1

# A template named in another letter case, as the door finds it.
reset_record
(cd / && "$wrapper" "$scratch/node-enigma" welcome.txt)
check "a template's name in any letter case is found in the node" grep -q 'JOHN DOE' "$record/FINAL.TXT"

# Exit statuses of the wrapper and the door.
(cd / && "$wrapper" "$scratch/node-enigma" MISSING.TXT)
check "a missing template gives the door's error 53 as the exit status" equal "$?" 53
(cd / && "$wrapper" "$scratch/no-such-node" WELCOME.TXT 2>/dev/null)
check "a missing location is status 1" equal "$?" 1
check "nothing is left after failures" equal "$(leftovers)" ""

# A relative screen dump is taken where the wrapper was started.
mkdir -p "$scratch/started-here"
(cd "$scratch/started-here" && KEVORTA_SCREEN_DUMP=last-screen.txt \
    "$wrapper" "$scratch/node-enigma" WELCOME.TXT)
check "a relative screen dump lands where the wrapper started" \
    grep -q 'Returning to BBS' "$scratch/started-here/last-screen.txt"

# The real commands and speech package: a WAV file, and no FINAL.TXT
# anywhere.
mkdir -p "$scratch/wav"
(cd / && env -u COMSPEC KEVORTA_SPEECH=wav:$scratch/wav "$wrapper" "$scratch/node-city/door.sys" WELCOME.TXT)
check "a real announcement ends with status 0" equal "$?" 0
check "the announcement is in a WAV file" test -n "$(ls "$scratch/wav"/*.wav 2>/dev/null)"
check "no FINAL.TXT is left in the speech directory" equal "$(find "$scratch/speech" -iname FINAL.TXT)" ""

# A SIGTERM to the wrapper reaches the door and the private node goes.
cat > "$scratch/slow" <<'SCRIPT'
#!/bin/bash
echo $$ > "$RECORD/started"
exec sleep 600
SCRIPT
chmod +x "$scratch/slow"
rm -f "$record/started"
(cd / && COMSPEC=$scratch/slow exec "$wrapper" "$scratch/node-enigma" WELCOME.TXT) &
pid=$!
for _ in $(seq 1 600); do [[ -e "$record/started" ]] && break; sleep 0.1; done
kill -TERM "$pid"
wait "$pid"
check "a terminated wrapper ends with 143" equal "$?" 143
check "a terminated wrapper leaves no private node" equal "$(leftovers)" ""
kill "$(cat "$record/started")" 2>/dev/null

# A console name that is no device is not created by trying it.
(cd / && "$wrapper" --console "$scratch/no-such-tty" "$scratch/node-enigma" WELCOME.TXT 2>/dev/null)
check "a console that is no device: the door still announces" equal "$?" 0
check "a console that is no device is not created" test ! -e "$scratch/no-such-tty"

# The terminal the wrapper runs on is the caller's: the door's screen never
# goes there in a normal run, whatever the console setting says, and a
# sysop at that terminal is told why.
if command -v script >/dev/null 2>&1; then
    for console in /dev/tty '$(tty)'; do
        rm -f "$scratch/dump"
        seen=$(cd / && KEVORTA_SCREEN_DUMP=$scratch/dump \
               script -qec "'$wrapper' --console $console '$scratch/node-enigma' WELCOME.TXT" /dev/null </dev/null 2>&1)
        check "console $console: the door ran under a terminal" grep -q 'Returning to BBS' "$scratch/dump"
        check "console $console: nothing of the door's screen reached the caller's terminal" \
            bash -c '! grep -q "Ke-Vorta\|Returning" <<<"$1"' _ "$seen"
        check "console $console: the sysop is told the door ran headless" grep -q 'runs headless' <<<"$seen"
    done
    seen=$(cd / && script -qec "'$wrapper' --check --console \$(tty) '$scratch/node-enigma' WELCOME.TXT" \
           /dev/null </dev/null 2>&1)
    check "--check shows the door's screen on the terminal it runs on" grep -q 'Returning to BBS' <<<"$seen"
    seen=$(cd / && script -qec "'$wrapper' --console /nonexistent/tty9 '$scratch/node-enigma' WELCOME.TXT" \
           /dev/null </dev/null 2>&1)
    check "a console that cannot be opened is said on the terminal" grep -q 'cannot be opened' <<<"$seen"
fi
finish
