// SPDX-License-Identifier: MIT
#include "support/refusing_filter.h"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifdef KAVROL_HAVE_SECCOMP
#include <seccomp.h>
#endif

#if defined(__x86_64__) && !defined(__ILP32__)
// Builds seccomp programs with libseccomp and loads them with bare system calls. RefusingFilter
// and OnlyExitFilter add their rules to a context and hand it to ExportFilter, which turns it into
// a vector of instructions; LoadRefusingFilter installs such a vector in the calling process. A
// failed rule or export gives an empty vector, which the loader turns down.
const int GetXattrAtCall = 464;
const int ListXattrAtCall = 465;
#else
const int GetXattrAtCall = -1;
const int ListXattrAtCall = -1;
#endif

std::string RefusingFiltersUnavailable() {
#ifndef KAVROL_HAVE_SECCOMP
  return "libseccomp (libseccomp-dev) was not found when the tests were built";
#else
  if (GetXattrAtCall < 0) return "the numbers of getxattrat and listxattrat are known here for x86-64 only";
  if (RefusingFilter({SYS_openat2}, 1).empty()) return "libseccomp could not build a filter";
  return "";
#endif
}

namespace {

#ifdef KAVROL_HAVE_SECCOMP
// The program of a filter built in `context` (released here); empty when
// `built` is false or it cannot be exported. The program is small: it
// fits in a pipe.
std::vector<sock_filter> ExportFilter(scmp_filter_ctx context, bool built) {
  std::vector<sock_filter> program;
  int ends[2] = {-1, -1};
  // The write end stays open here during the reads, so O_NONBLOCK is what ends the loop: a drained
  // pipe gives EAGAIN, where a blocking read would wait forever.
  if (built && pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0 && seccomp_export_bpf(context, ends[1]) == 0) {
    sock_filter instruction{};
    while (read(ends[0], &instruction, sizeof instruction) == static_cast<ssize_t>(sizeof instruction)) {
      program.push_back(instruction);
    }
  }
  for (int end : ends) {
    if (end >= 0) close(end);
  }
  seccomp_release(context);
  return program;
}
#endif

}  // namespace

std::vector<sock_filter> RefusingFilter(const std::vector<int>& calls, int error) {
#ifdef KAVROL_HAVE_SECCOMP
  scmp_filter_ctx context = seccomp_init(SCMP_ACT_ALLOW);
  if (context == nullptr) return {};
  bool built = true;
  for (int call : calls) {
    // A negative number, such as GetXattrAtCall off x86-64, voids the whole filter instead of
    // leaving that call quietly allowed.
    if (call < 0 || seccomp_rule_add(context, SCMP_ACT_ERRNO(static_cast<uint32_t>(error)), call, 0) != 0) {
      built = false;
    }
  }
  return ExportFilter(context, built);
#else
  (void)calls;
  (void)error;
  return {};
#endif
}

std::vector<sock_filter> OnlyExitFilter() {
#ifdef KAVROL_HAVE_SECCOMP
  scmp_filter_ctx context = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (context == nullptr) return {};
  bool built = seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(exit_group), 0) == 0 &&
               seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(exit), 0) == 0;
  return ExportFilter(context, built);
#else
  return {};
#endif
}

bool LoadRefusingFilter(const std::vector<sock_filter>& filter) {
  if (filter.empty()) return false;
  sock_fprog program{static_cast<unsigned short>(filter.size()), const_cast<sock_filter*>(filter.data())};
  // Without CAP_SYS_ADMIN the kernel accepts a filter only after no_new_privs is set, so the prctl
  // must come first.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}
