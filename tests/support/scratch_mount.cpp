// SPDX-License-Identifier: MIT
#include "support/scratch_mount.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Makes bind, tmpfs, read-only and image mounts for tests and undoes them through ScratchMount.
// Each mount function checks for root, enters the private namespace and sets Mounted only once a
// mount has succeeded; MountImage also records its loop device as soon as that is attached.
// Unmount acts on these recorded fields alone, so it can clean up a half-finished mount and does
// nothing when called again. The flag here limits the move to a new namespace to one attempt.
bool NamespaceTried = false;

// A mount namespace of the test's own, its mounts private, so that none of
// them is seen outside or outlives the test process. Failing that, the
// mounts are made where the process stands, and the destructors undo them.
void EnterOwnNamespace() {
  if (NamespaceTried) return;
  NamespaceTried = true;
  if (unshare(CLONE_NEWNS) != 0) return;
  // A new namespace copies the mounts along with their propagation, which is often shared; making
  // the whole tree private keeps later mounts from spreading back to the host.
  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

// Must be called straight after the failing mount, while errno is still its own. EPERM and EACCES
// let the test skip; another error, such as ENOENT, makes it fail.
MountOutcome Refusal(std::string& reason) {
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
  if (mount.Mounted) {
    // An image's file system is unmounted whole before its device goes.
    umount2(mount.Path.c_str(), mount.Loop.empty() ? MNT_DETACH : 0);
    mount.Mounted = false;
  }
  // Clearing Loop keeps a second call from detaching a device that may by then serve another
  // image.
  if (!mount.Loop.empty()) {
    std::system(("losetup -d " + mount.Loop + " >/dev/null 2>&1").c_str());
    mount.Loop.clear();
  }
}

MountOutcome MountBind(ScratchMount& target, const std::string& source, const std::string& path,
                       std::string& reason) {
  if (!MayMount(reason)) return MountOutcome::NotAllowed;
  EnterOwnNamespace();
  if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return Refusal(reason);
  target.Path = path;
  target.Mounted = true;
  return MountOutcome::Mounted;
}

MountOutcome MountImage(ScratchMount& target, const std::string& image, uint64_t megabytes,
                        const std::string& mkfs, const char* type, const std::string& fuseMount,
                        const std::string& path, std::string& reason) {
  if (!MayMount(reason)) return MountOutcome::NotAllowed;
  // Only the first word of a command line is looked up: "mkfs.ext4 -q -F" checks for mkfs.ext4. An
  // empty fuseMount gives an empty mounter, which the loop skips.
  std::string program = mkfs.substr(0, mkfs.find(' '));
  std::string mounter = fuseMount.substr(0, fuseMount.find(' '));
  for (const std::string& needed : {program, std::string("losetup"), mounter}) {
    if (needed.empty()) continue;
    if (std::system(("command -v " + needed + " >/dev/null 2>&1").c_str()) != 0) {
      reason = needed + " is not installed";
      return MountOutcome::NotAllowed;
    }
  }
  if (!fuseMount.empty() && access("/dev/fuse", R_OK | W_OK) != 0) {
    reason = "no /dev/fuse";
    return MountOutcome::NotAllowed;
  }
  if (access("/dev/loop-control", R_OK | W_OK) != 0) {
    reason = "no loop devices (/dev/loop-control)";
    return MountOutcome::NotAllowed;
  }
  EnterOwnNamespace();
  std::string size = std::to_string(megabytes) + "M";
  if (std::system(("truncate -s " + size + " '" + image + "' && " + mkfs + " '" + image + "' >/dev/null 2>&1").c_str()) != 0) {
    reason = "cannot make the image with " + program;
    return MountOutcome::Failed;
  }
  FILE* attach = popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
  char device[256] = {};
  if (attach == nullptr || std::fgets(device, sizeof device, attach) == nullptr) {
    if (attach != nullptr) pclose(attach);
    reason = "no loop device could be attached";
    return MountOutcome::NotAllowed;
  }
  pclose(attach);
  // From here on a failure must go through Unmount, which detaches the device. The newline that
  // losetup prints is trimmed below, since "/dev/loop0\n" names no device.
  target.Loop = device;
  while (!target.Loop.empty() && (target.Loop.back() == '\n' || target.Loop.back() == ' ')) target.Loop.pop_back();
  target.Path = path;
  bool mounted = fuseMount.empty()
                     ? mount(target.Loop.c_str(), path.c_str(), type, MS_NOSUID | MS_NODEV, nullptr) == 0
                     : std::system((fuseMount + " " + target.Loop + " '" + path + "' >/dev/null 2>&1").c_str()) == 0;
  if (!mounted) {
    reason = std::string("cannot mount the ") + type + " image: " + std::strerror(errno);
    Unmount(target);
    return MountOutcome::Failed;
  }
  target.Mounted = true;
  return MountOutcome::Mounted;
}

MountOutcome MountTmpfs(ScratchMount& target, const std::string& path, uint64_t bytes,
                        std::string& reason, uint64_t inodes) {
  if (!MayMount(reason)) return MountOutcome::NotAllowed;
  EnterOwnNamespace();
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  // With 65536 bytes and 4 inodes the options read "size=65536,mode=0755,nr_inodes=4", which
  // leaves room for three entries beside the root.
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
  target.Mounted = true;
  // The kernel ignores MS_RDONLY while it makes a bind mount, so a second, remounting call is
  // needed. Mounted is already set, so a refusal here has Unmount remove the still writable bind;
  // the outcome is taken first because unmounting may change errno.
  if (mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    MountOutcome outcome = Refusal(reason);
    Unmount(target);
    return outcome;
  }
  return MountOutcome::Mounted;
}
