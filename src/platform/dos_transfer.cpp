#include "platform/dos_transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/dos_files.h"
#include "platform/dos_services.h"

bool UseBufferedTransfer = false;

namespace {

// Pairs of devices (source, target) on which copy_file_range failed in a
// way that says it cannot work there; and whether the host lacks it.
std::vector<std::pair<dev_t, dev_t>> BufferedPairs;
bool CopyRangeMissing = false;

bool IsBufferedPair(dev_t source, dev_t target) {
  for (const auto& pair : BufferedPairs) {
    if (pair.first == source && pair.second == target) return true;
  }
  return false;
}

bool SaysUnsupported(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

// Reads up to `bytes` into the buffer: the count, short only at the end of
// the file or on an error (then PendingError is set).
uint64_t ReadIntoBuffer(int fd, char* buffer, uint64_t bytes) {
  uint64_t done = 0;
  while (done < bytes) {
    ssize_t count = read(fd, buffer + done, bytes - done);
    if (count > 0) {
      done += static_cast<uint64_t>(count);
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      SetPendingError(DosErrorOf(errno, NamePlace::File));
      break;
    }
  }
  return done;
}

// Writes the buffer: the count, short on a full disk (no error) or an error.
uint64_t WriteFromBuffer(int fd, const char* buffer, uint64_t bytes) {
  uint64_t done = 0;
  while (done < bytes) {
    ssize_t count = write(fd, buffer + done, bytes - done);
    if (count > 0) {
      done += static_cast<uint64_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count == 0 || IsDiskFull(errno)) break;
    SetPendingError(DosErrorOf(errno, NamePlace::File));
    break;
  }
  return done;
}

}  // namespace

void ResetTransferState() {
  BufferedPairs.clear();
  CopyRangeMissing = false;
  UseBufferedTransfer = false;
}

uint32_t TransferBlock(DosFile& source, DosFile& target, void* buffer, uint32_t bytes,
                       uint32_t& written) {
  written = 0;
  if (source.Handle < 0 || target.Handle < 0) {
    SetPendingError(DosInvalidHandle);
    return 0;
  }
  if (IsReadOnlyDescriptor(target.Handle)) {
    SetPendingError(DosAccessDenied);
    return 0;
  }
  auto* bytesBuffer = static_cast<char*>(buffer);
  uint64_t read = 0;
  uint64_t wrote = 0;

  struct stat sourceStatus {};
  struct stat targetStatus {};
  bool inHost = !UseBufferedTransfer && !CopyRangeMissing &&
                fstat(source.Handle, &sourceStatus) == 0 &&
                fstat(target.Handle, &targetStatus) == 0 &&
                !IsBufferedPair(sourceStatus.st_dev, targetStatus.st_dev);
  while (inHost && read < bytes) {
    ssize_t count = copy_file_range(source.Handle, nullptr, target.Handle, nullptr,
                                    bytes - read, 0);
    if (count > 0) {
      read += static_cast<uint64_t>(count);
      wrote += static_cast<uint64_t>(count);
      continue;
    }
    if (count == 0) {
      // The end of the file, unless this file system reports no data where
      // there is some: a read tells, and the pair then goes through the
      // buffer.
      if (read > 0) break;
      uint64_t got = ReadIntoBuffer(source.Handle, bytesBuffer, bytes);
      if (got > 0) {
        BufferedPairs.emplace_back(sourceStatus.st_dev, targetStatus.st_dev);
        read = got;
        wrote = WriteFromBuffer(target.Handle, bytesBuffer, got);
      }
      written = static_cast<uint32_t>(wrote);
      return static_cast<uint32_t>(read);
    }
    if (errno == EINTR) continue;
    if (errno == ENOSYS) {
      CopyRangeMissing = true;
      inHost = false;
    } else if (SaysUnsupported(errno)) {
      BufferedPairs.emplace_back(sourceStatus.st_dev, targetStatus.st_dev);
      inHost = false;
    } else if (IsDiskFull(errno)) {
      inHost = false;
    } else {
      SetPendingError(DosErrorOf(errno, NamePlace::File));
      written = static_cast<uint32_t>(wrote);
      return static_cast<uint32_t>(read);
    }
  }
  if (read < bytes && !inHost) {
    // The rest through the buffer: also on a full disk, so that the count
    // read shows how much did not fit.
    uint64_t got = ReadIntoBuffer(source.Handle, bytesBuffer, bytes - read);
    read += got;
    wrote += WriteFromBuffer(target.Handle, bytesBuffer, got);
  }
  written = static_cast<uint32_t>(wrote);
  return static_cast<uint32_t>(read);
}
