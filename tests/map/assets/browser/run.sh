#!/usr/bin/env bash
# The map page's browser tests: run.sh VISTARO. They use Vistaro's fixed
# port 8765 and the feed port 49056; ctest runs them through
# tests/own_network.sh, in a network namespace of their own.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../../.." && pwd)"
export VISTARO_BIN="$1"
if ! command -v chromium >/dev/null 2>&1; then
  echo "SKIP: chromium is not installed (scripts/setup installs it)"
  exit 77
fi
if [ ! -d "$repo/node_modules/playwright-core" ]; then
  echo "FAIL: node_modules/playwright-core is missing: run scripts/setup (npm ci)"
  exit 1
fi
cd "$here"
exec node --test --test-concurrency=1 page.test.mjs hostile_names.test.mjs
