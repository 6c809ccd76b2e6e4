// SPDX-License-Identifier: MIT
#include "platform/dos/commit/dos_transfer.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/base/host_calls.h"
#include "platform/base/host_waits.h"
#include "platform/dos/ahead/copy_matching.h"
#include "platform/dos/basics/dos_errors.h"
#include "platform/dos/files/dos_files.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/commit/file_metadata.h"
#include "platform/dos/basics/file_system_kinds.h"
#include "platform/dos/basics/sparse_copy.h"
#include "platform/dos/commit/standing_replacements.h"
#include "platform/base/program_exit.h"

bool UseBufferedTransfer = false;

namespace {

// The host copies whole aligned stretches much faster than blocks at odd
// offsets (the copier's blocks are 62,080 bytes), so a copy inside the host
// runs ahead to the next boundary of this size and the bytes it did ahead
// are counted into the following blocks.
constexpr uint64_t CopyAlignment = 8 << 20;

// A stretch moves in pieces, and ends early, at the end of a piece past the
// block being asked for, once it has taken StretchTimeMs: on a slow drive
// the caller still counts (and shows) blocks that often, and the screen is
// brought up to date before every piece.
constexpr uint64_t StretchTimeMs = 50;

// A piece is at most LargestPiece bytes. One that takes longer than
// SlowPieceMs halves the pieces after it (down to SmallestPiece), one
// quicker than QuickPieceMs doubles them again: on a slow drive no single
// host call keeps the program (and its screen) waiting long, on a fast one
// the pieces stay large.
constexpr uint64_t LargestPiece = 1 << 20;
constexpr uint64_t SmallestPiece = 64 << 10;
constexpr uint64_t SlowPieceMs = 25;
constexpr uint64_t QuickPieceMs = 12;
uint64_t PieceBytes = LargestPiece;

uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// The next piece's size after one that began at `startMs`.
void NotePieceTime(uint64_t startMs) {
  uint64_t took = MonotonicMs() - startMs;
  if (took > SlowPieceMs && PieceBytes > SmallestPiece) {
    PieceBytes /= 2;
  } else if (took < QuickPieceMs && PieceBytes < LargestPiece) {
    PieceBytes *= 2;
  }
}

uint64_t NextPiece(uint64_t left) { return left < PieceBytes ? left : PieceBytes; }

// When a stretch began, and the least it must still move (of the block
// asked for).
struct StretchClock {
  uint64_t Start;
  uint64_t Least;
};

// Whether the stretch has moved enough for now.
bool StretchDue(const StretchClock& clock, uint64_t copied) {
  return copied >= clock.Least && MonotonicMs() - clock.Start >= StretchTimeMs;
}

// The clock of a part of a stretch, after `copied` bytes of it.
StretchClock PartClock(const StretchClock& clock, uint64_t copied) {
  return {clock.Start, clock.Least > copied ? clock.Least - copied : 0};
}

// Pairs of devices (source, target) on which copy_file_range failed in a
// way that says it cannot work there; and whether the host lacks it.
std::vector<std::pair<dev_t, dev_t>> BufferedPairs;
bool CopyRangeMissing = false;

// A copy of at least this many bytes into a file at its start reserves the
// target's space first, on file systems that then write faster (fewer,
// larger allocations), without changing the target's size.
constexpr uint64_t ReserveFrom = 256 << 10;

bool ReservingHelps(int fd) {
  struct statfs status {};
  if (fstatfs(fd, &status) != 0) return false;
  return status.f_type == EXT4_SUPER_MAGIC || status.f_type == XFS_SUPER_MAGIC;
}

// Reserves `bytes` from the start of the target; the count reserved (0 when
// nothing was). A reservation that fails leaves nothing reserved beyond
// the target's end.
uint64_t ReserveTarget(int target, uint64_t bytes) {
  if (bytes < ReserveFrom || !ReservingHelps(target)) return 0;
  if (fallocate(target, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0) return bytes;
  struct stat status {};
  if (fstat(target, &status) == 0) {
    [[maybe_unused]] int trimmed = ftruncate(target, status.st_size);
  }
  return 0;
}

// Whether the file systems of the two files are a pair that needs the
// buffer (so too when the host cannot say which they are).
bool NeedsBuffer(int source, int target) {
  if (BufferedPairs.empty()) return false;
  struct stat sourceStatus {};
  struct stat targetStatus {};
  if (fstat(source, &sourceStatus) != 0 || fstat(target, &targetStatus) != 0) return true;
  for (const auto& pair : BufferedPairs) {
    if (pair.first == sourceStatus.st_dev && pair.second == targetStatus.st_dev) return true;
  }
  return false;
}

// Remembers that the pair of file systems of the two files needs the buffer.
void RememberBufferedPair(int source, int target) {
  struct stat sourceStatus {};
  struct stat targetStatus {};
  if (fstat(source, &sourceStatus) == 0 && fstat(target, &targetStatus) == 0) {
    BufferedPairs.emplace_back(sourceStatus.st_dev, targetStatus.st_dev);
  }
}

// Devices whose sizes tell where a file ends (local file systems, whose
// size is the kernel's own and grows with every write): at the size the open
// saw, the host's size of the file says whether it has grown since, in the
// same call that gives its status for the copy's metadata. Elsewhere (a
// network or FUSE file system, whose sizes may lag behind the data) a read
// tells.
std::vector<std::pair<dev_t, bool>> SizedDevices;

bool SizesTellTheEnd(int fd, dev_t device) {
  for (const auto& [known, exact] : SizedDevices) {
    if (known == device) return exact;
  }
  bool exact = KernelKeepsTimesAndSizes(fd);
  SizedDevices.emplace_back(device, exact);
  return exact;
}

// At the end the open saw: whether the source still ends there, by its
// status, which the copy keeps for the target's metadata. False when the
// status does not tell (then a read does).
bool EndsAtItsSize(const DosFile& source, const DosFile& target, CopyAhead& copy) {
  // A copy made ahead: its source was found unchanged by the open.
  if (copy.Prepared) return true;
  if (source.KnownHandle != source.Handle || source.KnownInode == 0) return false;
  if (!SizesTellTheEnd(source.Handle, source.KnownDevice)) return false;
  struct stat status {};
  if (fstat(source.Handle, &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_dev != source.KnownDevice || status.st_ino != source.KnownInode ||
      static_cast<uint64_t>(status.st_size) > copy.SourceOffset) {
    return false;
  }
  if (target.Replacement && target.CopySource == source.Handle) {
    copy.SourceKnown = true;
    copy.SourceStatus = status;
  }
  return true;
}

bool SaysUnsupported(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

// How a stretch copied inside the host ended.
// How a stretch copied inside the host ended; UseCopyRange (from the pipe
// only): splice does not work for these files, and nothing was moved.
enum class CopyEnd { Done, EndOfFile, UseCopyRange, UseBuffer, Failed };

// Stretches of at least this many bytes between two file systems go through
// a pipe of this size with splice: the host writes each megabyte to the
// target in one piece, which is faster than the smaller pieces that
// copy_file_range moves between file systems. Inside one file system
// copy_file_range is the faster (measured on ext4 and tmpfs: 2 x 1 GiB in
// 0.6 s against 0.8 s through the pipe), and lets a file system copy in
// its own way.
constexpr uint64_t SpliceFrom = 1 << 20;
constexpr int SplicePipeSize = 1 << 20;

// The pipe, made at the first large stretch and kept for the run; and
// whether the host gave none that large.
int SplicePipe[2] = {-1, -1};
bool SpliceMissing = false;

void CloseSplicePipe() {
  for (int& end : SplicePipe) {
    if (end >= 0) close(end);
    end = -1;
  }
}

bool HaveSplicePipe() {
  if (SplicePipe[0] >= 0) return true;
  if (SpliceMissing) return false;
  if (pipe2(SplicePipe, O_CLOEXEC) != 0) {
    SplicePipe[0] = SplicePipe[1] = -1;
    return false;
  }
  if (fcntl(SplicePipe[1], F_SETPIPE_SZ, SplicePipeSize) < SplicePipeSize) {
    CloseSplicePipe();
    SpliceMissing = true;
    return false;
  }
  return true;
}

// Empties the pipe of `left` bytes that did not reach the target (when it
// cannot, the pipe is given up).
void DrainSplicePipe(uint64_t left) {
  char scratch[4096];
  while (left > 0) {
    ssize_t count = read(SplicePipe[0], scratch, left < sizeof scratch ? left : sizeof scratch);
    if (count > 0) {
      left -= static_cast<uint64_t>(count);
    } else if (count < 0 && errno == EINTR) {
      CheckSignals();
      continue;
    } else {
      CloseSplicePipe();
      return;
    }
  }
}

// Whether the two open files are on one file system.
bool OnOneFileSystem(int source, int target) {
  struct stat sourceStatus {};
  struct stat targetStatus {};
  return fstat(source, &sourceStatus) == 0 && fstat(target, &targetStatus) == 0 &&
         sourceStatus.st_dev == targetStatus.st_dev;
}

// Copies up to `bytes` from the source's offset to the target's through the
// pipe; `copied` gets the count. Bytes read that did not reach the target
// are given back to the source, so that both files moved by `copied`.
CopyEnd SpliceStretch(const CopyAhead& copy, uint64_t bytes, const StretchClock& clock,
                        uint64_t& copied) {
  copied = 0;
  while (copied < bytes) {
    if (StretchDue(clock, copied)) return CopyEnd::Done;
    uint64_t want = NextPiece(bytes - copied);
    uint64_t pieceStart = MonotonicMs();
    BeforeHostWait(HostWait::Transfer, want);
    ssize_t in = splice(copy.Source, nullptr, SplicePipe[1], nullptr, want, 0);
    if (in == 0) return CopyEnd::EndOfFile;
    if (in < 0) {
      if (errno == EINTR) {
        CheckSignals();
        continue;
      }
      if (copied == 0 && CallUnavailable(errno) && CallRefused(SYS_splice)) {
        CloseSplicePipe();
        SpliceMissing = true;
        return CopyEnd::UseCopyRange;
      }
      if (copied == 0 && SaysUnsupported(errno)) return CopyEnd::UseCopyRange;
      SetPendingError(DosErrorOf(errno, NamePlace::File));
      return CopyEnd::Failed;
    }
    auto held = static_cast<uint64_t>(in);
    int writeError = 0;
    while (held > 0) {
      ssize_t out = splice(SplicePipe[0], nullptr, copy.Target, nullptr, held, 0);
      if (out > 0) {
        held -= static_cast<uint64_t>(out);
        copied += static_cast<uint64_t>(out);
        continue;
      }
      if (out < 0 && errno == EINTR) {
        CheckSignals();
        continue;
      }
      writeError = out == 0 ? ENOSPC : errno;
      break;
    }
    if (held == 0) {
      NotePieceTime(pieceStart);
      continue;
    }
    // What the target did not take goes back to the source.
    lseek(copy.Source, -static_cast<off_t>(held), SEEK_CUR);
    DrainSplicePipe(held);
    if (copied == 0 && SaysUnsupported(writeError)) return CopyEnd::UseCopyRange;
    // A full disk: the rest goes through the buffer, so that the count read
    // shows how much did not fit.
    if (IsDiskFull(writeError)) return CopyEnd::UseBuffer;
    SetPendingError(DosErrorOf(writeError, NamePlace::File));
    return CopyEnd::Failed;
  }
  return CopyEnd::Done;
}

// Copies up to `bytes` of data inside the host from the files' offsets,
// ending early as the clock says; `copied` gets the count.
CopyEnd CopyDataStretch(const CopyAhead& copy, uint64_t bytes, const StretchClock& clock,
                        uint64_t& copied) {
  copied = 0;
  if (bytes >= SpliceFrom && !OnOneFileSystem(copy.Source, copy.Target) && HaveSplicePipe()) {
    CopyEnd ended = SpliceStretch(copy, bytes, clock, copied);
    if (ended != CopyEnd::UseCopyRange) return ended;
  }
  while (copied < bytes) {
    if (StretchDue(clock, copied)) return CopyEnd::Done;
    uint64_t want = NextPiece(bytes - copied);
    uint64_t pieceStart = MonotonicMs();
    BeforeHostWait(HostWait::Transfer, want);
    ssize_t count = copy_file_range(copy.Source, nullptr, copy.Target, nullptr, want, 0);
    if (count > 0) {
      copied += static_cast<uint64_t>(count);
      NotePieceTime(pieceStart);
      continue;
    }
    if (count == 0) return CopyEnd::EndOfFile;
    if (errno == EINTR) {
      CheckSignals();
      continue;
    }
    // Not to be had here (no such call, or a filter refuses it): the
    // buffer does the rest. An EPERM of the target itself (an immutable
    // file) is the buffer's write's to report.
    if (CallUnavailable(errno)) {
      if (errno == ENOSYS || CallRefused(SYS_copy_file_range)) CopyRangeMissing = true;
      return CopyEnd::UseBuffer;
    }
    if (SaysUnsupported(errno)) {
      RememberBufferedPair(copy.Source, copy.Target);
      return CopyEnd::UseBuffer;
    }
    // A full disk: the rest goes through the buffer, so that the count read
    // shows how much did not fit.
    if (IsDiskFull(errno)) {
      // The space of copies run ahead is given back first.
      if (ReleaseSpaceAhead()) continue;
      return CopyEnd::UseBuffer;
    }
    SetPendingError(DosErrorOf(errno, NamePlace::File));
    return CopyEnd::Failed;
  }
  return CopyEnd::Done;
}

// Copies up to `bytes` inside the host from the files' offsets, past the
// source's holes where it has any, at least `least` of them unless the file
// ends or the copy fails first; `copied` gets the count.
CopyEnd CopyStretch(const CopyAhead& copy, uint64_t bytes, uint64_t least, uint64_t& copied) {
  const StretchClock clock{MonotonicMs(), least};
  if (!copy.Sparse) return CopyDataStretch(copy, bytes, clock, copied);
  copied = 0;
  while (copied < bytes) {
    if (StretchDue(clock, copied)) break;
    copied += SkipSourceHole(copy.Source, copy.Target, bytes - copied);
    if (copied >= bytes) break;
    uint64_t part = 0;
    CopyEnd ended = CopyDataStretch(copy, DataBeforeHole(copy.Source, bytes - copied),
                                    PartClock(clock, copied), part);
    copied += part;
    if (ended != CopyEnd::Done) return ended;
  }
  return CopyEnd::Done;
}

// Copies up to `bytes` through the buffer (which holds that many), past
// the source's holes when `sparse`; adds the counts read and written.
void CopyThroughBuffer(int source, int target, char* buffer, uint64_t bytes, bool sparse,
                       uint64_t& read, uint64_t& wrote) {
  uint64_t done = 0;
  while (done < bytes) {
    if (sparse) {
      uint64_t hole = SkipSourceHole(source, target, bytes - done);
      done += hole;
      read += hole;
      wrote += hole;
      if (done >= bytes) break;
    }
    uint64_t want = sparse ? DataBeforeHole(source, bytes - done) : bytes - done;
    uint64_t got = ReadIntoBuffer(source, buffer, want);
    uint64_t put = WriteFromBuffer(target, buffer, got);
    read += got;
    wrote += put;
    done += got;
    if (!sparse || got < want || put < got) break;
  }
}

}  // namespace

void ResetTransferState() {
  CloseSplicePipe();
  SpliceMissing = false;
  CopiesAhead.clear();
  BufferedPairs.clear();
  SizedDevices.clear();
  CopyRangeMissing = false;
  UseBufferedTransfer = false;
  PieceBytes = LargestPiece;
}

uint32_t TransferBlock(DosFile& source, DosFile& target, void* buffer, uint32_t bytes,
                       uint32_t& written) {
  CheckSignals();
  written = 0;
  if (source.Handle < 0 || target.Handle < 0) {
    SetPendingError(DosInvalidHandle);
    return 0;
  }
  if (target.Standing == StandingUnchanged) return CountStandingBlock(source, target, bytes, written);
  NoteDriveChange();
  if (target.Standing != 0) return CountStandingBlock(source, target, bytes, written);
  if (uint16_t error = ReadyForReading(source); error != 0) {
    SetPendingError(error);
    return 0;
  }
  if (target.Replacement && target.CopySource != source.Handle) NoteCopySource(source, target);
  if (target.SelfCopy) return SelfCopyBlock(source, buffer, bytes, written);
  auto* bytesBuffer = static_cast<char*>(buffer);
  bool sparse = source.KnownHandle == source.Handle && source.KnownSparse;
  CopyAhead* copy = StandingCopy(source.Handle, target.Handle);
  if (copy == nullptr && target.Replacement) copy = ClaimCopyAhead(source, target);
  if (copy == nullptr) {
    if (!ReadyForWriting(target)) {
      SetPendingError(ReadOnlyWriteError(target.Handle));
      return 0;
    }
    if (!UseBufferedTransfer && !CopyRangeMissing && !NeedsBuffer(source.Handle, target.Handle)) {
      off_t position = KnownAtStart(source) ? 0 : lseek(source.Handle, 0, SEEK_CUR);
      if (position >= 0) {
        int64_t size = KnownSize(source);
        uint64_t reserved = 0;
        // A sparse source's holes stay holes: no space is reserved for them.
        if (size > position && KnownAtStart(target) && !sparse) {
          reserved = ReserveTarget(target.Handle, static_cast<uint64_t>(size - position));
        }
        CopiesAhead.push_back({source.Handle, target.Handle, static_cast<uint64_t>(position), 0,
                               false, size, reserved, sparse});
        copy = &CopiesAhead.back();
      }
    }
  }
  NoteMoved(source);
  NoteWritten(target);
  // The source's status is taken again at the copy's end.
  if (copy != nullptr && !copy->Prepared) copy->SourceKnown = false;

  uint64_t read = 0;
  uint64_t wrote = 0;
  bool useBuffer = copy == nullptr || copy->Buffered;
  if (copy != nullptr) {
    // First what an earlier block copied ahead.
    read = copy->Ahead < bytes ? copy->Ahead : bytes;
    wrote = read;
    copy->Ahead -= read;
  }
  if (read < bytes && !useBuffer) {
    // Nothing is ahead now: both files stand where the counted blocks left
    // them.
    uint64_t need = bytes - read;
    uint64_t position = copy->SourceOffset;
    bool knownEnd = copy->SourceEnd >= 0;
    auto end = static_cast<uint64_t>(copy->SourceEnd);
    if (knownEnd && position >= end) {
      // At the end that the open saw. A block that has bytes ends with
      // them; else the source's size tells whether the file has grown
      // since, where sizes say so, or one read does (the rest then goes
      // through the buffer).
      if (read == 0 && !EndsAtItsSize(source, target, *copy)) {
        BeforeHostWait(HostWait::Transfer, bytes);
        read = ReadIntoBuffer(source.Handle, bytesBuffer, bytes);
        copy->SourceOffset += read;
        wrote = WriteFromBuffer(target.Handle, bytesBuffer, read);
      }
    } else {
      uint64_t stretch =
          (position + need + CopyAlignment - 1) / CopyAlignment * CopyAlignment - position;
      // No further than the end the open saw: the copy stops there without
      // asking the host for more.
      if (knownEnd && position + stretch > end) stretch = end - position;
      uint64_t copied = 0;
      CopyEnd ended = CopyStretch(*copy, stretch, need, copied);
      copy->SourceOffset += copied;
      if (copied > need) copy->Ahead = copied - need;
      copied = copied < need ? copied : need;
      read += copied;
      wrote += copied;
      if (ended == CopyEnd::EndOfFile && read == 0) {
        // No data at all is the end of the file, or a file system that
        // reports none where there is some: a read tells, and the pair then
        // goes through the buffer.
        read = ReadIntoBuffer(source.Handle, bytesBuffer, bytes);
        if (read > 0) {
          RememberBufferedPair(source.Handle, target.Handle);
          copy->Buffered = true;
          wrote = WriteFromBuffer(target.Handle, bytesBuffer, read);
        }
      } else if (ended == CopyEnd::UseBuffer) {
        copy->Buffered = true;
        useBuffer = true;
      }
    }
  }
  if (read < bytes && useBuffer) {
    BeforeHostWait(HostWait::Transfer, bytes - read);
    CopyThroughBuffer(source.Handle, target.Handle, bytesBuffer, bytes - read, sparse, read, wrote);
  }
  written = static_cast<uint32_t>(wrote);
  return static_cast<uint32_t>(read);
}
