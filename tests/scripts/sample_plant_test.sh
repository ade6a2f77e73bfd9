#!/usr/bin/env bash
# The sample plant for a fixed end: its contents, the same database for the same end, a second
# run that keeps an edited configuration, the environment it prints, and a refused end time.
# The end lies a few hours after the start of summer time, so that the day crosses it.
#   sample_plant_test.sh SAMPLE-PLANT
set -euo pipefail
sample_plant=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/qorvin-plant-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TZ=Europe/Berlin
end="2024-03-31 12:00:00"
failures=0

fail() {
    echo "$*"
    failures=$((failures + 1))
}

"$sample_plant" "$work/a" --end "$end" 2>/dev/null
"$sample_plant" "$work/b" --end "$end" 2>/dev/null

# query -> expected
checks=(
    "SELECT count(*), min(TimeStamp), max(TimeStamp) FROM Line1 -> 8641|2024-03-30 11:00:00|2024-03-31 12:00:00"
    "SELECT count(*) FROM Line1 WHERE TimeStamp >= '2024-03-31 02:00:00' AND TimeStamp < '2024-03-31 03:00:00' -> 0"
    "SELECT count(*) - count(FeedFlow), count(*) - count(ReactorTemp), count(*) - count(ReactorPressure), count(*) - count(TankLevel), count(*) - count(Status) FROM Line1 -> 60|30|60|30|0"
    "SELECT FeedFlow, ReactorTemp, ReactorPressure, TankLevel, Status FROM Line1 ORDER BY TimeStamp DESC LIMIT 1 -> 43.8|192.1|14.3|20.0|Starting"
    "SELECT count(*), min(TimeStamp), max(TimeStamp) FROM Line2 -> 1431|2024-03-30 11:00:00|2024-03-31 12:00:00"
    "SELECT count(*), count([End]), min([Begin]) FROM Batches -> 12|9|2024-03-30 11:30:00"
    "SELECT group_concat(Unit || ' ' || BatchID || ' ' || [Begin], ', ') FROM (SELECT * FROM Batches WHERE [End] IS NULL ORDER BY Unit) -> Dryer D1-103 2024-03-31 10:00:00, Reactor1 R1-105 2024-03-31 10:30:00, Reactor2 R2-104 2024-03-31 11:30:00"
    "SELECT count(*) FROM Batches b JOIN Events e ON e.BatchID = b.BatchID WHERE e.EventTime < b.[Begin] OR e.EventTime > coalesce(b.[End], '$end') -> 0"
    "SELECT group_concat(TagName || ' ' || n, ', ') FROM (SELECT TagName, count(*) AS n FROM Events GROUP BY TagName ORDER BY TagName) -> ChargeWeight 12, FinalYield 9, LabSample 25"
    "SELECT group_concat(EventTime || ' ' || TagName || ' ' || Value, ', ') FROM (SELECT * FROM Events WHERE BatchID = 'R1-101' ORDER BY EventTime) -> 2024-03-30 11:35:00 ChargeWeight 1215.0, 2024-03-30 13:30:00 LabSample 314.5, 2024-03-30 15:30:00 LabSample 322.0, 2024-03-30 16:30:00 FinalYield 93.5"
    "SELECT group_concat(TagName, ', ') FROM (SELECT TagName FROM EventTags ORDER BY TagName) -> ChargeWeight, FinalYield, LabSample"
)
for check in "${checks[@]}"; do
    query=${check%% -> *}
    expected=${check#* -> }
    actual=$(sqlite3 "$work/a/plant.sqlite" "$query" 2>&1) || true
    [ "$actual" = "$expected" ] || fail "$query: expected $expected, got $actual"
done

[ "$(sqlite3 "$work/a/plant.sqlite" .dump)" = "$(sqlite3 "$work/b/plant.sqlite" .dump)" ] ||
    fail "two plants with the same end differ"

configuration=$work/a/data/Halvren/Qorvin/Kestrova_PlantConfiguration.xml
grep -q '<setting key="DSN" value="QorvinSamplePlant" />' "$configuration" ||
    fail "the configuration does not name the data source"
sed -i 's/"LogLevel" value="3"/"LogLevel" value="4"/' "$configuration"
expected_environment="QORVIN_COMMON_APPDATA=$work/a/data ODBCSYSINI=$work/a ODBCINI=$work/a/odbc.ini"
output=$("$sample_plant" "$work/a" --end "2025-01-01 00:00:00" --print-environment 2>&1)
[ "$output" = "$expected_environment" ] ||
    fail "a second run printed \"$output\", not only \"$expected_environment\""
grep -q '"LogLevel" value="4"' "$configuration" || fail "a second run replaced the configuration"
[ "$(sqlite3 "$work/a/plant.sqlite" 'SELECT max(TimeStamp) FROM Line1')" = "$end" ] ||
    fail "a second run replaced the database"
grep -qx "Database=$work/a/plant.sqlite" "$work/a/odbc.ini" || fail "odbc.ini does not name the database"

for refused in "2024-03-31 02:30:00" "2024-02-30 00:00:00" "now"; do
    if "$sample_plant" "$work/c" --end "$refused" 2>/dev/null || [ -e "$work/c" ]; then
        fail "the end \"$refused\" was not refused before anything was created"
    fi
done

[ "$failures" -eq 0 ]
