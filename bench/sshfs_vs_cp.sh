#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Mirrors a tree onto another machine's directory mounted with sshfs, with
# kavrol (the whole job from the title screen, headless) and with `cp -a`
# onto the same mount, alternating, and prints the median times and their
# ratio. The other machine is this one: sshd on a free loopback port with a
# configuration and keys of the benchmark's own, stopped at the end.
#
#   bench/sshfs_vs_cp.sh [KAVROL_BINARY]
#
# Environment:
#   BENCH_DIR     where everything goes (default: a new directory under $TMPDIR or /tmp)
#   LARGE_FILES   number of large files (default 2)
#   LARGE_MIB     size of each large file in MiB (default 128)
#   SMALL_FILES   number of small files (default 1000)
#   DIRECTORIES   directories that hold them (default 20)
#   ROUNDS        timed runs of each copier, alternating (default 3); the medians count
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
kavrol=${1:-$top/build/kavrol}
large_files=${LARGE_FILES:-2}
large_mib=${LARGE_MIB:-128}
small_files=${SMALL_FILES:-1000}
directories=${DIRECTORIES:-20}
rounds=${ROUNDS:-3}

if [[ ! -x $kavrol ]]; then
  echo "sshfs_vs_cp: no kavrol binary at $kavrol (build first, or pass its path)" >&2
  exit 2
fi
for tool in /usr/sbin/sshd sshfs fusermount3 ssh-keygen; do
  if ! command -v "$tool" > /dev/null; then
    echo "sshfs_vs_cp: $tool is missing (Debian: openssh-server, sshfs, fuse3)" >&2
    exit 2
  fi
done

base=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/kavrol-sshfs-bench-XXXXXX")}
mkdir -p "$base"
chmod 700 "$base"
source_tree=$base/source
export_dir=$base/export
mount_point=$base/mnt
sshd_pid=""

stop_sshd() {
  [[ -n $sshd_pid ]] || return 0
  # The listener and every session below it.
  local pids=$sshd_pid children
  children=$(ps -o pid= --ppid "$sshd_pid" 2> /dev/null || true)
  kill $children "$sshd_pid" 2> /dev/null || true
  wait "$sshd_pid" 2> /dev/null || true
  sshd_pid=""
}
cleanup() {
  if mountpoint -q "$mount_point" 2> /dev/null; then
    fusermount3 -u "$mount_point" 2> /dev/null || umount -l "$mount_point" 2> /dev/null || true
  fi
  stop_sshd
  chmod -R u+w "$base" 2> /dev/null || true
  rm -rf "$base"
}
trap cleanup EXIT

# ---- the other machine ---------------------------------------------------------
mkdir -p "$export_dir" "$mount_point"
ssh-keygen -q -t ed25519 -N '' -f "$base/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$base/user_key"
cp "$base/user_key.pub" "$base/authorized_keys"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$base/sshd_config" << CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $base/host_key
AuthorizedKeysFile $base/authorized_keys
PidFile none
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
Subsystem sftp internal-sftp
LogLevel ERROR
CONFIG
if [[ $(id -u) -eq 0 && ! -d /run/sshd ]]; then
  # sshd as root wants /run/sshd: it gets a /run of its own.
  unshare -m sh -c "mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && exec /usr/sbin/sshd -D -e -f '$base/sshd_config'" \
    2> "$base/sshd.log" &
else
  /usr/sbin/sshd -D -e -f "$base/sshd_config" 2> "$base/sshd.log" &
fi
sshd_pid=$!
for _ in $(seq 100); do
  (echo > "/dev/tcp/127.0.0.1/$port") 2> /dev/null && break
  sleep 0.05
done
user=$(id -un)
sshfs -p "$port" -o "IdentityFile=$base/user_key,UserKnownHostsFile=$base/known_hosts,StrictHostKeyChecking=no,BatchMode=yes,reconnect" \
  "$user@127.0.0.1:$export_dir" "$mount_point"
