#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Without the fixed limits (--no-limits): a tree of 5,000 directories and
# 50,000 files mirrored by kavrol (the whole job from the title screen,
# headless) against `cp -a` of the same tree, in alternating runs, and the
# drive scan of trees of 1,000, 5,000 and 20,000 directories against
# `find -type d` of the same trees. Prints the medians, their ratios and the
# scan's time per directory beyond the run of an empty drive (the program's
# start and end), the same at every size when the scan grows linearly. Both
# copies are checked against the source.
#
#   bench/no_limits_vs_cp.sh [KAVROL_BINARY]
#
# Environment:
#   BENCH_DIR     where the trees go (default: a new directory under $TMPDIR or /tmp)
#   ROUNDS        runs of each side, alternating (default 5); medians count
#   SCAN_SIZES    directory counts of the scan trees (default "1000 5000 20000")
#   SKIP_MIRROR   1 runs the scans only
#   KEEP          1 keeps the trees afterwards
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
kavrol=${1:-$top/build/kavrol}
rounds=${ROUNDS:-5}
scan_sizes=${SCAN_SIZES:-"1000 5000 20000"}

if [[ ! -x $kavrol ]]; then
  echo "no_limits_vs_cp: no kavrol binary at $kavrol (build first, or pass its path)" >&2
  exit 2
fi

