#!/usr/bin/env bash
# Shoots a list's web page in headless Chromium:
#   scripts/list-page-screenshot.sh [TREE] [OUT.png]
# TREE defaults to samples/, OUT to docs/screenshots/list-page.png. The page
# is written with --multi-line, so descriptions show every line.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-samples}
out=${2:-docs/screenshots/list-page.png}
cli=${DIRTALLY_CLI:-build/src/dirtally-cli}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cli" list "$tree" --format html --multi-line --title "Shareware CD 3" -o "$work/list.html"
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
mkdir -p "$(dirname "$out")"
chromium --headless=new "${sandbox[@]}" --disable-gpu --hide-scrollbars --window-size=1400,760 \
  --user-data-dir="$work/profile" --screenshot="$work/shot.png" "file://$work/list.html" 2>/dev/null
mv "$work/shot.png" "$out"
echo "$out"
