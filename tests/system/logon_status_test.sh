# shellcheck shell=bash
# The logon wrapper hands the BBS the door's exit status unchanged, whether
# the caller was announced, a command failed, or the door stopped on an error.
source "$(dirname "$0")/testlib.sh"

wrapper=$build_dir/bin/ke-vorta-logon
cat > "$scratch/recorder" <<'SCRIPT'
#!/bin/bash
# Fails the command line named by FAIL_COMMAND, does nothing else.
[[ "$2" == "${FAIL_COMMAND:-}" ]] && exit 1
case "$2" in
    "Move Final.txt "*) rm -f FINAL.TXT ;;
esac
exit 0
SCRIPT
chmod +x "$scratch/recorder"
export COMSPEC=$scratch/recorder

node=$scratch/node
mkdir -p "$node"
cp "$source_dir/examples/DOOR.SYS" "$source_dir/examples/WELCOME.TXT" "$node/"
printf 'C:\\SPEECH\r\nC:\\NODE1\r\n' > "$node/KE-VORTA.CFG"

# Each row: the failing command line, and the status the BBS must see.
while IFS='|' read -r failing expected; do
    FAIL_COMMAND=$failing "$wrapper" "$node" WELCOME.TXT >/dev/null 2>&1
    check "status $expected when \"$failing\" fails" equal "$?" "$expected"
done <<'ROWS'
|0
CD C:\SPEECH|102
READ<FINAL.TXT|104
ROWS

"$wrapper" "$node" NOSUCH.TXT >/dev/null 2>&1
check "a fatal error's number reaches the BBS" equal "$?" 53

finish
