# What each program loads before it does anything: the door and kvcommand
# load no shared library at all, or at least carry the C++ and GCC runtimes
# themselves (not in a sanitizer build, whose runtimes are shared), and the
# speech programs need neither a sound library
# nor the speech engine or a voice to start (those are loaded when first
# used).
source "$(dirname "$0")/testlib.sh"

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

lacks() {  # lacks PROGRAM PATTERN: no needed library of PROGRAM matches PATTERN
    local found
    found=$(needed "$1" | grep -E "$2")
    [[ -z "$found" ]] || { echo "  $1 needs: $found"; return 1; }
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
fi
for program in SBTALKER READ REMOVE; do
    check "$program needs no sound library, no engine and no voice" \
        lacks "$build_dir/bin/speech/$program" '^(libpulse|libasound|libflite)'
done
finish
