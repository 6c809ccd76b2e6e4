// SPDX-License-Identifier: MIT
#include "platform/dos/basics/dos_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "platform/dos/basics/dos_services.h"

namespace {

// Checks how host errno values become DOS error codes, and how a pending error is held. One test
// compares a hand-written list with both the lookup and the table behind it, another covers errors
// without a row, and the last works on shared state, so it resets the services first.
struct ErrorCase {
  int HostError;
  // Differs from PathCode in the first three rows alone: ENOENT gives 2 for a file but 3 for a
  // path.
  uint16_t FileCode;
  uint16_t PathCode;
};

// Every row of the host error table, written out on its own.
TEST(DosErrors, EveryRowOfTheTable) {
  const ErrorCase cases[] = {
      {ENOENT, 2, 3},        {ELOOP, 2, 3},       {EXDEV, 2, 3},      {ENOTDIR, 3, 3},
      {ENAMETOOLONG, 3, 3},  {EACCES, 5, 5},      {EPERM, 5, 5},      {EEXIST, 5, 5},
      {ENOTEMPTY, 5, 5},     {EISDIR, 5, 5},      {EBUSY, 5, 5},      {ETXTBSY, 5, 5},
      {EINVAL, 5, 5},        {ENOSPC, 5, 5},      {EDQUOT, 5, 5},     {EFBIG, 5, 5},
      {EOPNOTSUPP, 5, 5},    {EAGAIN, 5, 5},      {EMFILE, 4, 4},     {ENFILE, 4, 4},
      {EBADF, 6, 6},         {ENOMEM, 8, 8},      {EROFS, 150, 150},  {ENXIO, 152, 152},
      {ENODEV, 152, 152},    {ESTALE, 152, 152},  {ENOTCONN, 152, 152}, {ETIMEDOUT, 152, 152},
      {EIO, 162, 162},
  };
  std::set<int> tested;
  for (const ErrorCase& item : cases) {
    EXPECT_EQ(DosErrorOf(item.HostError, NamePlace::File), item.FileCode) << item.HostError;
    EXPECT_EQ(DosErrorOf(item.HostError, NamePlace::Path), item.PathCode) << item.HostError;
    tested.insert(item.HostError);
  }
  // The table holds no row this test leaves out.
  for (const HostErrorRow& row : HostErrorTable()) EXPECT_TRUE(tested.count(row.HostError)) << row.HostError;
  // Catches a tested errno without a row, or a row listed twice, which the loop above would let
  // through.
  EXPECT_EQ(HostErrorTable().size(), tested.size());
}

TEST(DosErrors, AnUnknownErrorIsAGeneralFailure) {
  EXPECT_EQ(DosErrorOf(EPROTO, NamePlace::File), DosGeneralFailure);
  EXPECT_EQ(DosErrorOf(0x7FFF, NamePlace::Path), DosGeneralFailure);
}

TEST(DosErrors, PendingErrorIsKeptUntilRead) {
  ResetDosServices();
  SetPendingError(5);
  // Setting 0 must not clear the 5 already pending.
  SetPendingError(0);
  EXPECT_EQ(PendingError, 5);
  EXPECT_EQ(ReadPendingError(), 5);
  EXPECT_EQ(PendingError, 0);
  EXPECT_EQ(ReadPendingError(), 0);
}

}  // namespace
