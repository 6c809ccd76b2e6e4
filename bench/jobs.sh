#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the benchmark jobs: whole headless kavrol jobs against their peers in
# the same run, on ext4 and on tmpfs.
#
#   bench/jobs.sh [--quick] [--rounds N] [--fs ext4,tmpfs] [--jobs a,b,...] [--ahead]
#                 [--no-workers] [--taskset CPUS] [KAVROL]
#
# Jobs (bench/trees.py jobs): small-1k, small-10k, small-100k (files of 1 to
# 16 KiB in directories), mixed (10,000 small, 100 of 1 to 8 MiB, 2 of
# 256 MiB), large (2 x 1 GiB), removal (10,000 files in 200 directories).
# again-small-100k and again-mixed: the second mirror of an unchanged tree
# (the tree of small-100k or mixed, mirrored once by kavrol before the
# rounds), timed for kavrol without and with --update and for `rsync -a`,
# each round on the same target; printed with the ratios of both kavrol
# runs to rsync -a (which looks at each file and skips it).
# links: hard links, a tree of 3,000 files with two names each (half of the
# second names beside the first, half in the next directory) against a tree
# of the same 6,000 names as separate files of the same sizes; kavrol and
# `cp -a` each mirror both trees every round; printed with each one's time
# per name and the ratio per name (linked / separate) for both, which the
# same count of names makes the ratio of the times. The copies of the
# linked tree are checked to have the source's groups of names.
# --quick makes the trees smaller and runs 3 rounds.
#
# A mirror job is timed for kavrol (the whole job from the title screen,
# --headless --no-wait), `cp -a`, `rsync -a` (where installed) and
# bench/safe_copier (the smallest copier that is as safe: a temporary beside
# each target, put in place when whole); the removal for kavrol and
# `rm -rf`. Every round runs each of them once, in a shuffled order, into a
# fresh target after a sync; the first result of each is checked against
# the source (content, modification times to the nanosecond, permission
# bits and the DOS attributes that user.DOSATTRIB holds; `rsync -a` copies
# no extended attributes, so those are not compared for it). Printed: the median of each and the
# ratios of kavrol to each peer, and kavrol's peak resident size.
# The removal is timed for bench/removal_floor as well: the smallest removal
# that makes the host calls kavrol's must (each file looked at by the
# search and by its deletion, through descriptors that worker threads hold
# ahead and close behind, then unlinked), and nothing else.
# --ahead adds `safe_copier --ahead 2` (the overlap of a directory's files
# by two workers that copy ahead into unnamed temporaries; see
# bench/safe_copier.cpp) and its ratio to the sequential safe copier.
#
# --no-workers adds kavrol with its worker threads off (KAVROL_NO_WORKERS=1)
# to every round, as `kavrol-off` (`kavrol-remove-off`), with its ratios to
# the peer and to kavrol with workers. --taskset CPUS runs every tool under
# `taskset -c CPUS` (e.g. 0: one processor, where kavrol starts no workers
# and must be no slower than with them off).
# Besides the wall time, every tool's CPU time (user + system of all its
# threads, as /usr/bin/time gives them) is kept, and the medians' ratios
# are printed on a line of their own ("cpu ratios").
#
# Environment: BENCH_EXT4 (default /var/tmp) and BENCH_TMPFS (default
# /dev/shm) are where the trees go; KEEP=1 keeps them. Exit 1 when a result
# differs from its source or a copier failed; the speed never fails it.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
quick=0
with_ahead=0
with_off=0
pin=""
rounds=""
filesystems=ext4,tmpfs
jobs=small-1k,small-10k,small-100k,mixed,large,removal,again-small-100k,again-mixed,links
kavrol=$top/build/kavrol
while [[ $# -gt 0 ]]; do
  case $1 in
    --quick) quick=1 ;;
    --rounds) rounds=$2; shift ;;
    --fs) filesystems=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --ahead) with_ahead=1 ;;
    --no-workers) with_off=1 ;;
    --taskset) pin=$2; shift ;;
    -h|--help) sed -n '3,55p' "$0"; exit 0 ;;
    *) kavrol=$1 ;;
  esac
  shift
done
rounds=${rounds:-$([[ $quick == 1 ]] && echo 3 || echo 5)}
quick_flag=$([[ $quick == 1 ]] && echo --quick || true)

if [[ ! -x $kavrol ]]; then
  echo "jobs.sh: no kavrol binary at $kavrol (build first, or pass its path)" >&2
  exit 2
