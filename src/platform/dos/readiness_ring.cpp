#include "platform/dos/readiness_ring.h"

#include <linux/io_uring.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned RingEntries = 4;
// Room for the completions of many wake-ups between two looks (reports of
// other entries of a watched directory come in bursts); more wait in the
// kernel until they are taken.
constexpr unsigned CompletionEntries = 64;
constexpr int Watches = 2;

int RingFd = -1;
int WatchedFd[Watches] = {-1, -1};
short WatchedEvents[Watches] = {0, 0};
void* SubmitMap = nullptr;
size_t SubmitMapSize = 0;
void* CompleteMap = nullptr;
size_t CompleteMapSize = 0;
io_uring_sqe* Entries = nullptr;
size_t EntriesSize = 0;
io_uring_params Params{};
// Whether each poll is armed in the ring now.
bool Armed[Watches] = {false, false};

template <typename T>
T* At(void* map, uint32_t offset) {
  return reinterpret_cast<T*>(static_cast<char*>(map) + offset);
}

unsigned LoadAcquire(const unsigned* word) {
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

void StoreRelease(unsigned* word, unsigned value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

int Enter(unsigned submit, unsigned flags) {
  return static_cast<int>(syscall(__NR_io_uring_enter, RingFd, submit, 0, flags, nullptr, 0));
}

// Arms a poll that stays armed (each wake-up of the descriptor gives a
// completion, until the kernel ends it, which its last completion says).
bool ArmPoll(int watch) {
  unsigned* tail = At<unsigned>(SubmitMap, Params.sq_off.tail);
  unsigned mask = *At<unsigned>(SubmitMap, Params.sq_off.ring_mask);
  unsigned* array = At<unsigned>(SubmitMap, Params.sq_off.array);
  unsigned index = *tail & mask;
  io_uring_sqe& entry = Entries[index];
  std::memset(&entry, 0, sizeof entry);
  entry.opcode = IORING_OP_POLL_ADD;
  entry.fd = WatchedFd[watch];
  entry.poll32_events = static_cast<uint16_t>(WatchedEvents[watch]);
  entry.len = IORING_POLL_ADD_MULTI;
  entry.user_data = static_cast<uint64_t>(watch);
  array[index] = index;
  StoreRelease(tail, *tail + 1);
  for (;;) {
    int submitted = Enter(1, 0);
    if (submitted == 1) break;
    if (submitted < 0 && errno == EINTR) continue;
    return false;
  }
  Armed[watch] = true;
  return true;
}

void Unmap() {
  if (Entries != nullptr) munmap(Entries, EntriesSize);
  if (CompleteMap != nullptr && CompleteMap != SubmitMap) munmap(CompleteMap, CompleteMapSize);
  if (SubmitMap != nullptr) munmap(SubmitMap, SubmitMapSize);
  Entries = nullptr;
  CompleteMap = nullptr;
  SubmitMap = nullptr;
}

}  // namespace

bool WatchReadiness(int first, short firstEvents, int second, short secondEvents) {
  StopWatchingReadiness();
  Params = io_uring_params{};
  Params.flags = IORING_SETUP_CQSIZE;
  Params.cq_entries = CompletionEntries;
  RingFd = static_cast<int>(syscall(__NR_io_uring_setup, RingEntries, &Params));
  if (RingFd < 0) return false;
  WatchedFd[0] = first;
  WatchedFd[1] = second;
  WatchedEvents[0] = firstEvents;
  WatchedEvents[1] = secondEvents;
  SubmitMapSize = Params.sq_off.array + Params.sq_entries * sizeof(unsigned);
  CompleteMapSize = Params.cq_off.cqes + Params.cq_entries * sizeof(io_uring_cqe);
  bool single = (Params.features & IORING_FEAT_SINGLE_MMAP) != 0;
  if (single && CompleteMapSize > SubmitMapSize) SubmitMapSize = CompleteMapSize;
  void* submit = mmap(nullptr, SubmitMapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                      RingFd, IORING_OFF_SQ_RING);
  SubmitMap = submit == MAP_FAILED ? nullptr : submit;
  if (SubmitMap != nullptr && single) {
    CompleteMap = SubmitMap;
  } else if (SubmitMap != nullptr) {
    void* complete = mmap(nullptr, CompleteMapSize, PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_POPULATE, RingFd, IORING_OFF_CQ_RING);
    CompleteMap = complete == MAP_FAILED ? nullptr : complete;
  }
  EntriesSize = Params.sq_entries * sizeof(io_uring_sqe);
  if (CompleteMap != nullptr) {
    void* entries = mmap(nullptr, EntriesSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                         RingFd, IORING_OFF_SQES);
    Entries = entries == MAP_FAILED ? nullptr : static_cast<io_uring_sqe*>(entries);
  }
  if (Entries == nullptr || !ArmPoll(0) || !ArmPoll(1)) {
    StopWatchingReadiness();
    return false;
  }
  return true;
}

namespace {

// What ReadinessReported gives; `again`: how many more times polls armed
// again may be looked at.
uint32_t TakeCompletions(int again) {
  if (RingFd < 0) return ReadinessUntold;
  unsigned* head = At<unsigned>(CompleteMap, Params.cq_off.head);
  const unsigned* tail = At<unsigned>(CompleteMap, Params.cq_off.tail);
  const unsigned* flags = At<unsigned>(SubmitMap, Params.sq_off.flags);
  unsigned mask = *At<unsigned>(CompleteMap, Params.cq_off.ring_mask);
  const io_uring_cqe* completions = At<io_uring_cqe>(CompleteMap, Params.cq_off.cqes);
  uint32_t woken = 0;
  // Completions kept back by a full ring are brought in once there is room
  // again, until none is left; a poll that a full ring ended says so in its
  // last completion, and is armed again below (its first look then tells
  // what came in the meantime).
  for (int round = 0; round < 64; ++round) {
    unsigned seen = *head;
    unsigned end = LoadAcquire(tail);
    for (; seen != end; ++seen) {
      const io_uring_cqe& done = completions[seen & mask];
      if (done.user_data >= static_cast<uint64_t>(Watches)) continue;
      auto watch = static_cast<int>(done.user_data);
      woken |= 1u << watch;
      if ((done.flags & IORING_CQE_F_MORE) == 0) Armed[watch] = false;
    }
    StoreRelease(head, end);
    if ((LoadAcquire(flags) & IORING_SQ_CQ_OVERFLOW) == 0) break;
    if (Enter(0, IORING_ENTER_GETEVENTS) < 0 && errno != EINTR) {
      StopWatchingReadiness();
      return ReadinessUntold;
    }
  }
  bool armedAgain = false;
  for (int watch = 0; watch < Watches; ++watch) {
    if (Armed[watch]) continue;
    if (!ArmPoll(watch)) {
      StopWatchingReadiness();
      return ReadinessUntold;
    }
    armedAgain = true;
  }
  // A poll armed again looks at its descriptor at once: what happened
  // while it was not armed is in the ring now, and counts for this look.
  if (armedAgain) {
    // A poll that keeps ending at once tells nothing.
    if (again == 0) return ReadinessUntold;
    uint32_t more = TakeCompletions(again - 1);
    return more == ReadinessUntold ? more : woken | more;
  }
  return woken;
}

}  // namespace

uint32_t ReadinessReported() { return TakeCompletions(2); }

void StopWatchingReadiness() {
  Unmap();
  if (RingFd >= 0) close(RingFd);
  RingFd = -1;
  for (int watch = 0; watch < Watches; ++watch) {
    WatchedFd[watch] = -1;
    Armed[watch] = false;
  }
}
