// The sealed ticket: one length byte n, n bytes of a serialised
// TicketDescriptor naming the server key, then the serialised Ticket
// encrypted with that key. The cipher is the caller's: the security layer
// passes its AES-256-GCM encryption or decryption with the named server key.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "security.pb.h"

namespace tesk {

// Encrypts or decrypts `input` with the server key of `keytype` into
// `*output`; returns 0 or an error number.
using TicketCipher = std::function<int(fs::ServerKeyType keytype,
                                       std::string_view input,
                                       std::string *output)>;

// Seals `ticket` for the server key `keytype` into `*sealed`.
int SealTicket(fs::ServerKeyType keytype, const fs::Ticket &ticket,
               const TicketCipher &encrypt, std::string *sealed);

// Splits a sealed ticket into its descriptor and its encrypted part.
// EINVAL for an empty input, a length byte of 0 or beyond the input, or a
// descriptor that does not parse or names no known key type.
int SplitSealedTicket(std::string_view sealed, fs::TicketDescriptor *descriptor,
                      std::string_view *encrypted);

// The key type named at the head of a sealed ticket (EINVAL as above).
int SealedTicketKeyType(std::string_view sealed, fs::ServerKeyType *keytype);

// Opens a sealed ticket with `decrypt`; EINVAL when the layout is bad or the
// decrypted bytes are no ticket, else the cipher's error.
int OpenSealedTicket(std::string_view sealed, const TicketCipher &decrypt,
                     fs::Ticket *ticket);

// The ticket-and-key a client keeps for `ticket`: the sealed bytes and
// copies of the ticket's key, credentials, times, flags and lists.
void MakeTicketAndKey(const fs::Ticket &ticket, std::string_view sealed,
                      fs::TicketAndKey *out);

}  // namespace tesk
