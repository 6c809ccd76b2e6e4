#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Kavrolin and runs every test.
#   scripts/test.sh                 the normal build, in build/
#   BUILD_DIR=dir CMAKE_ARGS="..." scripts/test.sh   another build
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/ensure-packages.sh" test
# shellcheck disable=SC2086
cmake -S "$top" -B "$build" -G Ninja -DKAVROL_TESTS=ON -DKAVROL_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
ninja -C "$build"
ctest --test-dir "$build" -j"${TEST_JOBS:-$(nproc)}" --output-on-failure
