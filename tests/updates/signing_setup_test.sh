#!/usr/bin/env bash
# The signing settings at configure time (cmake/KorvaltSigning.cmake), in a small
# project that includes it: a packaged build without a certificate and a timestamp
# authority is refused unless KORVALT_UNSIGNED_PACKAGE=ON; a setting present but
# empty is refused even then; a token needs its three settings; the settings reach
# the signing step whole (a PKCS#11 URI keeps its ";").
# Usage: signing_setup_test.sh SOURCE-DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/korvalt-signing-setup-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

mkdir "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(signing_setup NONE)
option(KORVALT_PACKAGED "" OFF)
include("$source_dir/cmake/KorvaltSigning.cmake")
CMAKE
touch "$work/signing.pfx" "$work/signing.pem" "$work/module.so"
for name in PFX PKCS11_MODULE PKCS11_KEY CERT TIMESTAMP PASSWORD; do unset "KORVALT_SIGNING_$name"; done

# configure EXPECTED NAME [VAR=VALUE...] -- [cmake arguments...]: a fresh build folder each time.
configure() {
  local expected="$1" name="$2" build="$work/build-$2"
  shift 2
  local environment=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do environment+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  if env "${environment[@]}" cmake -S "$work/project" -B "$build" "$@" >"$work/$name.log" 2>&1; then
    [ "$expected" = ok ] || fail "$name: configured"
  else
    [ "$expected" = refused ] || { cat "$work/$name.log" >&2; fail "$name: refused"; }
  fi
}
pfx="KORVALT_SIGNING_PFX=$work/signing.pfx"
token=("KORVALT_SIGNING_PKCS11_MODULE=$work/module.so"
  "KORVALT_SIGNING_PKCS11_KEY=pkcs11:token=korvalt;object=signing;type=private"
  "KORVALT_SIGNING_CERT=$work/signing.pem")
stamp="KORVALT_SIGNING_TIMESTAMP=http://127.0.0.1:9/"

configure ok developer -- 
configure refused packaged_unsigned -- -DKORVALT_PACKAGED=ON
grep -q "KORVALT_UNSIGNED_PACKAGE=ON" "$work/packaged_unsigned.log" || fail "no hint in the message"
configure refused packaged_without_timestamp "$pfx" -- -DKORVALT_PACKAGED=ON
configure refused packaged_timestamp_only "$stamp" -- -DKORVALT_PACKAGED=ON
configure ok packaged_file "$pfx" "$stamp" -- -DKORVALT_PACKAGED=ON
configure ok packaged_token "${token[@]}" "$stamp" -- -DKORVALT_PACKAGED=ON
configure ok packaged_test_build -- -DKORVALT_PACKAGED=ON -DKORVALT_UNSIGNED_PACKAGE=ON
configure ok packaged_test_build_signed "$pfx" -- -DKORVALT_PACKAGED=ON -DKORVALT_UNSIGNED_PACKAGE=ON
# Present but empty: never a quiet unsigned build, whatever else is given.
configure refused empty_in_environment KORVALT_SIGNING_PFX= -- -DKORVALT_UNSIGNED_PACKAGE=ON
configure refused empty_on_command_line -- -DKORVALT_SIGNING_PFX= -DKORVALT_UNSIGNED_PACKAGE=ON
configure refused empty_timestamp "$pfx" KORVALT_SIGNING_TIMESTAMP= -- -DKORVALT_UNSIGNED_PACKAGE=ON
configure refused token_without_key "${token[0]}" "${token[2]}" "$stamp" -- -DKORVALT_PACKAGED=ON
configure refused file_and_token "$pfx" "${token[@]}" "$stamp" -- -DKORVALT_PACKAGED=ON
configure refused missing_file "KORVALT_SIGNING_PFX=$work/nowhere.pfx" "$stamp" -- -DKORVALT_PACKAGED=ON

# What the signing step reads: the key's URI whole, the password nowhere.
settings="$work/build-packaged_token/signing/settings.cmake"
grep -qF 'set(PKCS11_KEY [==[pkcs11:token=korvalt;object=signing;type=private]==])' "$settings" ||
  fail "the URI in the settings: $(cat "$settings")"
configure ok with_password "$pfx" "$stamp" KORVALT_SIGNING_PASSWORD=secret-de-test -- -DKORVALT_PACKAGED=ON
grep -rqF secret-de-test "$work/build-with_password" && fail "the password is in the build folder"

# A reconfigure without the environment keeps the certificate; a build folder of an
# earlier version, whose cache holds empty defaults, configures as before.
configure ok packaged_file -- -DKORVALT_PACKAGED=ON
mkdir "$work/build-old"
printf 'KORVALT_SIGNING_PFX:FILEPATH=\nKORVALT_SIGNING_TIMESTAMP:STRING=\n' >"$work/build-old/CMakeCache.txt"
configure ok old -- 
echo "1 passed, 0 failed"
