// Descriptors' readiness told in memory: the kernel writes a completion
// into a ring shared with the process (io_uring) each time one of them is
// woken, so that asking whether anything happened since the last look
// needs no host call. Where the host gives no such ring, every look says
// that it cannot tell, and the caller asks the host itself.
#pragma once

#include <cstdint>

// What a look at the ring tells: the descriptors woken since the last look
// (bit 0 the first, bit 1 the second), or ReadinessUntold.
inline constexpr uint32_t ReadinessUntold = 1u << 31;

// Starts telling the readiness of two descriptors, each for the poll
// events given; any earlier ones are given up. False where the host
// cannot. The kernel looks at a descriptor itself at each wake-up, and
// what such a look takes in (a change of the mount table, say) shows only
// here.
bool WatchReadiness(int first, short firstEvents, int second, short secondEvents);
// The descriptors woken since the last call; what the ring holds is taken
// in.
uint32_t ReadinessReported();
// Gives up the ring. A child of a fork calls it for the ring it shares
// with its parent, which stays the parent's.
void StopWatchingReadiness();
