// A completion one thread waits for and another signals once. The waiter
// spins for a while, then sleeps on the word itself; the signaller enters
// the kernel only when the waiter sleeps, so a completion costs at most one
// wait and one wake-up and no lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace tesk {

class WaitWord {
 public:
  // Makes the word pending again (before it is handed to the signaller).
  void Reset() { word_.store(kPending, std::memory_order_relaxed); }
  bool Done() const { return word_.load(std::memory_order_acquire) == kDone; }
  // Completes the wait; what the signaller wrote before is visible to the
  // waiter after Wait. The signaller must not touch the word's owner
  // afterwards: the waiter may reuse it at once.
  void Signal();
  // Spins up to `spin_rounds` rounds, then sleeps until signalled. Returns
  // the rounds spun before the completion was seen, or -1 when it slept.
  int Wait(int spin_rounds);

 private:
  static constexpr uint32_t kPending = 0;
  static constexpr uint32_t kDone = 1;
  static constexpr uint32_t kSleeping = 2;
  std::atomic<uint32_t> word_{kPending};
};

// How long a waiter spins before it sleeps, learnt from what spinning
// brought. A completion seen while spinning keeps the budget at least twice
// the rounds it took; a wait that ended asleep halves it. On a machine
// where the completion comes only after the waiter's time slice, spinning
// soon stops; on an idle one it stays long enough for a round trip.
class SpinBudget {
 public:
  static constexpr int kMinRounds = 32;
  static constexpr int kMaxRounds = 1 << 14;
  static constexpr int kFirstRounds = 1 << 12;

  int rounds() const { return rounds_; }
  // `spun`: what WaitWord::Wait returned.
  void Learn(int spun);

 private:
  int rounds_ = kFirstRounds;
};

// One round of a spin-wait: tells the core that this thread only waits.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace tesk
