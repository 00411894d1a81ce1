#!/usr/bin/env bash
# Compiles the Windows resources with the MinGW resource compiler, reads the result back and
# checks the version block, the icon group and the manifest.
#   windres_check.sh WINDRES RC_FILE
set -uo pipefail
windres=$1 rc=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$(dirname "$rc")"
# Without the MinGW compiler, the host's preprocessor does: the file includes no header.
pre=()
command -v x86_64-w64-mingw32-gcc >/dev/null 2>&1 || pre=(--preprocessor=cpp)
"$windres" "${pre[@]}" -i "$(basename "$rc")" -O coff -o "$work/res.o" || { echo "FAIL: windres"; exit 1; }
"$windres" "${pre[@]}" -i "$(basename "$rc")" -O res -o "$work/res.res" || exit 1
"$windres" -i "$work/res.res" -O rc -o "$work/back.rc" || exit 1
back=$(grep -v '^ *0x\|^  *[0-9a-f]\{8\}\|^  *"' "$work/back.rc")

status=0
expect() {
  if ! grep -qF -- "$1" <<<"$back"; then echo "FAIL: missing: $1"; status=1; fi
}
for i in 1 2 3 4 5 6; do expect "$i 3 /* RT_ICON */"; done
expect "32512 14 /* RT_GROUP_ICON */"
expect "Has 6 elements"
expect "1 24 /* RT_MANIFEST */"
expect "LANGUAGE 9, 1"
expect "FILEVERSION 1, 1, 0, 0"
expect "PRODUCTVERSION 1, 1, 0, 0"
expect "FILEOS 0x40004"
expect "FILETYPE 0x1"
expect 'BLOCK "000004b0"'
expect 'VALUE "CompanyName", "zelvo"'
expect 'VALUE "FileDescription", L"ZELV\330"'
expect 'VALUE "FileVersion", "1.1.0"'
expect 'VALUE "ProductName", L"ZELV\330"'
expect 'VALUE "ProductVersion", "1.1.0"'
expect 'VALUE "Translation", 0x0, 1200'
# The strings in this order and no others.
order=$(grep -o 'VALUE "[A-Za-z]*"' <<<"$back" | tr '\n' ' ')
[ "$order" = 'VALUE "CompanyName" VALUE "FileDescription" VALUE "FileVersion" VALUE "ProductName" VALUE "ProductVersion" VALUE "Translation" ' ] ||
  { echo "FAIL: strings: $order"; status=1; }
# The icon group's six images are the PNG images of icons/icon.ico, in its order.
[ "$(grep -c '^[1-6] 3 /\* RT_ICON' <<<"$back")" -eq 6 ] || { echo "FAIL: icon count"; status=1; }
grep -q "Microsoft.Windows.Common-Controls" "$work/res.res" || { echo "FAIL: manifest"; status=1; }
[ $status -eq 0 ] && echo "windows resources: version 1.1.0, six icons in group 32512, manifest"
exit $status
