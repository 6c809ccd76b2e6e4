#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes sure the Debian packages that a build needs are installed.
#   scripts/ensure-packages.sh run    what building and starting kavrol needs
#   scripts/ensure-packages.sh test   what building and running the tests needs
#                                     (trash-cli and python3 read back the
#                                     trash and the log)
#   scripts/ensure-packages.sh package  what building the Debian package needs
#   scripts/ensure-packages.sh ci     the tests plus sanitizers, fuzzers, tmux,
#                                     python3 (the layer check and the benchmark),
#                                     time and rsync (the benchmark), and the
#                                     Debian package's build and check
#                                     (debhelper, dpkg-dev, lintian)
# As root, missing packages are installed with apt-get; otherwise the script
# stops with the exact apt-get line to run.
set -euo pipefail

need=(g++ cmake ninja-build pkg-config libncurses-dev libattr1-dev libacl1-dev liburing-dev)
# What the tests need besides the build: their peers (Samba, sshd with
# sshfs, exfat-fuse, trash-cli, tmux), the tools they drive and libseccomp.
tests=(libgtest-dev tmux ncurses-bin locales samba smbclient acl attr openssh-server sshfs fuse3
  e2fsprogs exfat-fuse exfatprogs libseccomp-dev trash-cli python3)
case "${1:-run}" in
  run) ;;
  test) need+=("${tests[@]}") ;;
  package) need+=(libgtest-dev debhelper dpkg-dev) ;;
  ci) need+=("${tests[@]}" clang libclang-rt-dev time rsync debhelper dpkg-dev lintian) ;;
  *) echo "usage: $0 run|test|package|ci" >&2; exit 2 ;;
esac

missing=()
for package in "${need[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
else
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
