#!/usr/bin/env bash
# scripts/check_includes on small trees: each case adds one include to a
# tree whose includes all run downward, and the script must pass or refuse it.
set -euo pipefail
script="$1/scripts/check_includes"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

base_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"/{common,platform,suite,tracker/app,tracker/ui,map/core,map/server,logbook,tests/support,tools/ledaro-cli}
  cd "$work/tree"
  echo '#include <string>' > common/text.h
  echo '#include "common/text.h"' > platform/folders.h
  echo '#include "platform/folders.h"' > suite/paths.h
  printf '#include "suite/paths.h"\n#include "local.h"\n' > tracker/app/settings.cpp
  echo '#include "tracker/app/settings.h"' > tracker/ui/window.cpp
  echo '#include "suite/paths.h"' > map/core/config.h
  echo '#include "map/core/config.h"' > map/server/routes.cpp
  echo '#include "suite/paths.h"' > logbook/entry.cpp
  echo '#include "logbook/entry.h"' > tools/ledaro-cli/main.cpp
  printf '#include "platform/folders.h"\n#include "map/server/routes.h"\n' > tests/support/fake.h
  echo '#include <nlohmann/json.hpp>' > common/json.cpp
  cd - >/dev/null
}

failures=0
# file | line it gets | whether the tree still passes
while IFS='|' read -r file line passes; do
  base_tree
  mkdir -p "$(dirname "$work/tree/$file")"
  echo "$line" >> "$work/tree/$file"
  if python3 "$script" --quiet --root "$work/tree" > "$work/out" 2>&1; then got=yes; else got=no; fi
  if [ "$got" != "$passes" ]; then
    echo "FAIL: $file + $line: passes=$got, want $passes"; cat "$work/out"; failures=$((failures + 1))
  elif [ "$got" = no ] && ! grep -q "^  $file:" "$work/out"; then
    echo "FAIL: $file + $line: refused without naming the file"; cat "$work/out"; failures=$((failures + 1))
  fi
done <<'CASES'
common/geo.cpp|#include "common/text.h"|yes
map/server/routes.cpp|#include "platform/folders.h"|yes
tests/map/x_test.cpp|#include "tracker/ui/window.h"|yes
tests/map/x_test.cpp|#include "tests/support/fake.h"|yes
common/geo.cpp|#include "platform/folders.h"|no
platform/folders.cpp|#include "suite/paths.h"|no
suite/paths.cpp|#include "tracker/app/settings.h"|no
tracker/app/settings.cpp|#include "tracker/ui/window.h"|no
tracker/app/core.cpp|#include "tracker/input/frames.h"|yes
tracker/recording/logger.h|#include "tracker/app/settings.h"|no
tracker/input/frames.cpp|#include "tracker/recording/logger.h"|no
tracker/feed/live_feed.cpp|#include "tracker/input/frames.h"|no
tracker/window/scene.cpp|#include "tracker/app/settings.h"|no
logbook/entry.cpp|#include "map/core/config.h"|no
map/core/config.cpp|#include "map/server/routes.h"|no
map/server/routes.cpp|#include "tracker/app/settings.h"|no
suite/paths.cpp|#include "tests/support/fake.h"|no
tools/ledaro-cli/main.cpp|#include "map/core/config.h"|no
map/radar/radar.cpp|#include "common/text.h"|no
CASES

# The listing names each pair of folders with its count.
base_tree
python3 "$script" --root "$work/tree" > "$work/out"
grep -Eq '^  map/server +-> map/core +1$' "$work/out" || { echo "FAIL: listing"; cat "$work/out"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "all cases passed"
exit "$failures"
