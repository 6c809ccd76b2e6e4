#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package from a copy of the tree, so that nothing is
# written into the tree or beside it.
#   scripts/build-deb.sh OUTDIR     the source package (*.dsc, *.tar.xz),
#                                   kavrolin_*.deb, *.changes, *.buildinfo
#                                   and build.log land in OUTDIR
# The build is `dpkg-buildpackage -us -uc -b`, with the package's own tests
# (dh_auto_test). It runs as the calling user; run as root it runs as the
# user nobody, as a Debian build runs as a user of its own (the package needs
# no root to build), so that the tests which need root skip as they do there.
# PACKAGE_JOBS (default 6) is the number of build and test jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
"$top/scripts/ensure-packages.sh" package
mkdir -p "$1"
out=$(cd "$1" && pwd)

# The version is written in four places, which must agree.
version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
package_version=$(cd "$top" && dpkg-parsechangelog -S Version)
news_version=$(sed -n 's/^\([0-9][0-9.]*\) (.*/\1/p' "$top/NEWS" | head -n 1)
manual_version=$(sed -n 's/^\.TH .*"Kavrolin \([0-9.]*\)".*/\1/p' "$top/docs/kavrol.1")
if [ "$version" != "$package_version" ] || [ "$version" != "$news_version" ] ||
  [ "$version" != "$manual_version" ]; then
  echo "versions differ: CMakeLists.txt $version, debian/changelog $package_version," \
    "NEWS $news_version, docs/kavrol.1 $manual_version" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# dpkg-buildpackage writes the package beside the source, into area/.
area="$work/area"
source_dir="$area/kavrolin-$version"
mkdir -p "$source_dir"
# The files of the checkout as they stand (tracked and new ones, not the
# ignored build directories).
(cd "$top" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' name; do [ -e "$name" ] && printf '%s\0' "$name"; done |
  tar --null -T - -cf -) | tar -xf - -C "$source_dir"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  home="$work/home"
  mkdir "$home"
  chmod 755 "$work"
  chown -R nobody:nogroup "$area" "$home"
  # tmux, which some tests drive, starts its panes with the user's shell;
  # nobody's is nologin.
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups
    env HOME="$home" USER=nobody LOGNAME=nobody SHELL=/bin/bash)
fi

log="$out/build.log"
start=$(date +%s)
# The source package first, while the tree is as checked out.
if ! (cd "$area" && "${as_user[@]}" dpkg-source -b "kavrolin-$version") >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
if ! (cd "$source_dir" && "${as_user[@]}" dpkg-buildpackage -us -uc -b -j"${PACKAGE_JOBS:-6}") >>"$log" 2>&1; then
  echo "dpkg-buildpackage failed; the failures and the end of $log:" >&2
  grep -E -A12 ': Failure$' "$log" | head -n 200 >&2 || true
  tail -n 60 "$log" >&2
  exit 1
fi
echo "package built in $(($(date +%s) - start)) s"
grep -E '^[0-9]+% tests passed|^Total Test time' "$log" || true
for built in "$area"/*.dsc "$area"/*.tar.* "$area"/*.deb "$area"/*.ddeb "$area"/*.changes \
  "$area"/*.buildinfo; do
  [ -e "$built" ] && cp "$built" "$out/"
done
ls "$out"
