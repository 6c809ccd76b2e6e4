/*
 * Makes tmpfs and read-only bind mounts for tests and takes them down again. Both mount functions
 * first check for root, then enter the private namespace once per process, then mount, and record
 * path and state in the ScratchMount. Unmount acts only on a recorded mount and clears the flag,
 * so an explicit call followed by the destructor unmounts once.
 */
#include "support/scratch_mount.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool NamespaceTried = false;

// A mount namespace of the test's own, its mounts private, so that none of
// them is seen outside or outlives the test process. Failing that, the
// mounts are made where the process stands, and the destructors undo them.
void EnterOwnNamespace() {
  if (NamespaceTried) return;
  // Set before the attempt, so a refused unshare is not tried again on later mounts.
  NamespaceTried = true;
  if (unshare(CLONE_NEWNS) != 0) return;
  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

MountOutcome Refusal(std::string& reason) {
  // Saved first, because later library calls may overwrite errno.
  int error = errno;
  reason = std::strerror(error);
  if (error == EPERM || error == EACCES) return MountOutcome::NotAllowed;
  return MountOutcome::Failed;
}

bool MayMount(std::string& reason) {
  if (geteuid() != 0) {
    reason = "mounting needs root (running as uid " + std::to_string(geteuid()) + ")";
    return false;
  }
  return true;
}

}  // namespace

ScratchMount::~ScratchMount() { Unmount(*this); }

void Unmount(ScratchMount& mount) {
  if (!mount.Mounted) return;
  umount2(mount.Path.c_str(), MNT_DETACH);
  mount.Mounted = false;
}

MountOutcome MountTmpfs(ScratchMount& target, const std::string& path, uint64_t bytes,
                        std::string& reason, uint64_t inodes) {
  if (!MayMount(reason)) return MountOutcome::NotAllowed;
  EnterOwnNamespace();
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (inodes != 0) options += ",nr_inodes=" + std::to_string(inodes);
  if (mount("kavrol-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return Refusal(reason);
  }
  target.Path = path;
  target.Mounted = true;
  return MountOutcome::Mounted;
}

MountOutcome MountReadOnly(ScratchMount& target, const std::string& source, const std::string& path,
                           std::string& reason) {
  if (!MayMount(reason)) return MountOutcome::NotAllowed;
  EnterOwnNamespace();
  if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return Refusal(reason);
  target.Path = path;
  // Recorded before the remount, so that Unmount can undo the bind if the remount is refused.
  target.Mounted = true;
  // Linux ignores MS_RDONLY on the call that creates a bind, hence this second step.
  if (mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    // Taken before Unmount, whose umount2 may change errno.
    MountOutcome outcome = Refusal(reason);
    Unmount(target);
    return outcome;
  }
  return MountOutcome::Mounted;
}
