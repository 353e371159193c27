#!/usr/bin/env bash
# Builds the Debian package from a built tree with `cpack -G DEB` and checks
# it: every library the programs load is named in Depends through its
# package (dpkg-shlibdeps worked them out), every dependency is satisfied by
# the packages installed here, the files sit where Debian puts them, and
# lintian reports no errors. scripts/deb-check.sh goes further: it installs
# the package on a fresh Debian 12 and runs it.
#
#   tests/deb_package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "deb package test: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/dirtally_*.deb)
[ "$(wc -l <<<"$deb")" = 1 ] || fail "expected one package: $deb"
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Architecture Depends

# The files, where Debian looks for them.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/files"
for f in /usr/bin/dirtally-cli /usr/share/man/man1/dirtally-cli.1.gz \
         /usr/share/bash-completion/completions/dirtally-cli \
         /usr/share/fish/vendor_completions.d/dirtally-cli.fish \
         /usr/share/zsh/vendor-completions/_dirtally-cli /usr/share/doc/dirtally/copyright \
         /usr/share/dirtally/Contents.txt; do
  grep -qx -- "$f" "$work/files" || fail "$f is not in the package"
done
# The MP3 tag module, in <libdir>/dirtally, where the programs look for it.
grep -qE '^/usr/lib/([^/]+/)?dirtally/dirtally-mp3tags\.so$' "$work/files" ||
  fail "the MP3 tag module is not in the package's <libdir>/dirtally"
# The archive reader beside it, found the same way.
grep -qE '^/usr/lib/([^/]+/)?dirtally/dirtally-reader$' "$work/files" ||
  fail "the archive reader is not in the package's <libdir>/dirtally"
if [ -x "$build/src/dirtally" ]; then
  for f in /usr/bin/dirtally /usr/share/applications/dirtally.desktop \
           /usr/share/man/man1/dirtally.1.gz /usr/share/icons/hicolor/48x48/apps/dirtally.png; do
    grep -qx -- "$f" "$work/files" || fail "$f is not in the package"
  done
fi

# Depends names the package of each library the programs need.
dpkg-deb -x "$deb" "$work/root"
depends=$(dpkg-deb -f "$deb" Depends)
names_of() { tr ',|' '\n\n' | sed -E 's/^ *([^ (:]+).*/\1/' | sed '/^$/d' | sort -u; }
depends_names=$(names_of <<<"$depends")
# A library's package may come in through a named one (libtag1v5 brings
# libtag1v5-vanilla, which holds the library).
for name in $depends_names; do
  dpkg-query -W -f='${Depends}' "$name" 2>/dev/null | names_of
done >"$work/through"
depends_names=$(printf '%s\n' $depends_names | cat - "$work/through" | sort -u)
# The package that holds a library a program uses must be named in Depends.
require_owner() {  # PROGRAM LIBRARY PATH HOW ("needs", "loads")
  local owner
  [ -n "$3" ] || fail "$(basename "$1") $4 $2, which is not found here"
  owner=$(dpkg -S "$(realpath "$3")" 2>/dev/null || dpkg -S "$3" 2>/dev/null) ||
    fail "$2 ($3) belongs to no package"
  owner=${owner%%:*}
  grep -qx -- "$owner" <<<"$depends_names" ||
    fail "$(basename "$1") $4 $2 of $owner, which Depends does not name: $depends"
}
# The programs and the modules they load (whose libraries, TagLib's among
# them, are mapped only when a module is).
for program in "$work"/root/usr/bin/* $(find "$work"/root/usr/lib -name '*.so' -type f) \
               $(find "$work"/root/usr/lib -name dirtally-reader -type f); do
  for library in $(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }'); do
    require_owner "$program" "$library" \
      "$(ldd "$program" | awk -v lib="$library" '$1 == lib { print $3 }')" needs
  done
  # A library loaded when first needed (by its soname, written in the
  # program): dpkg-shlibdeps cannot see it.
  for library in $(strings "$program" | grep -E '^lib[A-Za-z0-9_+-]+\.so\.[0-9]+$' | sort -u); do
    require_owner "$program" "$library" \
      "$(ldconfig -p | awk -v lib="$library" '$1 == lib && !found { print $NF; found = 1 }')" loads
  done
done

# Every dependency (one of each alternative) is installed here, in a
# version that satisfies it.
IFS=',' read -r -a clauses <<<"$depends"
for clause in "${clauses[@]}"; do
  met=0
  IFS='|' read -r -a alternatives <<<"$clause"
  for alternative in "${alternatives[@]}"; do
    name=$(sed -E 's/^ *([^ (]+).*/\1/' <<<"$alternative")
    relation=$(sed -nE 's/.*\(([<>=]+) *([^)]+)\).*/\1 \2/p' <<<"$alternative")
    installed=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null) || continue
    [[ $installed == "install ok installed "* ]] || continue
    if [ -n "$relation" ]; then
      read -r op version <<<"$relation"
      case $op in
        ">=") op=ge ;; "<=") op=le ;; ">>") op=gt ;; "<<") op=lt ;; "=") op=eq ;;
      esac
      dpkg --compare-versions "${installed##* }" "$op" "$version" || continue
    fi
    met=1
  done
  [ "$met" = 1 ] || fail "dependency not satisfied here:$clause"
done

lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
sed 's/^/lintian: /' "$work/lintian.log"
echo "deb package test: ok"
