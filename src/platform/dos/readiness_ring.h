// A descriptor's readiness told in memory: the kernel writes a completion
// into a ring shared with the process (io_uring) each time the descriptor
// is woken, so that asking whether anything happened since the last look
// needs no host call. Where the host gives no such ring, every look says
// that something may have happened, and the caller asks the host itself.
#pragma once

// Starts telling the readiness for reading of `fd` (an epoll instance, for
// one); any earlier one is given up. False where the host cannot.
bool WatchReadiness(int fd);
// What the ring tells since the last call: nothing (no ring: ask the
// host), no wake-up, or a wake-up. What the ring holds is taken in. The
// kernel looks at the descriptor itself at each wake-up, and what such a
// look takes in (a change of the mount table, say) may show nowhere else.
enum class Readiness { Untold, Quiet, Woken };
Readiness ReadinessReported();
// Gives up the ring. A child of a fork calls it for the ring it shares
// with its parent, which stays the parent's.
void StopWatchingReadiness();
