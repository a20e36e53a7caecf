// The message counters of one connection that end its capability
// handshake: the peer's capability word is taken from every message until
// more than 16 requests or 16 replies have been seen.
#pragma once

#include <cstdint>

namespace tesk {

// Capability bit 0: the side accepts a plain message body on a secure call.
constexpr uint32_t kCapabilityPlainBody = 0x1;
// What this side announces while the exchange runs.
constexpr uint32_t kOwnCapabilities = kCapabilityPlainBody;

struct PeerCapabilities {
  static constexpr uint16_t kHandshakeMessages = 16;

  uint32_t capability = 0;
  uint16_t seen_requests = 0;
  uint16_t seen_replies = 0;
  bool handshake = false;

  void CountMessage(uint32_t peer_capability, bool is_request) {
    if (!handshake) capability = peer_capability;
    // 16 bits that wrap on a long-lived connection: the flag, once set,
    // stays set.
    uint16_t &seen = is_request ? seen_requests : seen_replies;
    ++seen;
    if (seen > kHandshakeMessages) handshake = true;
  }
  // A new connection starts counting again.
  void Reset() { *this = PeerCapabilities(); }
};

}  // namespace tesk
