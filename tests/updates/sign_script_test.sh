#!/usr/bin/env bash
# The build's signing step (cmake/sign.cmake) with a real osslsigncode behind a wrapper
# that records how it was called: the file is signed (SHA-256, « Korvalt Sync »); the
# password is never on its command line but in a file that only the owner can open, in
# a folder that only the owner can open, both gone afterwards; a wrong password fails
# the step and leaves no unsigned file behind, and so does a timestamp authority that
# does not answer; without a certificate nothing is signed;
# as a linker launcher it links, then signs the linked file.
# Usage: sign_script_test.sh SOURCE-DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/korvalt-sign-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

"$source_dir/scripts/signing-test-ca" "$work/kit" >/dev/null
mkdir "$work/msi"
printf 'Korvalt Sync\n' >"$work/msi/lisez-moi.txt"
cp "$source_dir/tests/updates/small-package.wxs" "$work/msi/small.wxs"
(cd "$work/msi" && wixl -a x64 -o small.msi small.wxs)

real="$(command -v osslsigncode)"
cat >"$work/osslsigncode" <<WRAPPER
#!/bin/sh
printf '%s\n' "\$@" >>"$work/arguments"
previous=""
for argument in "\$@"; do
  if [ "\$previous" = -readpass ]; then
    stat -c '%a' "\$argument" >>"$work/modes"
    stat -c '%a' "\$(dirname "\$argument")" >>"$work/modes"
    printf '%s\n' "\$argument" >>"$work/password-files"
  fi
  previous="\$argument"
done
exec "$real" "\$@"
WRAPPER
chmod +x "$work/osslsigncode"

password="$(cat "$work/kit/password")"
sign() {  # FILE [cmake arguments...]
  local file="$1"
  shift
  cmake "-DFILE=$file" "-DOSSLSIGNCODE=$work/osslsigncode" "-DPRODUCT=Korvalt Sync" "$@" \
    -P "$source_dir/cmake/sign.cmake"
}

# Signed, the password kept off the command line.
mkdir "$work/out"
cp "$work/msi/small.msi" "$work/out/package.msi"
KORVALT_SIGNING_PFX="$work/kit/signing.pfx" KORVALT_SIGNING_PASSWORD="$password" \
  sign "$work/out/package.msi" >/dev/null
osslsigncode verify -CAfile "$work/kit/authority.pem" -in "$work/out/package.msi" >"$work/verify" ||
  fail "the package does not verify"
grep -q 'Message digest algorithm *: SHA256' "$work/verify" || fail "not SHA-256"
grep -q 'Text description: Korvalt Sync' "$work/verify" || fail "no product name"
grep -qF -- "$password" "$work/arguments" && fail "the password was on the command line"
[ "$(cat "$work/modes")" = "$(printf '600\n700')" ] || fail "password file modes: $(cat "$work/modes")"
[ ! -e "$(cat "$work/password-files")" ] || fail "the password file is left"
[ -z "$(ls -A "$work/out" | grep -v '^package.msi$')" ] || fail "left behind: $(ls -A "$work/out")"

# A wrong password: the step fails and removes the unsigned file.
cp "$work/msi/small.msi" "$work/out/wrong.msi"
if KORVALT_SIGNING_PFX="$work/kit/signing.pfx" KORVALT_SIGNING_PASSWORD="pas le bon" \
  sign "$work/out/wrong.msi" >/dev/null 2>&1; then
  fail "signed with a wrong password"
fi
[ ! -e "$work/out/wrong.msi" ] || fail "an unsigned file is left where a signed one belongs"
[ -z "$(ls -A "$work/out" | grep -v '^package.msi$')" ] || fail "left behind: $(ls -A "$work/out")"

# A timestamp authority is asked for with -ts; one that does not answer (nothing listens
# on port 9 of this machine) fails the step rather than give an untimestamped file.
: >"$work/arguments"
cp "$work/msi/small.msi" "$work/out/stamped.msi"
if KORVALT_SIGNING_PFX="$work/kit/signing.pfx" KORVALT_SIGNING_PASSWORD="$password" \
  KORVALT_SIGNING_TIMESTAMP=http://127.0.0.1:9/ sign "$work/out/stamped.msi" >/dev/null 2>&1; then
  fail "signed without its timestamp"
fi
grep -qx -- -ts "$work/arguments" && grep -qx 'http://127.0.0.1:9/' "$work/arguments" ||
  fail "no -ts for the timestamp authority: $(cat "$work/arguments")"
[ ! -e "$work/out/stamped.msi" ] || fail "an untimestamped file is left"

# Without a certificate: unsigned, unchanged.
cp "$work/msi/small.msi" "$work/out/plain.msi"
(unset KORVALT_SIGNING_PFX; sign "$work/out/plain.msi" >/dev/null)
cmp -s "$work/msi/small.msi" "$work/out/plain.msi" || fail "changed without a certificate"

# As a linker launcher: the "link" (a copy) runs, then its -o file is signed; the
# certificate given at configure time (PFX) serves when the environment has none.
rm -f "$work/modes"
env -u KORVALT_SIGNING_PFX KORVALT_SIGNING_PASSWORD="$password" \
  cmake "-DPFX=$work/kit/signing.pfx" "-DOSSLSIGNCODE=$work/osslsigncode" "-DPRODUCT=Korvalt Sync" \
  -P "$source_dir/cmake/sign.cmake" -- sh -c 'cp "$0" "$2"' "$work/msi/small.msi" -o "$work/out/linked.msi" \
  >/dev/null
osslsigncode verify -CAfile "$work/kit/authority.pem" -in "$work/out/linked.msi" >/dev/null ||
  fail "the linked file is not signed"
grep -qF -- "$password" "$work/arguments" && fail "the password was on the command line"
echo "1 passed, 0 failed"
