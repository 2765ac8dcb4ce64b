#!/usr/bin/env bash
# The build's signing step (cmake/sign.cmake) with a real osslsigncode behind a wrapper
# that records how it was called: the file is signed (SHA-256, « Korvalt Sync »); the
# password is never on its command line but in a file that only the owner can open, in
# a folder that only the owner can open, both gone afterwards; a step killed while
# osslsigncode runs leaves its password file, which the next step removes; a wrong
# password fails the step and leaves no unsigned file behind, and so does a timestamp
# authority that does not answer and a setting present but empty; without a
# certificate nothing is signed; as a linker launcher it links, then signs the linked
# file; and a program and a package are signed through a PKCS#11 token (SoftHSM, made
# here from the test key, the PIN kept off the command line) and verify.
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
[ -n "\$SLOW" ] && slow=1
previous=""
for argument in "\$@"; do
  if [ "\$previous" = -readpass ]; then
    stat -c '%a' "\$argument" >>"$work/modes"
    stat -c '%a' "\$(dirname "\$argument")" >>"$work/modes"
    printf '%s\n' "\$argument" >>"$work/password-files"
  fi
  previous="\$argument"
done
# The slow one gives the test its own id and its parent's (the signing step's cmake).
[ -n "\$slow" ] && { echo "\$PPID \$\$" >"$work/slow-pids"; exec sleep 120; }
exec "$real" "\$@"
WRAPPER
chmod +x "$work/osslsigncode"

password="$(cat "$work/kit/password")"
sign() {  # FILE [cmake arguments...]
  local file="$1"
  shift
  cmake "-DFILE=$file" "-DSCRATCH=$work/scratch" "-DOSSLSIGNCODE=$work/osslsigncode" \
    "-DPRODUCT=Korvalt Sync" "$@" -P "$source_dir/cmake/sign.cmake"
}
# The step folders in the scratch folder: none once a step has ended.
steps_left() { find "$work/scratch" -mindepth 1 -maxdepth 1 -name 'step-*' 2>/dev/null | wc -l; }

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
[ "$(steps_left)" -eq 0 ] || fail "a step folder is left"
[ -z "$(ls -A "$work/out" | grep -v '^package.msi$')" ] || fail "left behind: $(ls -A "$work/out")"

# A step killed while osslsigncode runs cannot clean up: its password file stays in the
# scratch folder until the next step, which removes it before signing.
cp "$work/msi/small.msi" "$work/out/killed.msi"
: >"$work/password-files"
(KORVALT_SIGNING_PFX="$work/kit/signing.pfx" KORVALT_SIGNING_PASSWORD="$password" SLOW=1 \
  sign "$work/out/killed.msi" >/dev/null 2>&1) &
step=$!
for _ in $(seq 100); do [ -s "$work/slow-pids" ] && break; sleep 0.1; done
left="$(cat "$work/password-files")"
[ -n "$left" ] || fail "the slow step never ran osslsigncode"
read -r step_cmake slow_wrapper <"$work/slow-pids"
kill -KILL "$step_cmake" "$slow_wrapper"
wait "$step" 2>/dev/null || true
[ -e "$left" ] || fail "the killed step removed its password file (the case shows nothing)"
cp "$work/msi/small.msi" "$work/out/after.msi"
KORVALT_SIGNING_PFX="$work/kit/signing.pfx" KORVALT_SIGNING_PASSWORD="$password" \
  sign "$work/out/after.msi" >/dev/null
[ ! -e "$left" ] || fail "the next step left the killed step's password file"
[ "$(steps_left)" -eq 0 ] || fail "a step folder is left after the next step"
grep -rqF -- "$password" "$work/scratch" && fail "the password is still in the scratch folder"
rm -f "$work/out/killed.msi" "$work/out/killed.msi.signed" "$work/out/after.msi"

# A setting present but empty fails the step, never an unsigned file.
cp "$work/msi/small.msi" "$work/out/empty.msi"
if KORVALT_SIGNING_PFX="" sign "$work/out/empty.msi" >/dev/null 2>&1; then
  fail "an empty KORVALT_SIGNING_PFX gave a quietly unsigned file"
fi
[ ! -e "$work/out/empty.msi" ] || fail "an unsigned file is left after an empty setting"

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
# Through a PKCS#11 token: the test key in a SoftHSM token made here, the certificate
# beside it, the PIN from KORVALT_SIGNING_PASSWORD as a password is.
export SOFTHSM2_CONF="$work/softhsm2.conf"
mkdir "$work/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\n' "$work/tokens" >"$SOFTHSM2_CONF"
module=/usr/lib/softhsm/libsofthsm2.so
[ -e "$module" ] || fail "no SoftHSM module (Debian package softhsm2)"
pin=4815162342
softhsm2-util --init-token --free --label korvalt --so-pin 11223344 --pin "$pin" >/dev/null
openssl pkcs12 -in "$work/kit/signing.pfx" -passin "file:$work/kit/password" -nocerts -nodes \
  2>/dev/null | openssl pkcs8 -topk8 -nocrypt -out "$work/token-key.pem"
softhsm2-util --import "$work/token-key.pem" --token korvalt --label signing --id 01 \
  --pin "$pin" >/dev/null
rm -f "$work/token-key.pem"
# The program: a small Windows executable (the cross compiler of the Windows builds).
printf 'int main(void) { return 0; }\n' >"$work/program.c"
x86_64-w64-mingw32-gcc-posix -o "$work/out/program.exe" "$work/program.c"
cp "$work/msi/small.msi" "$work/out/token.msi"
: >"$work/arguments"
for file in "$work/out/program.exe" "$work/out/token.msi"; do
  KORVALT_SIGNING_PKCS11_MODULE="$module" \
    KORVALT_SIGNING_PKCS11_KEY="pkcs11:token=korvalt;object=signing;type=private" \
    KORVALT_SIGNING_CERT="$work/kit/signing.pem" KORVALT_SIGNING_PASSWORD="$pin" \
    sign "$file" >/dev/null
  osslsigncode verify -CAfile "$work/kit/authority.pem" -in "$file" >"$work/verify" ||
    fail "$(basename "$file") signed from the token does not verify: $(cat "$work/verify")"
  grep -q 'Signature verification: ok' "$work/verify" || fail "no valid signature on $file"
done
grep -qx -- -pkcs11module "$work/arguments" || fail "not signed through the token"
grep -qx 'pkcs11:token=korvalt;object=signing;type=private' "$work/arguments" ||
  fail "the key's URI was split: $(cat "$work/arguments")"
grep -qF -- "$pin" "$work/arguments" && fail "the PIN was on the command line"
[ "$(steps_left)" -eq 0 ] || fail "a step folder is left after the token"
echo "1 passed, 0 failed"
