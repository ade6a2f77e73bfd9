#!/bin/sh
# The plug-in library needs no window toolkit, directly or through the libraries it needs:
# only the editor's own process opens the dialog module.
set -eu
library=$1
needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
loaded=$(ldd "$library")
for pattern in gtk gdk glib gobject cairo pango X11 xcb wayland; do
    if printf '%s\n%s\n' "$needed" "$loaded" | grep -qi "$pattern"; then
        echo "the library pulls in $pattern:"
        printf '%s\n' "$loaded"
        exit 1
    fi
done
echo "no toolkit among: $(printf '%s ' $needed)"
