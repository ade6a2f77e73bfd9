#!/usr/bin/env bash
# The layering check: silent and successful on the sources of this checkout; on a copy with one
# include that runs up the layers, and one that names no folder, it fails and names each
# include with the rule it breaks.
#   check_layers_test.sh CHECK-LAYERS SOURCE-FOLDER
set -euo pipefail
check_layers=$1
sources=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/qorvin-layers-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "$*"
    failures=$((failures + 1))
}

if ! output=$("$check_layers" "$sources" 2>&1) || [ -n "$output" ]; then
    fail "the sources of this checkout do not pass: $output"
fi

cp -r "$sources" "$work/src"
printf '#include <string>\n#include "model/node.h"\n' >>"$work/src/support/log_file.cpp"
printf '#include "value_vector.h"\n' >>"$work/src/values/value_matrix.cpp"
if output=$("$check_layers" "$work/src" 2>&1); then
    fail "an include of model from support passes"
fi
for expected in \
    'support/log_file.cpp:[0-9]*: #include "model/node.h"' \
    'support may include only: support platform values' \
    'values/value_matrix.cpp:[0-9]*: #include "value_vector.h"' \
    'an include names the folder of its file below src/ ("values/...")'; do
    grep -q -- "$expected" <<<"$output" || fail "missing from the report: $expected"$'\n'"$output"
done
[ "$(grep -c '#include' <<<"$output")" -eq 2 ] || fail "other includes reported:"$'\n'"$output"

[ "$failures" -eq 0 ] || exit 1
echo "layering check: passed"
