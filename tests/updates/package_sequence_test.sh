#!/usr/bin/env bash
# The installer package as the build makes it (wixl over packaging/windows/korvalt-sync.wxs,
# here with stand-in files): an older version is removed inside the installation's
# transaction (RemoveExistingProducts after InstallInitialize, before any file or
# registry value is touched), so that a package failing half-way leaves the older
# version installed. The logon shortcut goes with a real uninstall only: its RemoveFile
# row takes its folder from a property that the sequence names for a removal that is no
# upgrade, before the files are removed.
# Usage: package_sequence_test.sh SOURCE-DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/korvalt-sequence-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

stage="$work/msi-stage"
mkdir -p "$stage/assets"
printf 'stand-in\n' >"$stage/KorvaltSync.exe"
printf 'stand-in\n' >"$stage/cacert.pem"
for image in shield.png wow-forever.png discord-mark.png; do
  cp "$source_dir/assets/$image" "$stage/assets/"
done
cp "$source_dir/packaging/windows/korvalt.ico" "$stage/"
"$source_dir/packaging/windows/make-package" 0.1.12 "$work" "$work/package.msi"

table="$(msiinfo export "$work/package.msi" InstallExecuteSequence)"
sequence() {  # ACTION: its sequence number, or nothing
  printf '%s\n' "$table" | awk -F'\t' -v action="$1" '$1 == action { print $3 }' | tr -d '\r'
}
remove="$(sequence RemoveExistingProducts)"
[ -n "$remove" ] || fail "no RemoveExistingProducts"
for before in InstallValidate InstallInitialize; do
  [ "$(sequence "$before")" -lt "$remove" ] || fail "RemoveExistingProducts ($remove) before $before"
done
for after in ProcessComponents RemoveFiles InstallFiles WriteRegistryValues InstallFinalize; do
  n="$(sequence "$after")"
  [ -n "$n" ] || fail "no $after"
  [ "$remove" -lt "$n" ] || fail "RemoveExistingProducts ($remove) after $after ($n)"
done
echo "RemoveExistingProducts at $remove, inside the transaction"

row() {  # TABLE KEY: the table's line whose first field is KEY
  msiinfo export "$work/package.msi" "$1" | tr -d '\r' | awk -F'\t' -v key="$2" '$1 == key'
}
removal="$(row RemoveFile RemoveLogonShortcut)"
[ "$removal" = "$(printf 'RemoveLogonShortcut\tLogonShortcut\tKORVAL~1.LNK|Korvalt Sync.lnk\tLOGONSHORTCUTFOLDER\t2')" ] ||
  fail "logon shortcut's RemoveFile row: '$removal'"
action="$(row CustomAction NameLogonShortcutFolder | cut -f3,4)"
[ "$action" = "$(printf 'LOGONSHORTCUTFOLDER\t[StartupFolder]')" ] || fail "NameLogonShortcutFolder: '$action'"
named="$(printf '%s\n' "$table" | tr -d '\r' | awk -F'\t' '$1 == "NameLogonShortcutFolder" { print $2 }')"
[ "$named" = 'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE' ] || fail "folder named under '$named'"
[ "$(sequence NameLogonShortcutFolder)" -lt "$(sequence RemoveFiles)" ] || fail "folder named after RemoveFiles"
echo "the logon shortcut goes with a real uninstall only"
echo "2 passed, 0 failed"
