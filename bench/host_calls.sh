#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Counts the host calls per small file of a mirror (scan and copy apart),
# and per deleted file of a removal, with `strace -f`: each job runs
# once on a tree of FILES small files in 10 directories and once on the
# same directories without files, and the difference of every call's count
# is divided by FILES. `cp -a`, bench/safe_copier and `rm -rf` are counted
# the same way. The mirror and the removal are counted for all their threads
# and for the program's own thread alone (the others copy files ahead of it,
# or hold the files it deletes).
#
#   bench/host_calls.sh [KAVROL]
#
# Environment: FILES (default 1000), BENCH_DIR (default /var/tmp).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
kavrol=${1:-$top/build/kavrol}
files=${FILES:-1000}
copier=$(dirname "$kavrol")/bench_safe_copier
if [[ ! -x $copier || $top/bench/safe_copier.cpp -nt $copier ]]; then
  g++ -std=c++20 -O2 -Wall -Wextra -Werror -pthread -o "$copier" "$top/bench/safe_copier.cpp"
fi
base=$(mktemp -d "${BENCH_DIR:-/var/tmp}/kavrol-calls-XXXXXX")
trap 'chmod -R u+w "$base"; rm -rf "$base"' EXIT

# A tree of small files (1 to 16 KiB, plain archive files) in D0 to D9.
make_tree() {
  local tree=$1 count=$2 parent=$1
  [[ ${3:-} == removal ]] && parent=$1/TOP
  mkdir -p "$tree"
  for ((d = 0; d < 10; d++)); do mkdir -p "$parent/D$d"; done
  for ((f = 0; f < count; f++)); do
    head -c $((1024 + (f * 7919) % 15360)) /dev/urandom > "$parent/D$((f % 10))/F$(printf %07d "$f").DAT"
  done
}
make_tree "$base/full" "$files"
make_tree "$base/empty" 0
make_tree "$base/full-rm" "$files" removal
make_tree "$base/empty-rm" 0 removal

# The calls of one run, counted from its whole trace (strace -c leaves out
# calls it has no name for, such as getxattrat and listxattrat on older
# strace), as "call count" lines.
count_calls() {
  strace -f -qq -o "$base/strace.out" "$@" > /dev/null
  sed -nE 's/^[0-9]+ +([a-z_0-9]+)\(.*/\1/p' "$base/strace.out" |
    sed -e 's/^syscall_0x1d0$/getxattrat/' -e 's/^syscall_0x1d1$/listxattrat/' | sort | uniq -c | awk '{ print $2, $1 }'
}

# The calls of the program's own thread in the last trace (the process's
# first), without those of the threads that copy ahead or hold files for a
# removal.
main_calls() {
  local main
  main=$(awk 'NR == 1 { print $1 }' "$base/strace.out")
  awk -v pid="$main" '$1 == pid' "$base/strace.out" | sed -nE 's/^[0-9]+ +([a-z_0-9]+)\(.*/\1/p' |
    sed -e 's/^syscall_0x1d0$/getxattrat/' -e 's/^syscall_0x1d1$/listxattrat/' | sort | uniq -c | awk '{ print $2, $1 }'
}

# Per file: (count with files - count without) / files, by call.
per_file() {
  local label=$1 with=$2 without=$3
  echo "-- $label (host calls per file)"
  awk -v n="$files" 'FNR == NR { empty[$1] = $2; next }
       { full[$1] = $2 }
       END {
         for (c in full) { d = (full[c] - empty[c]) / n; if (d >= 0.05 || d <= -0.05) { printf "  %-18s %6.2f\n", c, d; total += d } }
         printf "  %-18s %6.2f\n", "all", total
       }' <(echo "$without") <(echo "$with") | sort -k2 -g -r
}

fresh() { chmod -R u+w "$base/target" 2>/dev/null || true; rm -rf "$base/target"; mkdir "$base/target"; }
scan_keys='xmef<Esc><Esc>y'
mirror_keys='xmefgimy<Idle><Esc><Esc>y'
remove_keys='xretT<Esc>ryy<Idle><Esc><Esc>y'

fresh; scan_full=$(count_calls "$kavrol" --headless --no-wait --quiet --keys "$scan_keys" -d "E=$base/full" -d "F=$base/target")
fresh; scan_empty=$(count_calls "$kavrol" --headless --no-wait --quiet --keys "$scan_keys" -d "E=$base/empty" -d "F=$base/target")
per_file "kavrol: the drive scan" "$scan_full" "$scan_empty"

fresh; mirror_full=$(count_calls "$kavrol" --headless --no-wait --quiet --keys "$mirror_keys" -d "E=$base/full" -d "F=$base/target")
mirror_full_main=$(main_calls)
fresh; mirror_empty=$(count_calls "$kavrol" --headless --no-wait --quiet --keys "$mirror_keys" -d "E=$base/empty" -d "F=$base/target")
mirror_empty_main=$(main_calls)
per_file "kavrol: the whole mirror job (scan and copy), every thread" "$mirror_full" "$mirror_empty"
per_file "kavrol: the same job, the program's own thread alone" "$mirror_full_main" "$mirror_empty_main"

fresh; cp_full=$(count_calls cp -a "$base/full/." "$base/target/")
fresh; cp_empty=$(count_calls cp -a "$base/empty/." "$base/target/")
per_file "cp -a" "$cp_full" "$cp_empty"

fresh; safe_full=$(count_calls "$copier" "$base/full" "$base/target")
fresh; safe_empty=$(count_calls "$copier" "$base/empty" "$base/target")
per_file "safe_copier" "$safe_full" "$safe_empty"

cp -a "$base/full-rm" "$base/victim"
remove_full=$(count_calls "$kavrol" --headless --no-wait --quiet --keys "$remove_keys" -d "E=$base/victim")
remove_full_main=$(main_calls)
rm -rf "$base/victim"; cp -a "$base/empty-rm" "$base/victim"
remove_empty=$(count_calls "$kavrol" --headless --no-wait --quiet --keys "$remove_keys" -d "E=$base/victim")
remove_empty_main=$(main_calls)
per_file "kavrol: removal (per deleted file), every thread" "$remove_full" "$remove_empty"
per_file "kavrol: the same removal, the program's own thread alone" "$remove_full_main" "$remove_empty_main"

rm -rf "$base/victim"; cp -a "$base/full-rm" "$base/victim"
rm_full=$(count_calls rm -rf "$base/victim/TOP")
rm -rf "$base/victim"; cp -a "$base/empty-rm" "$base/victim"
rm_empty=$(count_calls rm -rf "$base/victim/TOP")
per_file "rm -rf (per deleted file)" "$rm_full" "$rm_empty"
