# shellcheck shell=bash
# Small helpers shared by the system test scripts.
set -uo pipefail
# shellcheck disable=SC2034 # for the scripts that source this one
source_dir=$1
build_dir=$2
failures=0
passes=0

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ke-vorta-system.XXXXXXXX")
cleanup() {
    # A speech driver a failed run left behind must not outlive the test.
    if [[ -n "${KEVORTA_RUNTIME_DIR:-}" && "$KEVORTA_RUNTIME_DIR" == "$scratch"* ]]; then
        "$build_dir/bin/speech/REMOVE" >/dev/null 2>&1 || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# Each test gets its own runtime directory, so its speech driver meets no other.
export KEVORTA_RUNTIME_DIR=$scratch/runtime
# shellcheck disable=SC2174 # its parent is the scratch directory, 0700 already
mkdir -m 0700 -p "$KEVORTA_RUNTIME_DIR"

# And a home and temporary directory of its own: what the tools it calls
# keep there (the sound library's cookie, lintian's caches) goes with it.
mkdir -m 0700 "$scratch/home" "$scratch/tmp" "$scratch/xdg-runtime"
export HOME=$scratch/home TMPDIR=$scratch/tmp XDG_RUNTIME_DIR=$scratch/xdg-runtime
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share \
    XDG_STATE_HOME=$HOME/.local/state
unset KEVORTA_CONSOLE KEVORTA_SPEECH KEVORTA_DRIVES COMSPEC KEVORTA_SCREEN_DUMP

check() {  # check DESCRIPTION COMMAND...
    local description=$1
    shift
    if "$@"; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        echo "FAILED: $description"
    fi
}

equal() { [[ "$1" == "$2" ]] || { printf '  expected: %q\n  actual:   %q\n' "$2" "$1"; return 1; }; }

# Seconds of sound in a WAV file (16-bit PCM), 0 when unreadable.
wav_seconds() { soxi -D "$1" 2>/dev/null || echo 0; }

finish() {
    echo "$passes passed, $failures failed"
    [[ $failures -eq 0 ]]
}
