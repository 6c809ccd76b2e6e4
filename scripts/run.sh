#!/usr/bin/env bash
# Builds kavrol and starts it with the given arguments.
#   scripts/run.sh [options] [DIR...]      (see kavrol --help)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/ensure-packages.sh" run
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVROL_TESTS=OFF >/dev/null
ninja -C "$top/build" kavrol >/dev/null
exec "$top/build/kavrol" "$@"
