#!/usr/bin/env bash
# padstorm's page in Debian's Chromium (headless, through playwright-core):
#
#   e2e.sh SITE_DIR REPLAY     REPLAY: padstorm-replay, or its .js for Node
#
# SKIPPED (status 77) when Node, Chromium or the test's npm packages (npm ci
# in tests/web) are missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
skip() {
    echo "SKIPPED: $*"
    exit 77
}
command -v node >/dev/null || skip "node is not installed"
[[ -x /usr/bin/chromium ]] || skip "Debian's chromium is not installed"
[[ -d $here/node_modules/playwright-core ]] || skip "no playwright-core: run npm ci in tests/web"
[[ -f $1/index.html ]] || { echo "no site in $1" >&2; exit 1; }
export PADSTORM_SITE=$1 PADSTORM_REPLAY=$2
exec node --test --test-concurrency=1 "$here/page.test.mjs"
