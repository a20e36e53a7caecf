/*
 * Implements a one-shot completion on a futex and the spin budget that tunes it. The waiter
 * announces its sleep in the word, and the signaller's exchange reveals whether a wake-up is
 * needed. The result of Wait is fed to Learn, which sets the rounds for later waits.
 */
#include "platform/wait_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tesk {

namespace {

long Futex(std::atomic<uint32_t> *word, int op, uint32_t value) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word");
  return syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), op | FUTEX_PRIVATE_FLAG, value,
                 nullptr, nullptr, 0);
}

}  // namespace

void WaitWord::Signal() {
  if (word_.exchange(kDone, std::memory_order_acq_rel) == kSleeping) {
    Futex(&word_, FUTEX_WAKE, 1);
  }
}

int WaitWord::Wait(int spin_rounds) {
  for (int round = 0; round < spin_rounds; ++round) {
    if (word_.load(std::memory_order_acquire) == kDone) return round;
    SpinPause();
  }
  uint32_t expected = kPending;
  // Fails only if the signal came first; the exchange prevents a missed wake-up.
  if (!word_.compare_exchange_strong(expected, kSleeping, std::memory_order_acq_rel)) {
    return spin_rounds;  // done after the last look
  }
  // A futex wait can return early, so the word decides.
  while (word_.load(std::memory_order_acquire) != kDone) {
    Futex(&word_, FUTEX_WAIT, kSleeping);  // returns at once when no longer kSleeping
  }
  return -1;
}

// From 4096 rounds, a sleep gives 2048; a completion after 3000 gives 6000. Quick completions
// never lower the budget.
void SpinBudget::Learn(int spun) {
  if (spun < 0) {
    rounds_ = std::max(kMinRounds, rounds_ / 2);
  } else {
    rounds_ = std::min(kMaxRounds, std::max(rounds_, 2 * spun));
  }
}

}  // namespace tesk
