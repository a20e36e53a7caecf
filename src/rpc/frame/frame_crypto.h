// The one place where frame parts meet the security layer: AES-256-GCM
// blocks (IV16 | cipher text | tag16, always 32 bytes longer than the plain
// text, empty for an empty text) with a user or session key, and the
// opening of the sealed ticket a frame carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rpc/address/ip_addr.h"
#include "security.pb.h"

namespace tesk {

constexpr size_t kFrameCipherOverhead = 32;

// Size of `n` plain bytes once encrypted.
size_t EncryptedFramePartSize(size_t n);

// Encrypts `n` bytes with `key`, appending the block to `*out`. 0 or the
// security layer's error number.
int EncryptFramePart(const fs::Key &key, const uint8_t *in, size_t n, std::string *out);

// Decrypts a block of `n` bytes into `out` (room for n - 32 bytes), the
// plain length into `*out_len`. 0, or an error number for a block that is
// too short, a wrong key or altered bytes.
int DecryptFramePart(const fs::Key &key, const uint8_t *in, size_t n, uint8_t *out,
                     size_t capacity, size_t *out_len);

// Opens a sealed ticket with this process's server key of the ticket's
// type: 0, 2 when that server key is not loaded, or another error number.
int OpenFrameTicket(const uint8_t *sealed, size_t n, const IpAddr *peer,
                    fs::Ticket *ticket);

// The server-key type named at the head of a sealed ticket: 0 or an error.
int FrameTicketKeyType(const uint8_t *sealed, size_t n, fs::ServerKeyType *type);

}  // namespace tesk
