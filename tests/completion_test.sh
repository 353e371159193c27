#!/usr/bin/env bash
# Drives the bash completion of dirtally-cli as bash does: COMP_WORDS and
# COMP_CWORD set for a command line, the completion function called, COMPREPLY
# compared with what a user should be offered. Then the fish completion, through
# fish's own `complete -C`, and the zsh completion, by typing the line and Tab
# into an interactive zsh. Every option that a command's --help names must be
# offered for it by all three.
#
#   tests/completion_test.sh SOURCE_DIR DIRTALLY_CLI
set -euo pipefail
source_dir=$(cd "$1" && pwd)
cli=$(realpath "$2")
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "completion test: $*" >&2; exit 1; }

# shellcheck source=/dev/null
source "$source_dir/resources/completion/dirtally-cli.bash"
complete -p dirtally-cli | grep -q -- '-F _dirtally_cli' || fail "no completion registered"

# The offers for a command line whose last word is being completed (a line
# ending in a blank completes an empty word), sorted, one per line.
offers() {
  local line=$1
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _dirtally_cli dirtally-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}" | sort; fi
}

# A folder to complete in: archives (one with blanks in its name), other
# files, folders.
mkdir -p "$work/tree/music" "$work/tree/old zips"
touch "$work/tree/game.zip" "$work/tree/GAME2.ZIP" "$work/tree/my list.txt" "$work/tree/song.mp3"
cd "$work/tree"

# line | expected offers, separated by ";"
cases=(
  "dirtally-cli |get-diz;list;set-diz"
  "dirtally-cli s|set-diz"
  "dirtally-cli -|--help;--version;-h"
  "dirtally-cli list --no|--no-cache;--no-subdirs;--no-uppercase"
  "dirtally-cli list --append --long-names --|--all-formats;--description-files;--exclude;--format;--help;--jobs;--max-depth;--mp3-tags;--multi-line;--no-cache;--no-subdirs;--no-uppercase;--output;--replace;--title;--totals;--utf8"
  "dirtally-cli list --exclude a --ex|--exclude"
  "dirtally-cli list --format |html;json;text"
  "dirtally-cli list |music;old zips"
  "dirtally-cli list -o |GAME2.ZIP;game.zip;music;my list.txt;old zips;song.mp3"
  "dirtally-cli list --output my|my list.txt"
  "dirtally-cli list --title |"
  "dirtally-cli get-diz |GAME2.ZIP;game.zip;music;old zips"
  "dirtally-cli set-diz --allow-empty game.zip |GAME2.ZIP;game.zip;music;old zips"
  "dirtally-cli set-diz --from |GAME2.ZIP;game.zip;music;my list.txt;old zips;song.mp3"
  "dirtally-cli set-diz -|--allow-empty;--from;--help;-h"
)
for case in "${cases[@]}"; do
  line=${case%%|*}
  expected=$(tr ';' '\n' <<<"${case#*|}" | sed '/^$/d' | sort)
  got=$(offers "$line")
  [ "$got" = "$expected" ] ||
    fail "'$line' offers [$(tr '\n' ';' <<<"$got")], expected [$(tr '\n' ';' <<<"$expected")]"
done

# Nothing that --help names is left out.
for command in "" list get-diz set-diz; do
  help=$("$cli" $command --help)
  offered=$(offers "dirtally-cli ${command:+$command }-")
  for option in $(sed -nE 's/^ +(-[^ ]+).*/\1/p' <<<"$help" | tr ',' '\n'); do
    grep -qx -- "$option" <<<"$offered" ||
      fail "'dirtally-cli $command' does not offer $option"
  done
done

# fish, asked as it asks when Tab is pressed.
command -v fish >/dev/null || fail "fish is not installed (scripts/install-deps.sh installs it)"
fish_offers() {
  fish --no-config -c "source '$source_dir/resources/completion/dirtally-cli.fish'; complete -C '$1'" |
    cut -f1 | sort
}
fish_cases=(
  "dirtally-cli |get-diz;list;set-diz"
  "dirtally-cli -|--help;--version;-h"
  "dirtally-cli list --no|--no-cache;--no-subdirs;--no-uppercase"
  "dirtally-cli list |music/;old zips/"
  "dirtally-cli list -o my|my list.txt"
  "dirtally-cli list --title |"
  "dirtally-cli list --format |html;json;text"
  "dirtally-cli get-diz |GAME2.ZIP;game.zip;music/;old zips/"
  "dirtally-cli set-diz --from so|song.mp3"
)
for case in "${fish_cases[@]}"; do
  line=${case%%|*}
  expected=$(tr ';' '\n' <<<"${case#*|}" | sed '/^$/d' | sort)
  got=$(fish_offers "$line")
  [ "$got" = "$expected" ] ||
    fail "fish: '$line' offers [$(tr '\n' ';' <<<"$got")], expected [$(tr '\n' ';' <<<"$expected")]"