base=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/kavrol-bench-XXXXXX")}
mkdir -p "$base"
cleanup() {
  if [[ ${KEEP:-0} != 1 ]]; then
    chmod -R u+w "$base" 2>/dev/null || true
    rm -rf "$base"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# A copy of the binary: a rebuild during the runs does not touch it.
cp "$kavrol" "$base/kavrol"
kavrol=$base/kavrol

# A tree of `dirs` directories (a multiple of 100): dirs/100 at the top, 9
# below each, 10 below each of those; `files` files in each directory, 1 to
# 4 KiB of varied bytes, with times of their own.
make_tree() {
  python3 - "$1" "$2" "$3" <<'PYTHON'
import os, sys
root, dirs, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(root, exist_ok=True)
pool = os.urandom(4096 + 64)
made = []
for t in range(dirs // 100):
    top = os.path.join(root, "T%03d" % t)
    made.append(top)
    for m in range(9):
        mid = os.path.join(top, "M%d" % m)
        made.append(mid)
        for l in range(10):
            made.append(os.path.join(mid, "L%d" % l))
for d in made:
    os.makedirs(d, exist_ok=True)
n = 0
for d in made:
    for f in range(files):
        size = 1024 + (n * 7919) % 3072
        path = os.path.join(d, "F%02d.DAT" % f)
        with open(path, "wb") as out:
            out.write(pool[n % 64 : n % 64 + size])
        os.utime(path, ns=(1500000000 * 10**9 + n * 1000003, 1500000000 * 10**9 + n * 1000003))
        n += 1
print(len(made), n)
PYTHON
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | LC_ALL=C sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

status=0
mirror_kavrol=""
mirror_cp=""
if [[ ${SKIP_MIRROR:-0} != 1 ]]; then
# ---- the mirror: 5,000 directories, 50,000 files ------------------------------
source_tree=$base/source
echo "Building $source_tree ..."
read -r dir_count file_count < <(make_tree "$source_tree" 5000 10)
echo "Source: $dir_count directories, $file_count files, $(du -sb "$source_tree" | cut -f1) bytes"
find "$source_tree" -type f -exec cat {} + > /dev/null

# Title box, M(irror menu), E, F, G(rab all), M(irror), Y(es); the exit waits
# behind <Idle> for the menu.
mirror_keys='xmefgmy<Idle><Esc><Esc>y'
run_kavrol() {
  rm -rf "$1" && mkdir -p "$1" && sync
  local start end
  start=$(now)
  if ! "$kavrol" --headless --no-wait --quiet --no-limits --keys "$mirror_keys" \
    -d "E=$source_tree" -d "F=$1" > "$base/kavrol.out" 2>&1; then
    echo "kavrol failed: $(cat "$base/kavrol.out")" >&2
    return 1
  fi
  end=$(now)
  elapsed "$start" "$end"
}
run_cp() {
  rm -rf "$1" && mkdir -p "$1" && sync
  local start end
  start=$(now)
  cp -a "$source_tree/." "$1/"
  end=$(now)
  elapsed "$start" "$end"
}
kavrol_times=()
cp_times=()
for ((round = 1; round <= rounds; round++)); do
  t=$(run_kavrol "$base/kavrol-copy") || exit 1
  kavrol_times+=("$t"); echo "round $round: kavrol $t s"
  t=$(run_cp "$base/cp-copy") || exit 1
  cp_times+=("$t"); echo "round $round: cp -a  $t s"
done

listing() { (cd "$1" && find . -printf '%y %P %s %m %T@\n' | grep -v '^d ' | LC_ALL=C sort); }
dirs_of() { (cd "$1" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort); }
for copy in kavrol-copy cp-copy; do
  if ! diff -r -q "$source_tree" "$base/$copy" > /dev/null ||
     ! diff <(listing "$source_tree") <(listing "$base/$copy") > /dev/null ||
     ! diff <(dirs_of "$source_tree") <(dirs_of "$base/$copy") > /dev/null; then
    echo "FAIL: $copy differs from the source" >&2
    status=1
  else
    echo "$copy: every directory and file, content, mode and time equal to the source"
  fi
done
rm -rf "$base/kavrol-copy" "$base/cp-copy" "$source_tree"

mirror_kavrol=$(median "${kavrol_times[@]}")
mirror_cp=$(median "${cp_times[@]}")
fi

# ---- the scan: 1,000, 5,000 and 20,000 directories ------------------------------
# Title box, R(emove menu), E: the drive is scanned, then the script runs
# out (exit 254) with the list on the screen.
scan_keys='xre'
# One run: the time, after the check that the script ran out (exit 254) with
# the list on the screen, as meant.
scan_once() {
  local start end code=0
  start=$(now)
  "$kavrol" --headless --no-wait --quiet --no-limits --keys "$scan_keys" -d "E=$1" \
    --screen "$base/scan.txt" > /dev/null 2>&1 || code=$?
  end=$(now)
  if [[ $code != 254 ]]; then
    echo "FAIL: the scan run ended with $code" >&2
    return 1
  fi
  elapsed "$start" "$end"
}
mkdir -p "$base/empty"
e_times=()
for ((round = 1; round <= rounds; round++)); do
  t=$(scan_once "$base/empty") || exit 1
  e_times+=("$t")
done
empty=$(median "${e_times[@]}")
scan_lines=()
for size in $scan_sizes; do
  tree=$base/scan-$size
  make_tree "$tree" "$size" 0 > /dev/null
  find "$tree" -type d > /dev/null
  k_times=()
  f_times=()
  for ((round = 1; round <= rounds; round++)); do
    t=$(scan_once "$tree") || exit 1
    k_times+=("$t")
    start=$(now)
    find "$tree" -type d > /dev/null
    end=$(now)
    f_times+=("$(elapsed "$start" "$end")")
  done
  if ! grep -q "= *$size Entries\|=$size Entries\|= $size " "$base/scan.txt"; then
    echo "FAIL: the scan of $size directories did not list them all" >&2
    sed -n 3p "$base/scan.txt" >&2
    status=1
  fi
  k=$(median "${k_times[@]}")
  f=$(median "${f_times[@]}")
  per=$(awk -v t="$k" -v e="$empty" -v n="$size" 'BEGIN { printf "%.1f", (t - e) * 1e6 / n }')
  scan_lines+=("$(printf '%6d directories: kavrol %.3f s, find %.3f s, ratio %s, %s us per directory' \
    "$size" "$k" "$f" "$(ratio "$k" "$f")" "$per")")
  rm -rf "$tree"
done

echo
if [[ -n $mirror_kavrol ]]; then
  echo "Mirror of $dir_count directories, $file_count files (medians of $rounds alternating runs):"
  printf '  kavrol --no-limits: %.3f s\n' "$mirror_kavrol"
  printf '  cp -a:              %.3f s\n' "$mirror_cp"
  echo "  ratio kavrol / cp -a: $(ratio "$mirror_kavrol" "$mirror_cp")"
fi
echo "Scan (whole program start to the listed drive, medians of $rounds; an empty drive $empty s):"
printf '%s\n' "${scan_lines[@]}"
exit $status
