// SPDX-License-Identifier: MIT
#include "platform/dos/basics/dos_errors.h"

#include <cerrno>

#include "platform/base/action_log.h"
#include "platform/dos/basics/dos_services.h"

// Turns host errnos into DOS codes through one table and holds the layer's two status words.
// DosErrorOf stores nothing: the caller passes its result to SetPendingError, where it stays until
// ReadPendingError takes it.
uint16_t PendingError = 0;
uint16_t FindStatus = 0;

namespace {

// A refused link or an escape from the drive (ELOOP, EXDEV) reads as a name
// that is not there. Lost media and network file systems read as a drive
// that is not ready.
constexpr HostErrorRow Table[] = {
    {ENOENT, DosFileNotFound, DosPathNotFound},
    {ELOOP, DosFileNotFound, DosPathNotFound},
    {EXDEV, DosFileNotFound, DosPathNotFound},
    {ENOTDIR, DosPathNotFound, DosPathNotFound},
    {ENAMETOOLONG, DosPathNotFound, DosPathNotFound},
    {EACCES, DosAccessDenied, DosAccessDenied},
    {EPERM, DosAccessDenied, DosAccessDenied},
    {EEXIST, DosAccessDenied, DosAccessDenied},
    {ENOTEMPTY, DosAccessDenied, DosAccessDenied},
    {EISDIR, DosAccessDenied, DosAccessDenied},
    {EBUSY, DosAccessDenied, DosAccessDenied},
    {ETXTBSY, DosAccessDenied, DosAccessDenied},
    {EINVAL, DosAccessDenied, DosAccessDenied},
    {ENOSPC, DosAccessDenied, DosAccessDenied},
    {EDQUOT, DosAccessDenied, DosAccessDenied},
    {EFBIG, DosAccessDenied, DosAccessDenied},
    {EOPNOTSUPP, DosAccessDenied, DosAccessDenied},
    {EAGAIN, DosAccessDenied, DosAccessDenied},
    {EMFILE, DosTooManyOpenFiles, DosTooManyOpenFiles},
    {ENFILE, DosTooManyOpenFiles, DosTooManyOpenFiles},
    {EBADF, DosInvalidHandle, DosInvalidHandle},
    {ENOMEM, DosInsufficientMemory, DosInsufficientMemory},
    {EROFS, DosWriteProtected, DosWriteProtected},
    {ENXIO, DosDriveNotReady, DosDriveNotReady},
    {ENODEV, DosDriveNotReady, DosDriveNotReady},
    {ESTALE, DosDriveNotReady, DosDriveNotReady},
    {ENOTCONN, DosDriveNotReady, DosDriveNotReady},
    {ETIMEDOUT, DosDriveNotReady, DosDriveNotReady},
    {EIO, DosGeneralFailure, DosGeneralFailure},
};

}  // namespace

std::span<const HostErrorRow> HostErrorTable() { return Table; }

// The first row with the errno wins, and `place` picks its column: ENOENT gives 2 for File and 3
// for Path, while EACCES gives 5 for both.
uint16_t DosErrorOf(int hostError, NamePlace place) {
  // Noted before the look-up, so that an errno without a row is noted too.
  NoteHostError(hostError);
  for (const HostErrorRow& row : Table) {
    if (row.HostError == hostError) return place == NamePlace::File ? row.FileCode : row.PathCode;
  }
  // EIO's row gives 162 as well, so the code alone does not tell the two apart. 0 has no row
  // either: call this only after a failure.
  return DosGeneralFailure;
}

void SetPendingError(uint16_t code) {
  // A success cannot wipe out an earlier failure; a later failure replaces one not yet read.
  if (code != 0) PendingError = code;
}

uint16_t ReadPendingError() {
  // Copied before the reset, so a second read gives 0.
  uint16_t code = PendingError;
  PendingError = 0;
  return code;
}
