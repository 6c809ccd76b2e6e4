#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Mirrors a tree with kavrol (the whole job from the title screen, headless)
# and copies it with `cp -a`, checks that both copies equal the source
# (content and modification times of every file), and prints both times and
# their ratio.
#
#   bench/mirror_vs_cp.sh [KAVROL_BINARY]
#
# Environment:
#   BENCH_DIR     where the trees go (default: a new directory under $TMPDIR or /tmp)
#   LARGE_FILES   number of large files (default 4)
#   LARGE_MIB     size of each large file in MiB (default 256: 1 GiB in all)
#   SMALL_FILES   number of small files (default 3000)
#   DIRECTORIES   directories that hold them (default 40)
#   ROUNDS        timed runs of each copier, alternating (default 1); the best counts
#   KEEP          1 keeps the trees afterwards
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
kavrol=${1:-$top/build/kavrol}
large_files=${LARGE_FILES:-4}
large_mib=${LARGE_MIB:-256}
small_files=${SMALL_FILES:-3000}
directories=${DIRECTORIES:-40}
rounds=${ROUNDS:-1}

if [[ ! -x $kavrol ]]; then
  echo "mirror_vs_cp: no kavrol binary at $kavrol (build first, or pass its path)" >&2
  exit 2
fi

base=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/kavrol-bench-XXXXXX")}
mkdir -p "$base"
source_tree=$base/source
cleanup() {
  if [[ ${KEEP:-0} != 1 ]]; then
    chmod -R u+w "$base" 2>/dev/null || true
    rm -rf "$base"
  fi
}
trap cleanup EXIT

# ---- the source tree -------------------------------------------------------
echo "Building the source tree in $source_tree ..."
rm -rf "$source_tree"
mkdir -p "$source_tree"
# Directories: a few levels deep, names up to 8 characters, as a DOS drive has them.
dirs=()
for ((d = 0; d < directories; d++)); do
  case $((d % 4)) in
    0) dir=$(printf 'DIR%03d' "$d") ;;
    1) dir=${dirs[d - 1]}/$(printf 'SUB%03d' "$d") ;;
    2) dir=${dirs[d - 1]}/$(printf 'LOW%03d' "$d") ;;
    3) dir=$(printf 'TOP%03d' "$d")/$(printf 'IN%03d' "$d") ;;
  esac
  dirs+=("$dir")
  mkdir -p "$source_tree/$dir"
done
# Large files: incompressible data, in the first directories.
for ((f = 0; f < large_files; f++)); do
  head -c "$((large_mib * 1024 * 1024))" /dev/urandom > "$source_tree/${dirs[f % directories]}/$(printf 'LARGE%02d.BIN' "$f")"
done
# Small files: 1 to 32 KiB, spread over every directory, from one random pool.
pool=$base/pool.bin
head -c $((32 * 1024 * 64)) /dev/urandom > "$pool"
for ((f = 0; f < small_files; f++)); do
  size=$(((f * 7919) % (32 * 1024) + 1))
  offset=$(((f * 104729) % (31 * 1024 * 64)))
  dd if="$pool" of="$source_tree/${dirs[f % directories]}/$(printf 'F%05d.DAT' "$f")" \
     iflag=skip_bytes,count_bytes skip="$offset" count="$size" bs=64K status=none
done
# Two files in the root: the job includes the root directory.
echo "root file" > "$source_tree/README.TXT"
head -c 100000 /dev/urandom > "$source_tree/ROOT.BIN"
rm -f "$pool"
total_bytes=$(du -sb "$source_tree" | cut -f1)
file_count=$(find "$source_tree" -type f | wc -l)
echo "Source: $file_count files, $total_bytes bytes, $(find "$source_tree" -mindepth 1 -type d | wc -l) directories"
# Both copiers start from the same cache state: the source read once.
cat $(find "$source_tree" -type f) > /dev/null

# ---- the two copiers ----------------------------------------------------------
now() { date +%s.%N; }
# Title screen key, M(irror menu), source E, target F, G(rab all), I(nclude
# root), M(irror), Y(es, transfer), then Esc, Esc and Y to leave; those wait
# behind <Idle> for the menu, since the transfer takes a key typed ahead.
keys='xmefgimy<Idle><Esc><Esc>y'

run_kavrol() {
  local target=$1
  rm -rf "$target"
  mkdir -p "$target"
  local start end
  start=$(now)
  "$kavrol" --headless --no-wait --quiet --keys "$keys" -d "E=$source_tree" -d "F=$target" > "$base/kavrol.out"
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

run_cp() {
  local target=$1
  rm -rf "$target"
  mkdir -p "$target"
  local start end
  start=$(now)
  cp -a "$source_tree/." "$target/"
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
best_kavrol=""
best_cp=""
for ((round = 1; round <= rounds; round++)); do
  sync
  t=$(run_kavrol "$base/kavrol-copy")
  echo "round $round: kavrol $t s"
  if [[ -z $best_kavrol ]] || less "$t" "$best_kavrol"; then best_kavrol=$t; fi
  sync
  t=$(run_cp "$base/cp-copy")
  echo "round $round: cp -a  $t s"
  if [[ -z $best_cp ]] || less "$t" "$best_cp"; then best_cp=$t; fi
done

# ---- both copies equal the source -------------------------------------------------
listing() { (cd "$1" && find . -type f -printf '%P %s %T@\n' | LC_ALL=C sort); }
check() {
  local copy=$1 name=$2
  if ! diff -r -q "$source_tree" "$copy" > /dev/null; then
    echo "FAIL: $name: contents differ from the source" >&2
    diff -r -q "$source_tree" "$copy" | head -5 >&2
    return 1
  fi
  if ! diff <(listing "$source_tree") <(listing "$copy") > /dev/null; then
    echo "FAIL: $name: names, sizes or modification times differ from the source" >&2
    diff <(listing "$source_tree") <(listing "$copy") | head -5 >&2
    return 1
  fi
  echo "$name: equal to the source (content and modification times to the nanosecond)"
}
status=0
check "$base/kavrol-copy" kavrol || status=1
check "$base/cp-copy" "cp -a" || status=1

mib=$(awk -v b="$total_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
echo
echo "Tree: $file_count files, $mib MiB"
printf 'kavrol: %.3f s\n' "$best_kavrol"
printf 'cp -a:  %.3f s\n' "$best_cp"
printf 'ratio kavrol / cp -a: %s\n' "$(awk -v k="$best_kavrol" -v c="$best_cp" 'BEGIN { printf "%.3f", k / c }')"
exit $status
