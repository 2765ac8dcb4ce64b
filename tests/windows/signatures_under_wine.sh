#!/usr/bin/env bash
# The signature cases of the Windows tests (WindowsSignature.*) under Wine, over files
# signed for this run: a throw-away authority with two code-signing certificates
# (scripts/signing-test-ca), another authority that is never trusted, copies of the
# probe and a small installer package unsigned and signed by each, and a signed probe
# changed after signing. Nothing of it outlives the run.
# Usage: signatures_under_wine.sh SOURCE-DIR WINE TEST-PROGRAM
set -euo pipefail
source_dir="$1" wine="$2" test_program="$3"
bin="$(dirname "$test_program")"
files="$(mktemp -d "${TMPDIR:-/tmp}/korvalt-signed-XXXXXX")"
trap 'rm -rf "$files"' EXIT

"$source_dir/scripts/signing-test-ca" "$files/kit" >/dev/null
"$source_dir/scripts/signing-test-ca" "$files/untrusted" "Korvalt Test Signing Authority" >/dev/null
cp "$files/kit/authority.der" "$files/kit/signing.der" "$files/kit/other.der" "$files/"

# A small package, made as the build makes its own.
mkdir "$files/msi"
printf 'Korvalt Sync\n' >"$files/msi/lisez-moi.txt"
cat >"$files/msi/small.wxs" <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Korvalt Sync" Language="1036" Codepage="1252" Version="0.1.13"
           Manufacturer="Korvalt" UpgradeCode="3d0c2f71-5a8e-4b1c-9f62-7e4a1b0c9d55">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser" />
    <Media Id="1" Cabinet="small.cab" EmbedCab="yes" />
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="INSTALLDIR" Name="Korvalt Test">
          <Component Id="Readme" Guid="5b7e2c90-1d4f-4e3a-8c6b-2f0a9e1d7c34">
            <File Id="readme" Name="lisez-moi.txt" Source="lisez-moi.txt" />
            <RegistryValue Root="HKCU" Key="Software\Korvalt\Test" Name="Readme"
                           Type="integer" Value="1" KeyPath="yes" />
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Readme" /></Feature>
  </Product>
</Wix>
WXS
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
  sign untrusted signing "$source" "$files/$stem-untrusted.$extension"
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
