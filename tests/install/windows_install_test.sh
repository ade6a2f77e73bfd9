#!/usr/bin/env bash
# The installer under Wine: msiexec installs the DLL, qorvin-host.exe, the header and the README
# under Program Files; the installed host reads the sample plant cell for cell as the Linux build
# does, keeps its files under C:\ProgramData\Halvren\Qorvin with CR LF line ends in the logs, and
# ends promptly after closing its connection; msiexec removes it all again.
#   windows_install_test.sh MSI SAMPLE-PLANT LINUX-HOST
# Runs in the Wine prefix of WINEPREFIX. Without a Linux host to compare with, it is skipped
# (exit 77).
set -euo pipefail
msi=$1
sample_plant=$2
linux_host=$3
[ -x "$linux_host" ] || {
    echo "no Linux build of qorvin-host at $linux_host to compare with"
    exit 77
}
: "${WINEPREFIX:?the Wine prefix to install into}"
work=$(mktemp -d "${TMPDIR:-/tmp}/qorvin-msi-test.XXXXXX")
program_folder="$WINEPREFIX/drive_c/Program Files/Halvren/KestrovaQorvin"
data_folder="$WINEPREFIX/drive_c/ProgramData/Halvren/Qorvin"
cleanup() {
    timeout -k 5 120 wine msiexec /x "$(winepath -w "$msi")" /qn >/dev/null 2>&1 || true
    rm -rf "$work" "$data_folder"
}
trap cleanup EXIT

win() { timeout -k 5 120 wine "$@"; }

win msiexec /i "$(winepath -w "$msi")" /qn
for file in bin/kestrovaqorvin.dll bin/qorvin-host.exe include/qorvin2.h include/qorvin2_functions.inc README.md; do
    [ -f "$program_folder/$file" ] || {
        echo "the installer did not install $file"
        exit 1
    }
done

# One plant; the Linux host reads it through its own data folder, the installed one through the
# machine's common application-data folder of the prefix.
end="2024-03-31 12:00:00"
eval "export $("$sample_plant" "$work/plant" --end "$end" --print-environment 2>/dev/null)"
linux_data=$QORVIN_COMMON_APPDATA/Halvren/Qorvin
rm -rf "$data_folder"
mkdir -p "$data_folder"
cp "$linux_data/Kestrova_PlantConfiguration.xml" "$data_folder/"

tags=(Line1/FeedFlow Line1/ReactorTemp Line1/ReactorPressure Line1/TankLevel Line1/Status Line2/Status)
host_exe="$program_folder/bin/qorvin-host.exe"
# compare ARGUMENT...: the installed host prints what the Linux build prints, and ends in time.
compare() {
    local expected actual started took
    expected=$("$linux_host" "$@")
    started=$(date +%s)
    actual=$(env -u QORVIN_COMMON_APPDATA timeout -k 5 120 wine "$host_exe" "$@" | tr -d '\r')
    took=$(($(date +%s) - started))
    if [ "$actual" != "$expected" ]; then
        echo "the installed host read otherwise than the Linux build: qorvin-host $*"
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | head -20
        exit 1
    fi
    # Wine starts a program in a second or two; a host that hangs on at its end takes the timeout.
    if [ "$took" -gt 60 ]; then
        echo "the installed host took $took s for qorvin-host $*"
        exit 1
    fi
}
compare tree Plant
compare history Plant --start "2024-03-31 10:00:00" --step 60 --rows 121 "${tags[@]}"
compare batches Plant Batches --from "2024-03-31 06:00:00" --to "2024-03-31 12:00:00"

log="$data_folder/Kestrova_PlantQorvinLog.log"
[ -s "$log" ] || {
    echo "no log of the connection under C:\\ProgramData\\Halvren\\Qorvin:"
    ls -la "$data_folder"
    exit 1
}
if grep -q $'[^\r]$' "$log" || ! grep -q $'\r$' "$log"; then
    echo "the log's lines do not all end in CR LF:"
    od -c "$log" | head -5
    exit 1
fi
[ -f "$data_folder/Kestrova_PlantConfiguration.xml" ] || {
    echo "the configuration is gone from the data folder"
    exit 1
}
