#!/usr/bin/env bash
# The editor's terminal form under Wine: "qorvin-host configure" typed at a terminal, with the
# terminal asked for, runs the editor in the DLL runner, a windowed program without a console of
# its own, which asks on the console of the command that started it. The password is not shown;
# what was stored is read back with qorvin_stored_credentials.exe.
#
#   windows_terminal_test.sh QORVIN_HOST_EXE STORED_CREDENTIALS_EXE
#
# Uses the Wine prefix of WINEPREFIX. The terminal is a pseudo-terminal of script(1), which
# passes on what is typed; the answers go in one by one after their questions have appeared.
set -euo pipefail
host=$1
stored=$2
: "${WINEPREFIX:?the Wine prefix to run in}"
export WINEDEBUG=-all
command -v script >/dev/null || { echo "skipped: script(1) is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/common"
export QORVIN_COMMON_APPDATA="Z:${work//\//\\}\\common" QORVIN_EDITOR_FORM=terminal

fail() {
    echo "FAILED: $*"
    [ -f "$work/shown" ] && tr -d '\r' <"$work/shown" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g'
    exit 1
}

# Types each answer once the question before it is on the terminal (at most 60 s for each).
answer() {
    local question answer
    while [ $# -gt 0 ]; do
        question=$1 answer=$2
        shift 2
        for _ in $(seq 1 600); do
            tr -d '\r' <"$work/shown" 2>/dev/null | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' |
                grep -qF "$question" && break
            sleep 0.1
        done
        printf '%s\r' "$answer"
    done
    sleep 2
}

answer "User name:" "operator" "Password:" "s3cret pass" "[y/N]" "y" |
    timeout -k 5 120 script -qfec "wine '$host' configure Console" "$work/shown" >/dev/null ||
    fail "the host did not end well"

shown=$(tr -d '\r' <"$work/shown" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g')
grep -qF "Please open the file" <<<"$shown" || fail "the editor did not say where the file is"
if grep -qF "s3cret" <<<"$shown"; then
    fail "the password was shown on the terminal"
fi
stored_now=$(timeout -k 5 60 wine "$stored" Console | tr -d '\r')
[ "$stored_now" = "operator|s3cret pass" ] || fail "stored: $stored_now"