done
for command in "" list get-diz set-diz; do
  help=$("$cli" $command --help)
  offered=$(fish_offers "dirtally-cli ${command:+$command }-")
  for option in $(sed -nE 's/^ +(-[^ ]+).*/\1/p' <<<"$help" | tr ',' '\n'); do
    grep -qx -- "$option" <<<"$offered" ||
      fail "fish: 'dirtally-cli $command' does not offer $option"
  done
done

# zsh: an interactive zsh on a pseudo-terminal, the line typed and Tab
# pressed; compadd records what the completion offers.
command -v zsh >/dev/null || fail "zsh is not installed (scripts/install-deps.sh installs it)"
cat >"$work/offers.zsh" <<'ZSH'
zmodload zsh/zpty
fdir=$1 out=$2 line=$3
: >$out
rm -f $out.done
zpty z zsh -f -i
zpty -w z "fpath=(${(q)fdir} \$fpath); autoload -Uz compinit; compinit -u -D"
# Offers reach compadd without -O, -A or -D; those only filter.
zpty -w z "compadd() { if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi; local -a __hits; builtin compadd -A __hits \"\$@\"; (( \$#__hits )) && print -rl -- \$__hits >>${(q)out}; builtin compadd \"\$@\"; }"
zpty -w z "__offers_done() { print done >${(q)out}.done; }"
zpty -w z "comppostfuncs=(__offers_done)"
zpty -w -n z "$line"$'\t'
for i in {1..150}; do
  [[ -e $out.done ]] && break
  sleep 0.1
done
zpty -d z
[[ -e $out.done ]] || { print -u2 "zsh ran no completion for: $line"; exit 1 }
ZSH
zsh_offers() {
  zsh -f "$work/offers.zsh" "$source_dir/resources/completion" "$work/zsh-offers" "$1" >/dev/null ||
    fail "zsh: no completion for '$1'"
  sort -u "$work/zsh-offers"
}
zsh_cases=(
  "dirtally-cli |get-diz;list;set-diz"
  "dirtally-cli -|--help;--version;-h"
  "dirtally-cli list --no|--no-cache;--no-subdirs;--no-uppercase"
  "dirtally-cli list --append --|--all-formats;--description-files;--exclude;--format;--help;--jobs;--long-names;--max-depth;--mp3-tags;--multi-line;--no-cache;--no-subdirs;--no-uppercase;--output;--title;--totals;--utf8"
  "dirtally-cli list --format |html;json;text"
  "dirtally-cli list |music;old\\ zips"
  "dirtally-cli list -o my|my\\ list.txt"
  "dirtally-cli get-diz |GAME2.ZIP;game.zip;music;old\\ zips"
  "dirtally-cli set-diz --from so|song.mp3"
)
for case in "${zsh_cases[@]}"; do
  line=${case%%|*}
  expected=$(tr ';' '\n' <<<"${case#*|}" | sed '/^$/d' | sort -u)
  got=$(zsh_offers "$line")
  [ "$got" = "$expected" ] ||
    fail "zsh: '$line' offers [$(tr '\n' ';' <<<"$got")], expected [$(tr '\n' ';' <<<"$expected")]"
done
for command in "" list get-diz set-diz; do
  help=$("$cli" $command --help)
  offered=$(zsh_offers "dirtally-cli ${command:+$command }-")
  for option in $(sed -nE 's/^ +(-[^ ]+).*/\1/p' <<<"$help" | tr ',' '\n'); do
    grep -qx -- "$option" <<<"$offered" ||
      fail "zsh: 'dirtally-cli $command' does not offer $option"
  done
done
echo "completion test: ok"
