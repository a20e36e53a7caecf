/*
 * Moves a binding's keys between four owning slots: a proposal waits as the next key until Rotate
 * makes it current and the old current key becomes the previous one. Installing, replacing or
 * handing over the current key takes one process-wide lock, so that another thread can copy that
 * key. Proposals and lookups take no lock and belong to the binding's own thread.
 */
#include "rpc/frame/session_keys.h"

#include "rpc/frame/session_key_lock.h"

#include "wire/authentication.h"

namespace tesk {

int CompareKeys(const fs::Key &a, const fs::Key &b) { return CompareSessionKeys(a.key(), b.key()); }

bool KeysEqual(const fs::Key &a, const fs::Key &b) { return a.key() == b.key(); }

bool IsUsableSessionKey(const fs::Key &key) { return key.key().size() >= kSessionKeySize; }

std::mutex &CurrentSessionKeyLock() {
  static std::mutex lock;
  return lock;
}

const fs::Key *SessionKeySlots::Alternate() const {
  return next_ ? next_.get() : previous_.get();
}

bool SessionKeySlots::SetCurrent(const fs::Key &key) {
  if (!IsUsableSessionKey(key)) return false;
  std::lock_guard<std::mutex> hold(CurrentSessionKeyLock());
  if (current_) superseded_ = std::move(current_);
  current_ = std::make_unique<fs::Key>(key);
  return true;
}

bool SessionKeySlots::AgreeOn(const fs::Key &key) {
  if (!IsUsableSessionKey(key)) return false;
  std::lock_guard<std::mutex> hold(CurrentSessionKeyLock());
  if (!current_) {
    current_ = std::make_unique<fs::Key>(key);
    return true;
  }
  // Both ends settle on the key that orders first.
  if (CompareKeys(*current_, key) > 0) {
    // If the held key starts with 02 and an equally long offered one with 01, the offered key
    // wins. An end that holds 01 and is offered 02 keeps its own, so both hold 01.
    previous_ = std::move(current_);
    current_ = std::make_unique<fs::Key>(key);
  }
  return true;
}

bool SessionKeySlots::AdoptNext(const fs::Key &key, uint32_t generation) {
  // With a counter of 2, generation 1 is refused, so a late proposal from before a rotation is not
  // taken up.
  if (generation < rotation_counter_ || !IsUsableSessionKey(key)) return false;
  if (!next_) {
    next_ = std::make_unique<fs::Key>(key);
    return true;
  }
  if (CompareKeys(*next_, key) <= 0) return false;
  *next_ = key;
  return true;
}

// The next slot is empty afterwards, so a second call does nothing until a new proposal comes, and
// Alternate falls back to the previous key.
bool SessionKeySlots::Rotate(int64_t now_tick) {
  if (!next_) return false;
  std::lock_guard<std::mutex> hold(CurrentSessionKeyLock());
  superseded_.reset();
  previous_ = std::move(current_);
  current_ = std::move(next_);
  ++rotation_counter_;
  next_rotation_tick_ = now_tick + kSessionKeyRotationTicks;
  return true;
}

bool SessionKeySlots::Release(fs::Key *keys[3]) {
  {
    std::lock_guard<std::mutex> hold(CurrentSessionKeyLock());
    // Ownership passes to the caller as raw pointers, which it has to delete.
    keys[0] = current_.release();
  }
  keys[1] = previous_.release();
  keys[2] = superseded_.release();
  *this = SessionKeySlots();
  return keys[0] || keys[1] || keys[2];
}

}  // namespace tesk
