// The session keys a binding shares with its peer: the current key frames
// are sent and expected with, the previous one (before the last rotation),
// a superseded one, and a proposed next key. Both ends adopt proposals by
// the same rule, so simultaneous proposals settle on the same key.
#pragma once

#include <cstdint>
#include <memory>

#include "security.pb.h"

namespace tesk {

// AES-256 keys: anything shorter is refused as a session key.
constexpr size_t kSessionKeySize = 32;
// Ticks of the binding table's 100 ms clock between rotations (55 min).
constexpr int64_t kSessionKeyRotationTicks = 33000;
// Ticks a session's keys are kept after the session ended (15 min).
constexpr uint32_t kRetiredKeyTicks = 9000;

// Key order: shorter first; equal lengths by bytes as unsigned values.
// Negative, zero or positive.
int CompareKeys(const fs::Key &a, const fs::Key &b);
// Equal lengths and bytes.
bool KeysEqual(const fs::Key &a, const fs::Key &b);
// True for a key fit to be a session key (at least kSessionKeySize bytes).
bool IsUsableSessionKey(const fs::Key &key);

class SessionKeySlots {
 public:
  const fs::Key *Current() const { return current_.get(); }
  const fs::Key *Previous() const { return previous_.get(); }
  const fs::Key *Next() const { return next_.get(); }
  const fs::Key *Superseded() const { return superseded_.get(); }
  uint32_t RotationCounter() const { return rotation_counter_; }
  int64_t NextRotationTick() const { return next_rotation_tick_; }

  // The key the receive path tries when the current one does not open a
  // frame: the next key, else the previous key, else null.
  const fs::Key *Alternate() const;

  // Installs an agreed key as the current one (authentication); a current
  // key already held moves to the superseded slot. False for a key that is
  // not usable as a session key.
  bool SetCurrent(const fs::Key &key);

  // The key a server's authentication answer names: taken when none is
  // held; else it replaces the held key (which becomes the previous one)
  // only when the held key orders after it. False for a key that is not
  // usable as a session key.
  bool AgreeOn(const fs::Key &key);

  // Offers a peer's or our own proposal for the next key. Ignored (false)
  // when `generation` is below the rotation counter or the key is too
  // short; a held next key is replaced only by one that orders before it.
  bool AdoptNext(const fs::Key &key, uint32_t generation);

  // With a next key: previous = current, current = next, the counter
  // advances and the next rotation is due kSessionKeyRotationTicks after
  // `now_tick`. Without one nothing changes. True when it rotated.
  bool Rotate(int64_t now_tick);
  // The first rotation of a newly agreed key is due the rotation interval
  // after `now_tick`.
  void ScheduleRotation(int64_t now_tick) {
    next_rotation_tick_ = now_tick + kSessionKeyRotationTicks;
  }

  // Ends the session: hands the current, previous and superseded keys to
  // the caller (null where absent), frees the proposed next key and starts
  // over empty. True when any of the three keys was held.
  bool Release(fs::Key *keys[3]);

 private:
  std::unique_ptr<fs::Key> current_;
  std::unique_ptr<fs::Key> previous_;
  std::unique_ptr<fs::Key> superseded_;
  std::unique_ptr<fs::Key> next_;
  uint32_t rotation_counter_ = 0;
  int64_t next_rotation_tick_ = 0;
};

}  // namespace tesk