fi
copier=$(dirname "$kavrol")/bench_safe_copier
if [[ ! -x $copier || $top/bench/safe_copier.cpp -nt $copier ]]; then
  g++ -std=c++20 -O2 -Wall -Wextra -Werror -pthread -o "$copier" "$top/bench/safe_copier.cpp"
fi
floor=$(dirname "$kavrol")/bench_removal_floor
if [[ ! -x $floor || $top/bench/removal_floor.cpp -nt $floor ]]; then
  g++ -std=c++20 -O2 -Wall -Wextra -Werror -pthread -I"$top/src" -o "$floor" \
    "$top/bench/removal_floor.cpp" "$top/src/platform/dos/basics/xattr_at.cpp" \
    "$top/src/platform/dos/basics/dos_attribute_value.cpp"
fi
have_rsync=0
command -v rsync > /dev/null && have_rsync=1

bases=()
cleanup() {
  if [[ ${KEEP:-0} != 1 ]]; then
    for base in "${bases[@]}"; do
      chmod -R u+w "$base" 2>/dev/null || true
      rm -rf "$base"
    done
  fi
  if [[ -n ${rss_file:-} ]]; then rm -f "$rss_file" "$rss_file.k" "$rss_file.t"; fi
}
trap cleanup EXIT

now() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
pinned=()
[[ -n $pin ]] && pinned=(taskset -c "$pin")

status=0
summary=()
rss_file=$(mktemp)

# Runs one copier (or remover) once and prints its wall time and its CPU
# time (user + system, all threads) in seconds. The command runs under
# /usr/bin/time for every tool alike; kavrol's peak resident size is kept.
run_tool() {
  local tool=${1%:*} source=$2 target=$3 start end
  local timed=(/usr/bin/time -f '%M %U %S' -o "$rss_file.t" "${pinned[@]}")
  local off=()
  [[ $tool == *-off ]] && off=(env KAVROL_NO_WORKERS=1)
  case $tool in
    kavrol|kavrol-off)
      start=$(now)
      "${timed[@]}" "${off[@]}" "$kavrol" --headless --no-wait --quiet \
        --keys 'xmefgimy<Idle><Esc><Esc>y' -d "E=$source" -d "F=$target" > /dev/null
      end=$(now)
      cut -d' ' -f1 "$rss_file.t" >> "$rss_file" ;;
    kavrol-update)
      start=$(now)
      "${timed[@]}" "$kavrol" --headless --no-wait --quiet --update \
        --keys 'xmefgimy<Idle><Esc><Esc>y' -d "E=$source" -d "F=$target" > /dev/null
      end=$(now)
      cut -d' ' -f1 "$rss_file.t" >> "$rss_file" ;;
    cp) start=$(now); "${timed[@]}" cp -a "$source/." "$target/"; end=$(now) ;;
    rsync) start=$(now); "${timed[@]}" rsync -a "$source/" "$target/"; end=$(now) ;;
    safe) start=$(now); "${timed[@]}" "$copier" "$source" "$target"; end=$(now) ;;
    safe-ahead) start=$(now); "${timed[@]}" "$copier" --ahead 2 "$source" "$target"; end=$(now) ;;
    kavrol-remove|kavrol-remove-off)
      # Title key, R(emove menu), drive E, T(ag browser), T(ag the first
      # directory and its subtree), Esc, R(emove), Y, Y; then leave.
      start=$(now)
      "${timed[@]}" "${off[@]}" "$kavrol" --headless --no-wait --quiet \
        --keys 'xretT<Esc>ryy<Idle><Esc><Esc>y' -d "E=$target" > /dev/null
      end=$(now)
      cut -d' ' -f1 "$rss_file.t" >> "$rss_file" ;;
    rm) start=$(now); "${timed[@]}" rm -rf "$target/TOP"; end=$(now) ;;
    floor) start=$(now); "${timed[@]}" "$floor" "$target/TOP"; end=$(now) ;;
  esac
  awk -v a="$start" -v b="$end" -v c="$(cut -d' ' -f2,3 "$rss_file.t")" \
    'BEGIN { split(c, t, " "); printf "%.4f %.4f", (b - a) / 1e9, t[1] + t[2] }'
}

check_result() {
  local tool=${1%:*} source=$2 target=$3
  case $tool in
    kavrol-remove|kavrol-remove-off|rm|floor)
      if [[ -e $target/TOP ]]; then
        echo "FAIL: $tool left $target/TOP behind" >&2
        return 1
      fi ;;
    rsync) python3 "$top/bench/trees.py" check "$source" "$target" --no-xattr ;;
    *) python3 "$top/bench/trees.py" check "$source" "$target" ;;
  esac
}

