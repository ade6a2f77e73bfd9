#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and builds its Debian package, then runs the
# command-line host from each: the installed program must find the installed library beside it.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    printf 'FAILED: %s\n' "$*" >&2
    exit 1
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in lib/libkestrovaqorvin.so include/qorvin2.h include/qorvin2_functions.inc \
    bin/qorvin-host share/doc/kestrovaqorvin/README.md; do
    [ -f "$work/prefix/$file" ] || fail "the installation lacks $file"
done
# Run from elsewhere, so that nothing of the build tree is found by accident.
identity=$(cd / && "$work/prefix/bin/qorvin-host" identity)
[[ $identity == KestrovaQorvin* ]] || fail "the installed host printed: $identity"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
package=$(ls "$work"/package/kestrovaqorvin_*.deb)
dpkg-deb --field "$package" Depends | grep -q 'libodbc' || fail "the package does not depend on the ODBC library"
dpkg-deb --extract "$package" "$work/root"
identity=$(cd / && "$work/root/usr/bin/qorvin-host" identity)
[[ $identity == KestrovaQorvin* ]] || fail "the packaged host printed: $identity"
echo "installed and packaged: $identity"
