// The receive path of secure frames, with a server key and a binding's
// session keys installed: raw bytes, and frames whose ticket, header and
// message are sealed here with those keys, so that what lies behind the
// decryption (ticket checks, header and message parsing) is reached.
#include <cstdint>
#include <string>

#include "frame_driver.h"
#include "frame_test_support.h"
#include "fuzz_input.h"
#include "rpc/frame/session_keys.h"
#include "security/sealed_ticket.h"
#include "security/security.h"

namespace {

using tesk::testing::GcmSeal;
using tesk::testing::MakeKey;

struct Keys {
  tesk::fs::Key server = tesk::testing::InstallServerKey();
  tesk::fs::Key session = MakeKey(0x30);
  tesk::fs::Key next = MakeKey(0x40);
  tesk::fs::Key user = MakeKey(0x50);
};

const Keys &InstalledKeys() {
  static const Keys keys;
  return keys;
}

// A ticket of fuzzed bytes sealed with the installed server key.
std::string SealedTicket(const std::string &plain, tesk::fs::ServerKeyType type) {
  tesk::fs::Ticket ticket;
  if (!ticket.ParsePartialFromString(plain)) return plain;
  std::string sealed;
  const tesk::fs::Key &server = InstalledKeys().server;
  const int err = tesk::SealTicket(
      type, ticket,
      [&](tesk::fs::ServerKeyType, std::string_view bytes, std::string *out) {
        *out = GcmSeal(server, std::string(bytes), 0x33);
        return 0;
      },
      &sealed);
  return err == 0 ? sealed : plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Keys &keys = InstalledKeys();
  tesk::fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  const size_t chunk = 1 + in.Byte() % 64 * 37;
  std::string stream;
  if (mode & 1) {
    stream = in.Rest();
  } else {
    while (in.remaining() > 0) {
      const uint8_t how = in.Byte();
      const std::string ticket = in.Piece();
      const std::string header = in.Bytes(in.Byte() * 2 + 1);
      const std::string message = in.Piece();
      const std::string bulk = in.Bytes(in.Byte());
      const bool plain_body = (how & 1) != 0;
      if (how & 2) {
        // A call with a ticket: the header and message are sealed with the
        // user key the ticket is expected to carry.
        const auto type = (how & 4) ? tesk::fs::ServerKey : tesk::fs::GrixKey;
        stream += tesk::testing::SecureFrame(keys.user, SealedTicket(ticket, type), header,
                                             message, bulk, plain_body);
      } else {
        const tesk::fs::Key &key = (how & 4) ? keys.next : keys.session;
        stream += tesk::testing::SecureFrame(key, std::string(), header, message, bulk,
                                             plain_body);
      }
    }
  }
  tesk::SessionKeySlots slots;
  slots.SetCurrent(keys.session);
  slots.AdoptNext(keys.next, 0);
  tesk::FrameKeyContext context;
  context.session_keys = &slots;
  context.now_tick = 1000;
  tesk::FrameDecoder decoder(tesk::FrameLayout::kSecure, (mode & 4) != 0);
  tesk::fuzz::DriveFrames(&decoder, stream, context, chunk, (mode & 2) != 0);
  return 0;
}
