// SPDX-License-Identifier: MIT
// Seccomp filters that refuse chosen host calls with a chosen errno, as the
// profiles of container runtimes do, for a child process of a test: built
// in the test's process (libseccomp), loaded in the child between its fork
// and its exec or its work.
#pragma once

#include <linux/filter.h>

#include <string>
#include <vector>

// The numbers of getxattrat and listxattrat (newer than the C library's
// names), -1 where this test build does not know them.
extern const int GetXattrAtCall;
extern const int ListXattrAtCall;

// Empty when filters can be built and loaded here; else why not.
std::string RefusingFiltersUnavailable();

// The filter program that answers `error` to each call of `calls` and lets
// every other call through; empty when it cannot be built.
std::vector<sock_filter> RefusingFilter(const std::vector<int>& calls, int error);
// The filter program that ends the process at its next system call other
// than an exit; empty when it cannot be built.
std::vector<sock_filter> OnlyExitFilter();

// Loads the filter into the calling process for the rest of its life (and
// its children's), with system calls only, so that a child of a fork in a
// process with threads may call it. False when it could not.
bool LoadRefusingFilter(const std::vector<sock_filter>& filter);