echo "sshfs: $user@127.0.0.1:$export_dir (port $port) on $mount_point"

# ---- the source tree -------------------------------------------------------------
rm -rf "$source_tree"
mkdir -p "$source_tree"
dirs=()
for ((d = 0; d < directories; d++)); do
  if ((d % 2 == 0)); then dir=$(printf 'DIR%03d' "$d"); else dir=${dirs[d - 1]}/$(printf 'SUB%03d' "$d"); fi
  dirs+=("$dir")
  mkdir -p "$source_tree/$dir"
done
for ((f = 0; f < large_files; f++)); do
  head -c "$((large_mib * 1024 * 1024))" /dev/urandom > "$source_tree/${dirs[f % directories]}/$(printf 'LARGE%02d.BIN' "$f")"
done
for ((f = 0; f < small_files; f++)); do
  head -c "$(((f * 7919) % 16384 + 1))" /dev/urandom > "$source_tree/${dirs[f % directories]}/$(printf 'F%05d.DAT' "$f")"
done
total_bytes=$(du -sb "$source_tree" | cut -f1)
file_count=$(find "$source_tree" -type f | wc -l)
echo "Source: $file_count files, $total_bytes bytes"
cat $(find "$source_tree" -type f) > /dev/null

# ---- the two copiers, onto the same mount ------------------------------------------
now() { date +%s.%N; }
keys='xmefgmy<Idle><Esc><Esc>y'
# Each round copies into new directories made through the mount (the client
# would not see directories made behind its back at once); the server side
# removes those of the round before.
run_kavrol() {
  local target=kavrol-$1
  rm -rf "$export_dir/kavrol-$(($1 - 1))"
  mkdir "$mount_point/$target"
  local start end
  start=$(now)
  "$kavrol" --headless --no-wait --quiet --keys "$keys" -d "E=$source_tree" -d "F=$mount_point/$target" > "$base/kavrol.out"
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
run_cp() {
  local target=cp-$1
  rm -rf "$export_dir/cp-$(($1 - 1))"
  mkdir "$mount_point/$target"
  local start end
  start=$(now)
  cp -a "$source_tree/." "$mount_point/$target/"
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
kavrol_times=()
cp_times=()
for ((round = 1; round <= rounds; round++)); do
  t=$(run_kavrol "$round")
  kavrol_times+=("$t")
  echo "round $round: kavrol $t s"
  t=$(run_cp "$round")
  cp_times+=("$t")
  echo "round $round: cp -a  $t s"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
median_kavrol=$(median "${kavrol_times[@]}")
median_cp=$(median "${cp_times[@]}")

# ---- both copies hold the source (sshfs keeps modification times in seconds) -------
listing() { (cd "$1" && find . -type f -printf '%P %s %TY%Tm%Td%TH%TM%.2TS\n' | LC_ALL=C sort); }
status=0
for name in kavrol-$rounds cp-$rounds; do
  # kavrol mirrors the directories (the root's own files are not in the job).
  if ! diff -r -q "$source_tree" "$export_dir/$name" > /dev/null ||
    ! diff <(listing "$source_tree") <(listing "$export_dir/$name") > /dev/null; then
    echo "FAIL: $name: the copy differs from the source" >&2
    diff <(listing "$source_tree") <(listing "$export_dir/$name") | head -5 >&2 || true
    status=1
  else
    echo "$name: equal to the source (content, and modification times to the second)"
  fi
done

mib=$(awk -v b="$total_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
echo
echo "Tree: $file_count files, $mib MiB, onto sshfs over loopback"
printf 'kavrol (median of %d): %.3f s\n' "$rounds" "$median_kavrol"
printf 'cp -a  (median of %d): %.3f s\n' "$rounds" "$median_cp"
printf 'ratio kavrol / cp -a: %s\n' "$(awk -v k="$median_kavrol" -v c="$median_cp" 'BEGIN { printf "%.3f", k / c }')"
exit $status
