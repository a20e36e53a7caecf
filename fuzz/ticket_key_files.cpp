// Ticket-and-key files and key files: whole files, single encoded lines,
// and payloads sealed here with the key-file key, so that what lies behind
// the decryption (the ticket-and-key record, the ticket's key type, the
// key record) is reached.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "security/security.h"

namespace {

using tesk::fs::Security;

// The base64 text of `payload` sealed with the key-file key; empty when it
// cannot be sealed.
std::string Sealed(Security *security, const std::string &payload) {
  const int n = int(payload.size());
  std::vector<unsigned char> text(size_t(Security::GetEncodedLengthForKeyFileData(n)) + 1);
  int length = 0;
  if (security->EncodeDataForWritingToKeyFile(
          reinterpret_cast<const unsigned char *>(payload.data()), n, text.data(),
          int(text.size()), &length) != 0) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char *>(text.data()), size_t(length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static tesk::fuzz::ScratchFile file("ticketfile");
  Security *security = Security::GetSecurityInstance();
  tesk::fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  const auto keyType = static_cast<tesk::fs::ServerKeyType>(mode >> 4 & 3);
  switch (mode % 6) {
    case 0:
      security->SetTicketAndKeyFile(file.Write(in.Rest()));
      break;
    case 1:
      security->SetKeyFile(keyType, file.Write(in.Rest()));
      break;
    case 2:
      security->SetTicketAndKeyWithEncodedString("fuzz", in.Rest().c_str());
      break;
    case 3: {
      const std::string line = Sealed(security, in.Rest());
      if (!line.empty()) security->SetTicketAndKeyWithEncodedString("fuzz", line.c_str());
      break;
    }
    case 4: {
      const std::string line = Sealed(security, in.Rest());
      if (!line.empty()) security->SetKeyFile(keyType, file.Write(line + "\n"));
      break;
    }
    default: {
      const int capacity = in.Uint16() % 1024;
      const std::string text = in.Rest();
      std::vector<unsigned char> out(size_t(capacity) + 1);
      int length = 0;
      security->DecodeDataFromKeyFile(reinterpret_cast<const unsigned char *>(text.data()),
                                      int(text.size()), out.data(), capacity, &length);
      if (length < 0 || length > capacity) __builtin_trap();
      break;
    }
  }
  return 0;
}
