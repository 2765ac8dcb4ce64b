#!/usr/bin/env bash
# The signature cases of the Windows tests (WindowsSignature.*) under Wine, over files
# signed for this run: a throw-away authority with its certificates (scripts/signing-test-ca:
# ours, ours renewed, another publisher's, ours without the code-signing usage, and
# three names that share our CN and O but are not ours: an L added, a second O, a NUL
# and more after our CN), another
# authority that is never trusted, copies of the probe and a small installer package
# unsigned and signed by each, and a signed probe changed after signing. Nothing of it outlives the run.
# Usage: signatures_under_wine.sh SOURCE-DIR WINE TEST-PROGRAM
set -euo pipefail
source_dir="$1" wine="$2" test_program="$3"
bin="$(dirname "$test_program")"
files="$(mktemp -d "${TMPDIR:-/tmp}/korvalt-signed-XXXXXX")"
trap 'rm -rf "$files"' EXIT

"$source_dir/scripts/signing-test-ca" "$files/kit" >/dev/null
"$source_dir/scripts/signing-test-ca" "$files/untrusted" "Korvalt Test Signing Authority" >/dev/null
cp "$files/kit/authority.der" "$files/kit/signing.der" "$files/kit/renewed.der" \
  "$files/kit/other.der" "$files/"

# A small package, made as the build makes its own.
mkdir "$files/msi"
printf 'Korvalt Sync\n' >"$files/msi/lisez-moi.txt"
cp "$source_dir/tests/updates/small-package.wxs" "$files/msi/small.wxs"
(cd "$files/msi" && wixl -a x64 -o small.msi small.wxs)

cp "$bin/korvalt_win_probe.exe" "$files/probe-unsigned.exe"
cp "$files/msi/small.msi" "$files/package-unsigned.msi"
sign() {  # KIT NAME IN OUT
  osslsigncode sign -pkcs12 "$files/$1/$2.pfx" -readpass "$files/$1/password" -h sha256 \
    -n "Korvalt Sync" -in "$3" -out "$4" >/dev/null
}
for kind in probe-unsigned.exe:probe package-unsigned.msi:package; do
  source="$files/${kind%%:*}" stem="${kind##*:}" extension="${source##*.}"
  sign kit signing "$source" "$files/$stem-signing.$extension"
  sign kit other "$source" "$files/$stem-other.$extension"
  sign kit renewed "$source" "$files/$stem-renewed.$extension"
  sign kit plain "$source" "$files/$stem-plain.$extension"
  sign untrusted signing "$source" "$files/$stem-untrusted.$extension"
done
for kind in locality second-o nul-cn; do
  sign kit "$kind" "$files/package-unsigned.msi" "$files/package-$kind.msi"
done
# One byte of the signed probe's code changed (the middle of the file lies in it).
cp "$files/probe-signing.exe" "$files/probe-changed.exe"
size=$(stat -c %s "$files/probe-changed.exe")
printf '\xcc' | dd of="$files/probe-changed.exe" bs=1 seek=$((size / 2)) conv=notrunc status=none
osslsigncode verify -CAfile "$files/kit/authority.pem" -in "$files/probe-changed.exe" >/dev/null &&
  { echo "the changed probe still verifies" >&2; exit 1; }

# The folder as the Windows program sees it.
export KORVALT_SIGNED_FILES="Z:$files"
exec "$(dirname "$0")/run_under_wine.sh" "$wine" "$test_program" --gtest_filter='WindowsSignature.*'
