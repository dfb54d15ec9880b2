# shellcheck shell=bash
# ke-vorta-setup run as a script would run it, with no terminal: answers on
# standard input, and nothing at all (</dev/null) refused.
source "$(dirname "$0")/testlib.sh"

setup=$build_dir/bin/ke-vorta-setup
node=$scratch/node
mkdir -p "$node"
printf 'D:\\OLD\r\n/srv/old\r\n' > "$node/KE-VORTA.CFG"
before=$(sha1sum < "$node/KE-VORTA.CFG")

message=$(cd "$node" && setsid "$setup" </dev/null 2>&1 >/dev/null)
check "the setup with </dev/null fails with 62" equal "$?" 62
check "the setup with </dev/null says why" grep -q 'no answers on standard input' <<<"$message"
check "the setup with </dev/null keeps the old file" equal "$(sha1sum < "$node/KE-VORTA.CFG")" "$before"

(cd "$node" && printf '/srv/bbs/speech\n/srv/bbs/node1\n' | KEVORTA_CONSOLE=none "$setup" >/dev/null 2>&1)
check "piped answers are written" equal "$?" 0
check "the file holds the answers" equal "$(cat "$node/KE-VORTA.CFG")" $'/srv/bbs/speech\r\n/srv/bbs/node1\r'
finish
