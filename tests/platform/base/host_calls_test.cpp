// SPDX-License-Identifier: MIT
// Whether a host call is to be had, asked in children of the test under
// seccomp filters that refuse some calls, and the stored DOS attributes read
// where the calls that read them by name are refused.
#include "platform/base/host_calls.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/files/dos_attributes.h"
#include "platform/dos/dos_fixture.h"
#include "support/refusing_filter.h"

namespace {

// Runs `body` in a child of a fork under the filter; its exit code (the
// body's result, 0-125), or -1 when the filter could not be loaded.
int RunFiltered(const std::vector<sock_filter>& filter, const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    if (!LoadRefusingFilter(filter)) _exit(126);
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 126 ? -1 : WEXITSTATUS(status);
}

TEST(HostCalls, UnavailableOnlyForTheAnswersOfAMissingOrRefusedCall) {
  EXPECT_TRUE(CallUnavailable(ENOSYS));
  EXPECT_TRUE(CallUnavailable(EPERM));
  for (int error : {0, EACCES, EINVAL, EBADF, EOPNOTSUPP, EXDEV}) EXPECT_FALSE(CallUnavailable(error)) << error;
}

TEST(HostCalls, RefusedTellsTheCallsAFilterRefusesFromThoseItLetsThrough) {
  std::string unavailable = RefusingFiltersUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  const std::vector<int> calls = {SYS_openat2, SYS_splice, SYS_copy_file_range, GetXattrAtCall, ListXattrAtCall};
  // Nothing refused here (this kernel has every call), then each call alone.
  for (size_t index = 0; index <= calls.size(); ++index) {
    std::vector<int> refused;
    if (index < calls.size()) refused.push_back(calls[index]);
    for (int error : {EPERM, ENOSYS}) {
      SCOPED_TRACE("refused: " + (refused.empty() ? std::string("none") : std::to_string(refused[0])) +
                   " with " + std::to_string(error));
      int answers = RunFiltered(RefusingFilter(refused, error), [&] {
        int bits = 0;
        errno = EINTR;
        for (size_t call = 0; call < calls.size(); ++call) {
          if (CallRefused(calls[call])) bits |= 1 << call;
        }
        // errno is kept.
        return errno == EINTR ? bits : 100;
      });
      EXPECT_EQ(answers, index < calls.size() ? 1 << index : 0);
    }
  }
}

class RefusedAttributeReads : public DosFixture {};

TEST_F(RefusedAttributeReads, StoredAttributesAreReadTheOtherWay) {
  std::string unavailable = RefusingFiltersUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  if (!FixtureHasXattrs()) GTEST_SKIP() << "the fixture's file system keeps no user extended attributes";
  MapFixtureDrive('C', "c");
  WriteHostFile("c/HIDDEN.SYS", "hidden and system");
  WriteHostFile("c/PLAIN.TXT", "plain");
  ASSERT_EQ(setxattr(Host("c/HIDDEN.SYS").c_str(), DosAttributeName, "0x6", 3, 0), 0);
  struct Case {
    const char* What;
    std::vector<int> Calls;
    int Error;
  } cases[] = {
      {"nothing refused", {}, EPERM},
      {"both refused with ENOSYS, as on a kernel before them", {GetXattrAtCall, ListXattrAtCall}, ENOSYS},
      {"both refused with EPERM", {GetXattrAtCall, ListXattrAtCall}, EPERM},
      {"the list refused with ENOSYS", {ListXattrAtCall}, ENOSYS},
      {"the value refused with EPERM", {GetXattrAtCall}, EPERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    int attributes = RunFiltered(RefusingFilter(c.Calls, c.Error), [] {
      int hidden = GetFileAttributes("C:\\HIDDEN.SYS");
      int plain = GetFileAttributes("C:\\PLAIN.TXT");
      // The hidden file's attributes, 64 added when the plain file's are
      // not archive alone.
      return (hidden & 0x3f) + (plain == AttrArchive ? 0 : 64);
    });
    EXPECT_EQ(attributes, AttrHidden | AttrSystem);
  }
}

}  // namespace
