#!/usr/bin/env bash
# Installs the Debian packages DirTally needs to build, test and run, when
# they are missing. Safe to run again: it asks apt only for what is absent.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libzip-dev libarchive-dev zlib1g-dev libtag1-dev libsqlite3-dev libcli11-dev libgtest-dev libgmock-dev
  qt6-base-dev qt6-multimedia-dev qt6-qpa-plugins
  fonts-dejavu-core
  xdg-utils xvfb xauth x11-apps imagemagick desktop-file-utils xdotool openbox
  unzip zip dosfstools hyperfine
  man-db appstream libxml2-utils file lintian fish zsh
  clang-14 libclang-rt-14-dev clang-tidy-14 p7zip-full libarchive-tools python3
  jq chromium chromium-driver python3-selenium
  jlha-utils gcab xorriso zstd xz-utils bzip2 squashfs-tools
  libseccomp-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "Not root and no sudo: install these packages first: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
