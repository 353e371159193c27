#!/usr/bin/env bash
# Installs a built tree into a fresh prefix and checks what software centres
# and desktops read there: the AppStream metainfo passes `appstreamcli
# validate`, names the installed desktop entry, this version and the
# repository's screenshot; the desktop entry passes desktop-file-validate
# and opens folders (Exec with %F, MimeType inode/directory).
#
#   tests/desktop_metadata_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() { echo "desktop metadata test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

metainfo=$(find "$prefix/share/metainfo" -name '*.metainfo.xml')
[ "$(wc -l <<<"$metainfo")" = 1 ] && [ -f "$metainfo" ] || fail "expected one metainfo file, found: $metainfo"
# --no-net: the home page and the screenshot are not fetched.
appstreamcli validate --no-net --pedantic "$metainfo" >"$work/validate.log" 2>&1 ||
  { cat "$work/validate.log" >&2; fail "appstreamcli validate failed"; }

# What the file says, as a software centre reads it.
field() { xmllint --xpath "string($1)" "$metainfo"; }
id=$(field /component/id)
[ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "file name does not match id $id"
launchable=$(field '/component/launchable[@type="desktop-id"]')
desktop="$prefix/share/applications/$launchable"
[ -f "$desktop" ] || fail "the metainfo launches $launchable, which is not installed"
desktop-file-validate "$desktop" || fail "$launchable is not valid"
# A file manager's "Open with DirTally" on a folder: the entry offers itself
# for folders and hands them to the program.
entry() { sed -n "s/^$1=//p" "$desktop"; }
[[ $(entry Exec) =~ \ %F$ ]] || fail "Exec takes no folders: $(entry Exec)"
[[ ";$(entry MimeType)" == *";inode/directory;"* ]] ||
  fail "the entry does not declare inode/directory: $(entry MimeType)"
[ "$(field '/component/releases/release[1]/@version')" = "$version" ] ||
  fail "the newest release is not $version"
for binary in $(xmllint --xpath '/component/provides/binary/text()' "$metainfo"); do
  [ -x "$prefix/bin/$binary" ] || fail "the metainfo provides $binary, which is not installed"
done

# The screenshot is the README's, at the same path below the home page.
home=$(field '/component/url[@type="homepage"]')
image=$(field '/component/screenshots/screenshot[@type="default"]/image')
[[ $image == "$home"* ]] || fail "screenshot $image is not below the home page $home"
[ -f "$source_dir/${image#"$home"}" ] || fail "screenshot ${image#"$home"} is not in the repository"
grep -qF "(${image#"$home"})" "$source_dir/README.md" || fail "the README shows another screenshot"
echo "desktop metadata test: ok"
