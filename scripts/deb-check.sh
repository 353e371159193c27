#!/usr/bin/env bash
# Installs DirTally's Debian package on a fresh Debian 12 and runs it there,
# away from this machine's own packages: builds a minimal Debian 12 (bookworm)
# chroot with debootstrap, installs the package with
# `apt install ./dirtally_*.deb`, lists samples/ with the installed
# dirtally-cli (the list must be byte for byte what the package's program
# writes on this machine), and starts the installed window on Xvfb inside the
# chroot until its main window is mapped. Needs root, and a Debian mirror
# (the one apt uses here, or $DIRTALLY_DEB_MIRROR).
#
#   scripts/deb-check.sh [--screenshot OUT.png] [DEB]
#
# DEB defaults to the newest dirtally_*.deb in build/ (made by
# `cd build && cpack -G DEB`). The chroot lives in a temporary folder and is
# removed at the end; DIRTALLY_DEB_KEEP=1 keeps it and says where.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

screenshot=""
if [ "${1:-}" = --screenshot ]; then
  screenshot=$(realpath -m "$2")
  shift 2
fi
deb=${1:-$(ls -t build/dirtally_*.deb 2>/dev/null | head -1)}
[ -n "$deb" ] && [ -f "$deb" ] || { echo "deb-check: no package; build one: cd build && cpack -G DEB" >&2; exit 2; }
deb=$(realpath "$deb")
[ "$(id -u)" = 0 ] || { echo "deb-check: needs root (debootstrap, chroot)" >&2; exit 2; }

step() { echo "deb-check: $*"; }
fail() { echo "deb-check: FAILED: $*" >&2; exit 1; }

for tool in debootstrap Xvfb xdotool import; do
  command -v "$tool" >/dev/null || missing="${missing:-} $tool"
done
if [ -n "${missing:-}" ]; then
  step "installing debootstrap, xvfb, xdotool, imagemagick"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    debootstrap xvfb xdotool imagemagick >/dev/null
fi

# The mirror this machine's apt uses for bookworm, else Debian's own.
mirror=${DIRTALLY_DEB_MIRROR:-$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
  awk '$2 == "bookworm" { print $1; exit }')}
mirror=${mirror:-http://deb.debian.org/debian/}
security=${DIRTALLY_DEB_SECURITY_MIRROR:-$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
  awk '$2 == "bookworm-security" { print $1; exit }')}

work=$(mktemp -d /var/tmp/dirtally-deb-check.XXXXXX)
root="$work/root"
cleanup() {
  if [ -n "${xvfb_pid:-}" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "${app_pid:-}" ]; then kill "$app_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  if mountpoint -q "$root/proc"; then umount "$root/proc" || umount -l "$root/proc"; fi
  if [ "${DIRTALLY_DEB_KEEP:-}" = 1 ]; then
    echo "deb-check: the chroot is kept in $root"
  elif ! mountpoint -q "$root/proc" 2>/dev/null; then
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

step "building a Debian 12 chroot from $mirror"
# Packages this machine already downloaded are taken from its apt cache.
debootstrap --variant=minbase --cache-dir=/var/cache/apt/archives bookworm "$root" "$mirror" \
  >"$work/debootstrap.log" 2>&1 || { tail -20 "$work/debootstrap.log" >&2; fail "debootstrap"; }
{
  echo "deb $mirror bookworm main"
  echo "deb $mirror bookworm-updates main"
  if [ -n "$security" ]; then echo "deb $security bookworm-security main"; fi
} >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# Nothing installed here starts a service.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
  TZ=UTC DEBIAN_FRONTEND=noninteractive "$@"; }

step "apt install ./$(basename "$deb")"
cp "$deb" "$root/root/"
in_root apt-get update -qq >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get update"; }
in_root sh -c "cd /root && apt install -y ./$(basename "$deb")" >>"$work/apt.log" 2>&1 ||
  { tail -30 "$work/apt.log" >&2; fail "apt install of the package"; }
step "apt set up $(grep -c '^Setting up' "$work/apt.log") packages: dirtally and what it needs"
in_root dpkg-query -W -f='${Status}\n' dirtally | grep -q 'install ok installed' || fail "dirtally not installed"

step "dirtally-cli list on samples/"
# The same tree at the same path inside and outside the chroot, so the two
# lists can be compared byte for byte; the title line's date is today's in both.
samples=/var/tmp/dirtally-samples
mkdir -p "$root$samples"
cp -a "$repo/samples/." "$root$samples/"
in_root dirtally-cli --version
in_root dirtally-cli list "$samples" --title "Samples" >"$work/chroot-list.txt" ||
  fail "dirtally-cli list in the chroot"
dpkg-deb -x "$deb" "$work/extracted"
rm -rf "$samples" && mkdir -p "$samples" && cp -a "$repo/samples/." "$samples/"
env LC_ALL=C.UTF-8 TZ=UTC "$work/extracted/usr/bin/dirtally-cli" list "$samples" --title "Samples" \
  >"$work/host-list.txt"
rm -rf "$samples"
cmp "$work/chroot-list.txt" "$work/host-list.txt" || fail "the lists in and out of the chroot differ"
entries=$(grep -c $'\r$' "$work/chroot-list.txt")
step "the installed dirtally-cli wrote $entries lines, byte for byte the same as here"
man_page=$(in_root sh -c 'ls /usr/share/man/man1/dirtally-cli.1.gz /usr/share/bash-completion/completions/dirtally-cli /usr/share/metainfo/*.metainfo.xml' | wc -l)
[ "$man_page" = 3 ] || fail "manual page, completion or metainfo missing"

step "the window under Xvfb"
in_root apt-get install -y -qq --no-install-recommends xvfb >>"$work/apt.log" 2>&1 ||
  { tail -30 "$work/apt.log" >&2; fail "apt-get install xvfb"; }
# A display number that no X server of this machine holds: the chroot's
# server shares this machine's abstract sockets.
for n in $(seq 70 99); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=:$n; break; }
done
[ -n "${display:-}" ] || fail "no free X display number"
# The chroot's X server; the host's xdotool and import reach it through its
# abstract socket, as the chroot shares this machine's network.
chroot "$root" env -i PATH=/usr/bin:/bin Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.2
done
kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start on $display"; }
mkdir -p "$root/root/.config/dirtally"
printf '%s\r\n' "$samples" >"$root/root/.config/dirtally/DirTally.ini"
mkdir -p "$root$samples" && cp -a "$repo/samples/." "$root$samples/"
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LC_ALL=C.UTF-8 DISPLAY="$display" \
  QT_QPA_PLATFORM=xcb dirtally >"$work/window.log" 2>&1 &
app_pid=$!
window=$(DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --name '^DirTally' 2>/dev/null |
  head -1) || true
[ -n "$window" ] || { cat "$work/window.log" >&2; fail "no DirTally window appeared"; }
kill -0 "$app_pid" 2>/dev/null || fail "the window program ended"
step "window $window: \"$(DISPLAY=$display xdotool getwindowname "$window")\", $(DISPLAY=$display xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')"
if [ -n "$screenshot" ]; then
  sleep 2
  mkdir -p "$(dirname "$screenshot")"
  DISPLAY=$display import -window root "$screenshot"
  step "screenshot $screenshot"
fi
step "ok: $(basename "$deb") installs on Debian 12 and runs"
