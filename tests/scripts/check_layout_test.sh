#!/usr/bin/env bash
# scripts/check-layout on copies of the source tree: the tree as it is passes, and each
# copy with one include planted against the layers fails and names the planted file.
#   check_layout_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/korvalt-check-layout.XXXXXX")
trap 'rm -rf "$work"' EXIT

copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp -R "$source_dir/sync" "$source_dir/updates" "$source_dir/platform" "$source_dir/journal" \
    "$source_dir/windows_app" "$work/tree/"
}

copy
"$source_dir/scripts/check-layout" "$work/tree" >/dev/null ||
  { echo "the tree as it is fails the check" >&2; exit 1; }

# Each: the file that gets the include, and the include.
planted=(
  'windows_app/logic/notices.cpp|#include "windows_app/core/settings.hpp"'
  'windows_app/core/settings.cpp|#include "windows_app/qt/constants.hpp"'
  'windows_app/logic/events.hpp|#include "windows_app/qt/event_pump.hpp"'
  'sync/json.cpp|#include "windows_app/logic/events.hpp"'
  'platform/errors.cpp|#include "journal/journal.hpp"'
  'journal/journal.cpp|#include "sync/paths.hpp"'
  'journal/journal.hpp|#include <QDebug>'
  'updates/apply.cpp|#include "windows_app/core/sync_worker.hpp"'
  'windows_app/qt/app.cpp|#include "service/reference_service.hpp"'
  'windows_app/main.cpp|#include "tests/support/temp_dir.hpp"'
  'windows_app/core/settings.hpp|#include <QString>'
)
for plant in "${planted[@]}"; do
  file=${plant%%|*}
  include=${plant#*|}
  copy
  printf '%s\n' "$include" >>"$work/tree/$file"
  if "$source_dir/scripts/check-layout" "$work/tree" >/dev/null 2>"$work/err"; then
    echo "not refused: $include in $file" >&2
    exit 1
  fi
  grep -q "$file" "$work/err" || { echo "the refusal does not name $file:" >&2; cat "$work/err" >&2; exit 1; }
done
echo "check-layout: the tree passes; ${#planted[@]} planted includes refused"
