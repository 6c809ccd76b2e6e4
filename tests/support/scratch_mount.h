// SPDX-License-Identifier: MIT
// Mounts for tests of full and read-only disks: a small tmpfs, or a
// read-only bind mount of a directory over itself or elsewhere. They need
// root; a test skips with the reason when mounting is not allowed.
//
// The first mount moves the test process into a mount namespace of its own
// (when the host lets it), so that a test that dies leaves no mount behind;
// the programs it starts share that namespace.
#pragma once

#include <cstdint>
#include <string>

enum class MountOutcome { Mounted, NotAllowed, Failed };

// Unmounted (lazily) by its destructor.
struct ScratchMount {
  std::string Path;
  bool Mounted = false;
  std::string Loop;  // the loop device of an image, detached after the unmount
  ScratchMount() = default;
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  ~ScratchMount();
};

// A tmpfs of `bytes` at `path` (an existing directory), with room for
// `inodes` files and directories (the root included) when that is not 0.
// `reason` says why when it is not Mounted.
MountOutcome MountTmpfs(ScratchMount& mount, const std::string& path, uint64_t bytes,
                        std::string& reason, uint64_t inodes = 0);
// `source` shown read-only at `path` (the same directory is allowed).
MountOutcome MountReadOnly(ScratchMount& mount, const std::string& source, const std::string& path,
                           std::string& reason);
// `source` shown at `path`, writable (a plain bind mount).
MountOutcome MountBind(ScratchMount& mount, const std::string& source, const std::string& path,
                       std::string& reason);
// A file system image of `megabytes` made in the file `image` with
// `mkfs` (a command line that the image's path ends, "mkfs.ext4 -q -F"),
// attached to a loop device and mounted at `path`, by the kernel or, with
// `fuseMount` (a command to which the device and the path are given), by
// that FUSE program. NotAllowed, with the reason, where the machine has
// no loop devices, no such program or no FUSE.
MountOutcome MountImage(ScratchMount& mount, const std::string& image, uint64_t megabytes,
                        const std::string& mkfs, const char* type, const std::string& fuseMount,
                        const std::string& path, std::string& reason);
// Unmounts now (lazily).
void Unmount(ScratchMount& mount);

// In a test: mounts or skips; a mount that fails for another reason fails
// the test.
#define MOUNT_OR_SKIP(call)                                        \
  do {                                                             \
    std::string mountReason_;                                      \
    MountOutcome mountOutcome_ = (call);                           \
    if (mountOutcome_ == MountOutcome::NotAllowed) {               \
      GTEST_SKIP() << "cannot mount here: " << mountReason_;       \
    }                                                              \
    ASSERT_EQ(mountOutcome_, MountOutcome::Mounted) << mountReason_; \
  } while (false)
