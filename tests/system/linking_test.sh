# shellcheck shell=bash
# What each program loads before it does anything: the door and kvcommand
# load no shared library at all, or at least carry the C++ and GCC runtimes
# themselves (not in a sanitizer build, whose runtimes are shared), and the
# speech programs carry the C++ and GCC runtimes and need neither a sound library
# nor the speech engine or a voice to start (those are loaded when first
# used).
source "$(dirname "$0")/testlib.sh"

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

lacks() {  # lacks PROGRAM PATTERN: no needed library of PROGRAM matches PATTERN
    local found
    found=$(needed "$1" | grep -E "$2")
    [[ -z "$found" ]] || { echo "  $1 needs: $found"; return 1; }
}

no_nss_lookup() {  # no_nss_lookup PROGRAM: the symbols hold neither NSS nor getpw*
    local symbols found
    symbols=$(nm --defined-only "$1" 2>/dev/null) || { echo "  $1: no symbols to read"; return 1; }
    found=$(grep -E ' (__nss_[a-z_]+|getpw[a-z_]*|getgr[a-z_]*nam[a-z_]*)$' <<<"$symbols" | head -3)
    [[ -z "$found" ]] || { echo "  $1 holds: $found"; return 1; }
}

check "readelf reads what READ needs" test -n "$(needed "$build_dir/bin/speech/READ")"
if grep -q '^KEVORTA_SANITIZE:BOOL=ON' "$build_dir/CMakeCache.txt"; then
    echo "sanitizer build: the runtime libraries stay shared, not checked"
else
    if grep -q '^KEVORTA_STATIC_PROGRAMS:BOOL=OFF' "$build_dir/CMakeCache.txt"; then
        unwanted='^(libstdc\+\+|libgcc_s)\.'
    else
        unwanted='.'
    fi
    for program in ke-vorta kvcommand; do
        check "$program needs no library it could carry itself" \
            lacks "$build_dir/bin/$program" "$unwanted"
        check "$program keeps address-space randomisation" \
            eval "readelf -h '$build_dir/bin/$program' | grep -q 'DYN '"
    done
    # A static program that looked up a user through NSS would load the
    # modules of whatever C library the host has now (LDAP, sssd): none may.
    for program in bin/ke-vorta bin/kvcommand bin/speech/REMOVE; do
        check "$program holds no NSS lookup" \
            no_nss_lookup "$build_dir/$program"
    done
    for program in SBTALKER READ REMOVE; do
        check "$program carries the C++ and GCC runtimes itself" \
            lacks "$build_dir/bin/speech/$program" '^(libstdc\+\+|libgcc_s)\.'
    done
fi
for program in SBTALKER READ REMOVE; do
    check "$program needs no sound library, no engine and no voice" \
        lacks "$build_dir/bin/speech/$program" '^(libpulse|libasound|libflite)'
done
finish
