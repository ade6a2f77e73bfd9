#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and builds its Debian packages, then runs the
# command-line host from each: the installed program must find the installed library beside it,
# and the library its editor, which stores credentials read from a script.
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
    bin/qorvin-host share/doc/kestrovaqorvin/README.md lib/kestrovaqorvin/kestrovaqorvin-editor \
    lib/kestrovaqorvin/libkestrovaqorvin-gtk.so; do
    [ -f "$work/prefix/$file" ] || fail "the installation lacks $file"
done
# Run from elsewhere, so that nothing of the build tree is found by accident.
identity=$(cd / && "$work/prefix/bin/qorvin-host" identity)
[[ $identity == KestrovaQorvin* ]] || fail "the installed host printed: $identity"

# qorvin-host configure through the installed library and runner, the credentials given on the
# standard input as a provisioning script gives them.
configure() {
    local host=$1 name=$2
    (cd / && printf 'operator\nsecret\n' | env QORVIN_COMMON_APPDATA="$work/data" \
        KESTROVA_CREDENTIAL_KEY_FILE="$work/key" QORVIN_EDITOR_FORM=stdin \
        "$host" configure "$name" >/dev/null)
    grep -q 'key="Credentials" value="[0-9a-f]\{16,\}"' \
        "$work/data/Halvren/Qorvin/Kestrova_${name}Configuration.xml" ||
        fail "$host configure stored no credentials"
}
configure "$work/prefix/bin/qorvin-host" Installed

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
package=$(ls "$work"/package/kestrovaqorvin_*.deb)
dialog_package=$(ls "$work"/package/kestrovaqorvin-gtk_*.deb)
dpkg-deb --field "$package" Depends | grep -q 'libodbc' || fail "the package does not depend on the ODBC library"
# A server without a desktop installs the plug-in without GTK: only the dialog's package needs it.
if dpkg-deb --field "$package" Depends | grep -q 'gtk'; then
    fail "the plug-in's package depends on GTK"
fi
dpkg-deb --field "$package" Recommends | grep -q 'kestrovaqorvin-gtk' ||
    fail "the plug-in's package does not recommend the dialog"
dpkg-deb --field "$dialog_package" Depends | grep -q 'libgtk-3-0' ||
    fail "the dialog's package does not depend on GTK"
dpkg-deb --field "$dialog_package" Depends | grep -q 'kestrovaqorvin (=' ||
    fail "the dialog's package does not depend on the plug-in"
if dpkg-deb --contents "$package" | grep -q 'gtk'; then
    fail "the plug-in's package holds the dialog module"
fi
dpkg-deb --extract "$package" "$work/root"
dpkg-deb --extract "$dialog_package" "$work/root"
[ -f "$work/root/usr/lib/kestrovaqorvin/libkestrovaqorvin-gtk.so" ] ||
    fail "the dialog module is not beside the packaged runner"
identity=$(cd / && "$work/root/usr/bin/qorvin-host" identity)
[[ $identity == KestrovaQorvin* ]] || fail "the packaged host printed: $identity"
configure "$work/root/usr/bin/qorvin-host" Packaged
echo "installed and packaged: $identity"
