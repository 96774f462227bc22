#!/usr/bin/env bash
# The map page's browser tests: run.sh VISTARO. They use Vistaro's fixed
# port 8765 and the feed port 49056, so they run in a network namespace of
# their own when one can be made.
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
if [ -z "${VISTARO_PAGE_NETNS:-}" ] && unshare -rn true 2>/dev/null; then
  exec env VISTARO_PAGE_NETNS=1 unshare -rn bash -c 'ip link set lo up && exec node --test --test-concurrency=1 page.test.mjs'
fi
exec node --test --test-concurrency=1 page.test.mjs
