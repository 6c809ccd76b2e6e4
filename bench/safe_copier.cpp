// The smallest copier that is as safe as kavrol's file services: the peer
// of the benchmark. It copies the regular files and directories of a tree
// into an existing directory, each file into a temporary beside its target
// that is put in place only when whole, with its content, its modification
// time to the nanosecond, its permission bits and its user.DOSATTRIB.
//
//   safe_copier SOURCE TARGET
//
// Per file: open (read-only, never following a link, never blocking on a
// FIFO), fstat, the DOSATTRIB read, fstatfs of the target directory (the
// free-space check), the temporary created beside the target,
// copy_file_range, futimens, rename with RENAME_NOREPLACE, two closes; an
// fsetxattr more for a file that has the extended attribute. Exit code 0
// when every file was copied.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr char AttributeName[] = "user.DOSATTRIB";
int Failures = 0;

void Report(const std::string& what, const std::string& name) {
  std::fprintf(stderr, "safe_copier: %s %s: %s\n", what.c_str(), name.c_str(),
               std::strerror(errno));
  ++Failures;
}

bool CopyData(int from, int to, off_t size) {
  off_t done = 0;
  while (done < size) {
    ssize_t moved = copy_file_range(from, nullptr, to, nullptr,
                                    static_cast<size_t>(size - done), 0);
    if (moved < 0) return false;
    if (moved == 0) break;
    done += moved;
  }
  return true;
}

void CopyOneFile(int sourceDir, int targetDir, const char* name) {
  int from = openat(sourceDir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (from < 0) return Report("open", name);
  struct stat status {};
  if (fstat(from, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(from);
    errno = EINVAL;
    return Report("not a regular file", name);
  }
  char attribute[32];
  ssize_t attributeLength = fgetxattr(from, AttributeName, attribute, sizeof attribute);
  struct statfs space {};
  if (fstatfs(targetDir, &space) != 0 ||
      static_cast<off_t>(space.f_bavail * static_cast<unsigned long>(space.f_bsize)) <
          status.st_size) {
    close(from);
    errno = ENOSPC;
    return Report("no room for", name);
  }
  std::string temporary = std::string(".sc-") + name + ".tmp";
  int to = openat(targetDir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  status.st_mode & 07777);
  if (to < 0) {
    close(from);
    return Report("create", temporary);
  }
  bool good = CopyData(from, to, status.st_size);
  if (good && attributeLength > 0) {
    good = fsetxattr(to, AttributeName, attribute, static_cast<size_t>(attributeLength), 0) == 0;
  }
  struct timespec times[2] = {status.st_atim, status.st_mtim};
  if (good) good = futimens(to, times) == 0;
  if (good) {
    good = syscall(SYS_renameat2, targetDir, temporary.c_str(), targetDir, name,
                   RENAME_NOREPLACE) == 0;
  }
  if (!good) {
    Report("copy", name);
    unlinkat(targetDir, temporary.c_str(), 0);
  }
  close(to);
  close(from);
}

void CopyTree(int sourceDir, int targetDir) {
  int listingFd = dup(sourceDir);
  DIR* listing = fdopendir(listingFd);
  if (listing == nullptr) return Report("list", ".");
  while (struct dirent* item = readdir(listing)) {
    const char* name = item->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (item->d_type == DT_REG) {
      CopyOneFile(sourceDir, targetDir, name);
    } else if (item->d_type == DT_DIR) {
      if (mkdirat(targetDir, name, 0755) != 0 && errno != EEXIST) {
        Report("mkdir", name);
        continue;
      }
      int innerSource = openat(sourceDir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      int innerTarget = openat(targetDir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (innerSource >= 0 && innerTarget >= 0) {
        CopyTree(innerSource, innerTarget);
      } else {
        Report("enter", name);
      }
      if (innerSource >= 0) close(innerSource);
      if (innerTarget >= 0) close(innerTarget);
    }
  }
  closedir(listing);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: safe_copier SOURCE TARGET\n");
    return 2;
  }
  umask(0);
  int source = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int target = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (source < 0 || target < 0) {
    std::perror("safe_copier");
    return 2;
  }
  CopyTree(source, target);
  return Failures == 0 ? 0 : 1;
}
