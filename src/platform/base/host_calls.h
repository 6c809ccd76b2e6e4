// SPDX-License-Identifier: MIT
// Whether a host call is to be had here at all. A kernel that lacks a call
// answers ENOSYS; a filter of the process (the seccomp profiles of
// container runtimes) answers EPERM, or ENOSYS, for calls it does not let
// through. A caller with another way takes it on either answer.
#pragma once

// Whether a failed call's errno says the call itself may not be had here:
// ENOSYS or EPERM. Where EPERM can also be the call's own answer (an
// immutable file, say), CallRefused tells the two apart.
bool CallUnavailable(int error);

// Whether the host refuses the call `number` as a whole: asked with
// arguments that any kernel that has it rejects at once, without touching
// anything (a descriptor of -1, a size of 0), it answers ENOSYS or EPERM.
// Only for the calls that check such arguments first: openat2, splice,
// copy_file_range, getxattrat and listxattrat.
bool CallRefused(long number);
