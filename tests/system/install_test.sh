# shellcheck shell=bash
# An install into a temporary prefix, then the door run from there with the
# installed paths only: the wrapper finds the door, kvcommand and the speech
# package beside itself.
source "$(dirname "$0")/testlib.sh"

prefix=$scratch/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
check "cmake --install succeeds" equal "$?" 0
for path in bin/ke-vorta bin/ke-vorta-setup bin/kvcommand bin/ke-vorta-logon \
            bin/ke-vorta-error-position lib/ke-vorta/speech/SBTALKER lib/ke-vorta/speech/READ lib/ke-vorta/speech/REMOVE; do
    check "$path is installed and executable" test -x "$prefix/$path"
done
for path in share/ke-vorta/examples/DOOR.SYS share/ke-vorta/examples/WELCOME.TXT \
            share/doc/ke-vorta/README.md share/doc/ke-vorta/copyright share/doc/ke-vorta/changelog.gz \
            share/man/man1/ke-vorta.1.gz share/man/man1/ke-vorta-setup.1.gz \
            share/man/man1/kvcommand.1.gz share/man/man1/ke-vorta-logon.1.gz \
            share/man/man1/ke-vorta-speech.1.gz share/man/man1/ke-vorta-error-position.1.gz \
            share/ke-vorta/error-positions.txt share/lintian/overrides/ke-vorta; do
    check "$path is installed" test -f "$prefix/$path"
done

# A node prepared from the installed examples, configured by the installed setup.
node=$scratch/node1
speech=$scratch/speech
mkdir -p "$node" "$speech" "$scratch/wav"
cp "$prefix/share/ke-vorta/examples/DOOR.SYS" "$prefix/share/ke-vorta/examples/WELCOME.TXT" "$node/"
(cd "$node" && printf '%s\n%s\n' "$speech" "$node" | KEVORTA_CONSOLE=none "$prefix/bin/ke-vorta-setup" >/dev/null)
check "the installed setup writes the configuration" test -s "$node/KE-VORTA.cfg" -o -s "$node/KE-VORTA.CFG"

(
    cd /
    export PATH=/usr/bin:/bin
    KEVORTA_SPEECH=wav:$scratch/wav "$prefix/bin/ke-vorta-logon" "$node" WELCOME.TXT
)
check "the installed door runs through the wrapper with exit status 0" equal "$?" 0
wav=$(ls -1 "$scratch"/wav/*.wav 2>/dev/null | head -n 1)
check "the installed speech package wrote the announcement" test -n "$wav"
check "the announcement is longer than a second" \
    awk -v s="$(wav_seconds "${wav:-/nonexistent}")" 'BEGIN { exit !(s > 1.0) }'
check "no FINAL.TXT is left" test ! -e "$node/FINAL.TXT" -a ! -e "$speech/FINAL.TXT"

if command -v dpkg-deb >/dev/null 2>&1 && [[ "${KEVORTA_TEST_PACKAGE:-1}" == 1 ]]; then
    (cd "$scratch" && cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/package" >/dev/null 2>&1)
    deb=$(ls -1 "$scratch"/package/*.deb 2>/dev/null | head -n 1)
    check "cpack builds a Debian package" test -n "$deb"
    if [[ -n "$deb" ]]; then
        contents=$(dpkg-deb -c "$deb")
        for path in ./usr/bin/ke-vorta ./usr/bin/kvcommand ./usr/lib/ke-vorta/speech/READ \
                    ./usr/lib/ke-vorta/speech/ke-vorta-festival.so \
                    ./usr/share/man/man1/ke-vorta-speech.1.gz ./usr/share/doc/ke-vorta/copyright; do
            check "the package holds $path" grep -q " $path\$" <<<"$contents"
        done
        check "the package depends on the speech engine's library" \
            grep -q 'libflite1' <<<"$(dpkg-deb -f "$deb" Depends)"
        check "the package depends on festival's library, which its module links" \
            grep -q 'libestools2.5' <<<"$(dpkg-deb -f "$deb" Depends)"
        check "the package recommends festival's HTS voice" \
            grep -q 'festvox-us-slt-hts' <<<"$(dpkg-deb -f "$deb" Recommends)"
        if command -v lintian >/dev/null 2>&1; then
            lintian_report=$(lintian --tag-display-limit 0 "$deb" 2>&1)
            echo "$lintian_report" | grep -E '^[EW]: ' || true
            check "lintian finds no error in the package" \
                bash -c '! grep -q "^E: " <<<"$1"' _ "$lintian_report"
            check "lintian finds no warning in the package" \
                bash -c '! grep -q "^W: " <<<"$1"' _ "$lintian_report"
        else
            echo "skipped: lintian is not installed (scripts/install-deps --tests installs it)"
        fi
    fi
fi
finish