for fs in ${filesystems//,/ }; do
  case $fs in
    ext4) place=${BENCH_EXT4:-/var/tmp} ;;
    tmpfs) place=${BENCH_TMPFS:-/dev/shm} ;;
    *) echo "jobs.sh: unknown file system $fs (ext4 or tmpfs)" >&2; exit 2 ;;
  esac
  base=$(mktemp -d "$place/kavrol-bench-XXXXXX")
  bases+=("$base")
  fs_type=$(stat -f -c %T "$base")
  [[ $fs_type == ext2/ext3 ]] && fs_type=ext4
  for job in ${jobs//,/ }; do
    source=$base/source
    rm -rf "$source"
    again=0
    tree=$job
    if [[ $job == again-* ]]; then
      again=1
      tree=${job#again-}
    fi
    if [[ $job == links ]]; then
      # Two sources: the linked tree and the separate one (tool:tree).
      mkdir "$source"
      python3 "$top/bench/trees.py" make links-linked "$source/linked" $quick_flag
      python3 "$top/bench/trees.py" make links-separate "$source/separate" $quick_flag
      files=$(find "$source/separate" -type f | wc -l)
    else
      python3 "$top/bench/trees.py" make "$tree" "$source" $quick_flag
      files=$(find "$source" -type f | wc -l)
    fi
    bytes=$(du -sb "$source" | cut -f1)
    find "$source" -type f -exec cat {} + > /dev/null
    if [[ $job == links ]]; then
      tools=(kavrol:linked kavrol:separate cp:linked cp:separate)
    elif [[ $job == removal ]]; then
      tools=(kavrol-remove rm floor)
      [[ $with_off == 1 ]] && tools+=(kavrol-remove-off)
    elif [[ $again == 1 ]]; then
      tools=(kavrol kavrol-update)
      [[ $have_rsync == 1 ]] && tools+=(rsync)
      # The target every round mirrors onto again, as the mirror leaves it.
      chmod -R u+w "$base/target" 2>/dev/null || true
      rm -rf "$base/target"
      mkdir "$base/target"
      run_tool kavrol "$source" "$base/target" > /dev/null
    else
      tools=(kavrol cp safe)
      [[ $have_rsync == 1 ]] && tools+=(rsync)
      [[ $with_ahead == 1 ]] && tools+=(safe-ahead)
      [[ $with_off == 1 ]] && tools+=(kavrol-off)
    fi
    echo "== $job on $fs_type ($base): $files files, $((bytes / 1048576)) MiB, $rounds rounds"
    : > "$rss_file"
    declare -A times=()
    declare -A cpus=()
    declare -A checked=()
    for ((round = 1; round <= rounds; round++)); do
      for tool in $(printf '%s\n' "${tools[@]}" | shuf); do
        target=$base/target
        if [[ $again == 0 ]]; then
          chmod -R u+w "$target" 2>/dev/null || true
          rm -rf "$target"
          if [[ $job == removal ]]; then
            cp -a "$source" "$target"
          else
            mkdir "$target"
          fi
        fi
        sync
        from=$source
        [[ $tool == *:* ]] && from=$source/${tool#*:}
        t=$(run_tool "$tool" "$from" "$target") || { echo "FAIL: $tool ended with an error" >&2; status=1; }
        times[$tool]+="${t%% *} "
        cpus[$tool]+="${t##* } "
        if [[ -z ${checked[$tool]:-} ]]; then
          checked[$tool]=1
          if ! check_result "$tool" "$from" "$target"; then
            echo "FAIL: $tool: the result differs from the source" >&2
            status=1
          fi
        fi
      done
    done
    chmod -R u+w "$base/target" 2>/dev/null || true
    rm -rf "$base/target"
    declare -A medians=()
    declare -A cpu=()
    line="$job $fs_type files=$files"
    for tool in "${tools[@]}"; do
      medians[$tool]=$(tr ' ' '\n' <<< "${times[$tool]}" | grep . | median)
      cpu[$tool]=$(tr ' ' '\n' <<< "${cpus[$tool]}" | grep . | median)
      printf '  %-17s median %8.3f s  cpu %8.3f s   (%s)\n' "$tool" "${medians[$tool]}" "${cpu[$tool]}" \
        "${times[$tool]% }"
      line+=" $tool=${medians[$tool]}"
    done
    rss=$(sort -n "$rss_file" | tail -n 1)
    if [[ $job == links ]]; then
      per_name() { awk -v a="$1" -v n="$files" 'BEGIN { printf "%.1fus", a / n * 1e6 }'; }
      r="per name: kavrol linked=$(per_name "${medians[kavrol:linked]}")"
      r+=" separate=$(per_name "${medians[kavrol:separate]}")"
      r+=" cp linked=$(per_name "${medians[cp:linked]}") separate=$(per_name "${medians[cp:separate]}");"
      r+=" linked/separate kavrol=$(ratio "${medians[kavrol:linked]}" "${medians[kavrol:separate]}")"
      r+=" cp=$(ratio "${medians[cp:linked]}" "${medians[cp:separate]}")"
      r+=" kavrol/cp linked=$(ratio "${medians[kavrol:linked]}" "${medians[cp:linked]}")"
      r+=" separate=$(ratio "${medians[kavrol:separate]}" "${medians[cp:separate]}")"
      c="linked/separate kavrol=$(ratio "${cpu[kavrol:linked]}" "${cpu[kavrol:separate]}")"
      c+=" cp=$(ratio "${cpu[cp:linked]}" "${cpu[cp:separate]}")"
    elif [[ $again == 1 ]]; then
      r="update/full=$(ratio "${medians[kavrol-update]}" "${medians[kavrol]}")"
      if [[ $have_rsync == 1 ]]; then
        r+=" kavrol/rsync=$(ratio "${medians[kavrol]}" "${medians[rsync]}")"
        r+=" update/rsync=$(ratio "${medians[kavrol-update]}" "${medians[rsync]}")"
      fi
      c="update/full=$(ratio "${cpu[kavrol-update]}" "${cpu[kavrol]}")"
      [[ $have_rsync == 1 ]] && c+=" update/rsync=$(ratio "${cpu[kavrol-update]}" "${cpu[rsync]}")"
    elif [[ $job == removal ]]; then
      r="kavrol/rm=$(ratio "${medians[kavrol-remove]}" "${medians[rm]}")"
      r+=" kavrol/floor=$(ratio "${medians[kavrol-remove]}" "${medians[floor]}")"
      r+=" floor/rm=$(ratio "${medians[floor]}" "${medians[rm]}")"
      c="kavrol/rm=$(ratio "${cpu[kavrol-remove]}" "${cpu[rm]}")"
      if [[ $with_off == 1 ]]; then
        r+=" off/rm=$(ratio "${medians[kavrol-remove-off]}" "${medians[rm]}")"
        r+=" kavrol/off=$(ratio "${medians[kavrol-remove]}" "${medians[kavrol-remove-off]}")"
        c+=" off/rm=$(ratio "${cpu[kavrol-remove-off]}" "${cpu[rm]}")"
      fi
    else
      r="kavrol/cp=$(ratio "${medians[kavrol]}" "${medians[cp]}")"
      r+=" kavrol/safe=$(ratio "${medians[kavrol]}" "${medians[safe]}")"
      r+=" safe/cp=$(ratio "${medians[safe]}" "${medians[cp]}")"
      [[ $have_rsync == 1 ]] && r+=" kavrol/rsync=$(ratio "${medians[kavrol]}" "${medians[rsync]}")"
      [[ $with_ahead == 1 ]] && r+=" ahead/safe=$(ratio "${medians[safe-ahead]}" "${medians[safe]}") ahead/cp=$(ratio "${medians[safe-ahead]}" "${medians[cp]}")"
      c="kavrol/cp=$(ratio "${cpu[kavrol]}" "${cpu[cp]}")"
      if [[ $with_off == 1 ]]; then
        r+=" off/cp=$(ratio "${medians[kavrol-off]}" "${medians[cp]}")"
        r+=" kavrol/off=$(ratio "${medians[kavrol]}" "${medians[kavrol-off]}")"
        c+=" off/cp=$(ratio "${cpu[kavrol-off]}" "${cpu[cp]}")"
      fi
    fi
    echo "  ratios: $r   kavrol peak RSS ${rss} KiB"
    echo "  cpu ratios: $c"
    summary+=("$(printf '%-11s %-6s %7s files  %s  cpu: %s  rss=%sKiB' "$job" "$fs_type" "$files" "$r" "$c" "$rss")")
    unset times cpus checked medians cpu
    chmod -R u+w "$source" 2>/dev/null || true
    rm -rf "$source"
  done
done
rm -f "$rss_file" "$rss_file.k" "$rss_file.t"

echo
echo "== summary (medians of $rounds rounds${pin:+, taskset -c $pin})"
printf '%s\n' "${summary[@]}"
exit $status
