// SPDX-License-Identifier: MIT
// The smallest copier that is as safe as kavrol's file services: the peer
// of the benchmark. It copies the regular files and directories of a tree
// into an existing directory, each file into a temporary beside its target
// that is put in place only when whole, with its content, its modification
// time to the nanosecond, its permission bits and its user.DOSATTRIB.
//
//   safe_copier [--ahead N] SOURCE TARGET
//
// Per file: open (read-only, never following a link, never blocking on a
// FIFO), fstat, the DOSATTRIB read, fstatfs of the target directory (the
// free-space check), the temporary created beside the target,
// copy_file_range, futimens, rename with RENAME_NOREPLACE, two closes; an
// fsetxattr more for a file that has the extended attribute. Exit code 0
// when every file was copied.
//
// --ahead N: the design under study for overlapping the host work of a
// directory's files. N worker threads copy the next files of the directory
// (at most 16 ahead of the one being committed) each into an unnamed
// temporary in the target directory (O_TMPFILE): open, fstat, the
// DOSATTRIB read, the temporary, copy_file_range, fsetxattr, futimens. The
// main thread takes the files in directory order, checks the free space
// and commits each by linking its temporary to the target name (linkat,
// which fails on an existing name, as RENAME_NOREPLACE does). A temporary
// that is never committed vanishes with its descriptor: nothing of a file
// the main thread has not reached is ever visible.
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
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char AttributeName[] = "user.DOSATTRIB";
int Failures = 0;
int Workers = 0;
constexpr size_t MostAhead = 16;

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


// One file copied ahead: its temporary, or the step that failed.
struct AheadFile {
  std::string Name;
  int Temporary = -1;
  off_t Size = 0;
  const char* Failed = nullptr;
  int Error = 0;
  bool Done = false;
};

struct AheadDirectory {
  int SourceDir = -1;
  int TargetDir = -1;
  std::deque<AheadFile> Files;  // in directory order
  size_t NextToStart = 0;
  size_t Committed = 0;
  bool Stop = false;
  std::mutex Lock;
  std::condition_variable Changed;
};

void CopyAhead(AheadDirectory& directory, AheadFile& file) {
  int from = openat(directory.SourceDir, file.Name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (from < 0) {
    file.Failed = "open";
    file.Error = errno;
    return;
  }
  struct stat status {};
  char attribute[32];
  ssize_t attributeLength = -1;
  int to = -1;
  if (fstat(from, &status) != 0 || !S_ISREG(status.st_mode)) {
    file.Failed = "not a regular file";
    file.Error = EINVAL;
  } else {
    attributeLength = fgetxattr(from, AttributeName, attribute, sizeof attribute);
    to = openat(directory.TargetDir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, status.st_mode & 07777);
    if (to < 0) {
      file.Failed = "create";
      file.Error = errno;
    }
  }
  bool good = to >= 0 && CopyData(from, to, status.st_size);
  if (good && attributeLength > 0) {
    good = fsetxattr(to, AttributeName, attribute, static_cast<size_t>(attributeLength), 0) == 0;
  }
  struct timespec times[2] = {status.st_atim, status.st_mtim};
  if (good) good = futimens(to, times) == 0;
  if (to >= 0 && !good) {
    if (file.Failed == nullptr) {
      file.Failed = "copy";
      file.Error = errno;
    }
    close(to);
    to = -1;
  }
  close(from);
  file.Temporary = to;
  file.Size = status.st_size;
}

void RunWorker(AheadDirectory& directory) {
  std::unique_lock<std::mutex> hold(directory.Lock);
  while (true) {
    directory.Changed.wait(hold, [&] {
      return directory.Stop || (directory.NextToStart < directory.Files.size() &&
                                directory.NextToStart < directory.Committed + MostAhead);
    });
    if (directory.Stop) return;
    AheadFile& file = directory.Files[directory.NextToStart++];
    hold.unlock();
    CopyAhead(directory, file);
    hold.lock();
    file.Done = true;
    directory.Changed.notify_all();
  }
}

// The files of one directory, copied ahead by the workers and committed here
// in order.
void CopyFilesAhead(int sourceDir, int targetDir, const std::vector<std::string>& names) {
  AheadDirectory directory;
  directory.SourceDir = sourceDir;
  directory.TargetDir = targetDir;
  for (const std::string& name : names) directory.Files.push_back(AheadFile{name});
  std::vector<std::thread> workers;
  for (int index = 0; index < Workers; ++index) {
    workers.emplace_back(RunWorker, std::ref(directory));
  }
  for (size_t index = 0; index < directory.Files.size(); ++index) {
    AheadFile* file = nullptr;
    {
      std::unique_lock<std::mutex> hold(directory.Lock);
      directory.Changed.wait(hold, [&] { return directory.Files[index].Done; });
      file = &directory.Files[index];
    }
    struct statfs space {};
    if (file->Failed != nullptr) {
      errno = file->Error;
      Report(file->Failed, file->Name);
    } else if (fstatfs(targetDir, &space) != 0) {
      Report("statfs", file->Name);
    } else {
      std::string own = "/proc/self/fd/" + std::to_string(file->Temporary);
      if (linkat(AT_FDCWD, own.c_str(), targetDir, file->Name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        Report("commit", file->Name);
      }
    }
    if (file->Temporary >= 0) close(file->Temporary);
    file->Temporary = -1;
    std::unique_lock<std::mutex> hold(directory.Lock);
    directory.Committed = index + 1;
    directory.Changed.notify_all();
  }
  {
    std::unique_lock<std::mutex> hold(directory.Lock);
    directory.Stop = true;
    directory.Changed.notify_all();
  }
  for (std::thread& worker : workers) worker.join();
}

void CopyTree(int sourceDir, int targetDir) {
  int listingFd = dup(sourceDir);
  DIR* listing = fdopendir(listingFd);
  if (listing == nullptr) return Report("list", ".");
  std::vector<std::string> files;
  while (struct dirent* item = readdir(listing)) {
    const char* name = item->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (item->d_type == DT_REG) {
      if (Workers > 0) {
        files.emplace_back(name);
      } else {
        CopyOneFile(sourceDir, targetDir, name);
      }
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
  if (!files.empty()) CopyFilesAhead(sourceDir, targetDir, files);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--ahead") == 0) {
    Workers = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc != 3 || Workers < 0) {
    std::fprintf(stderr, "usage: safe_copier [--ahead N] SOURCE TARGET\n");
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
