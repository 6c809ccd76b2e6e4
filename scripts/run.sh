#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds kavrol and starts it with the given arguments.
#   scripts/run.sh [options] [DIR...]      (see kavrol --help)
# The build is quiet while it succeeds; when it fails its output is shown
# and the script ends with the build's exit code.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/ensure-packages.sh" run

build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
quietly() {
  local code=0
  "$@" >"$build_log" 2>&1 || code=$?
  if [ "$code" -ne 0 ]; then
    cat "$build_log" >&2
    exit "$code"
  fi
}
quietly cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
quietly ninja -C "$top/build" kavrol
rm -f "$build_log"
trap - EXIT
exec "$top/build/kavrol" "$@"
