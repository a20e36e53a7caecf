// Frames assembled by hand from the wire layout, and AES-256-GCM blocks
// made and opened straight through OpenSSL, to check the codec against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/frame/frame_decoder.h"
#include "rpcheader.pb.h"
#include "security.pb.h"

namespace tesk::testing {

fs::Key MakeKey(uint8_t fill, size_t length = 32);

// IV16 | cipher text | tag16 with an IV of 16 x `iv_fill`.
std::string GcmSeal(const fs::Key &key, const std::string &plain, uint8_t iv_fill = 0x5A);
// Opens a block; false when the key or the bytes are wrong.
bool GcmOpen(const fs::Key &key, const std::string &block, std::string *plain);

// Prefix bytes written field by field from the layout.
std::string PlainPrefix(uint32_t total, uint32_t header_length, uint32_t message_length,
                        uint8_t header_check, uint8_t message_check);
std::string SecurePrefix(uint32_t total, uint8_t flag, uint32_t ticket_length,
                         uint32_t header_length, uint32_t message_length,
                         uint8_t header_check, uint8_t message_check);

// A whole plain frame with correct lengths and check bytes.
std::string PlainFrame(const std::string &header, const std::string &message,
                       const std::string &data = std::string());
// A secure call: header and message sealed with `key` unless `plain_body`
// (then the message goes in plain with its check byte).
std::string SecureFrame(const fs::Key &key, const std::string &ticket,
                        const std::string &header, const std::string &message,
                        const std::string &data = std::string(), bool plain_body = false);

uint8_t Xor(const std::string &bytes);

// A request header with fields 1 to 6, connid and flags.
fs::RpcHeader RequestHeader(uint32_t program, uint32_t procedure, uint64_t seqno,
                            uint32_t callid = 5, uint32_t epoch = 3, uint32_t connid = 7);

// The server key tickets are sealed with, installed in this process's
// security layer for the ServerKey slot.
const fs::Key &InstallServerKey();
// A ticket sealed with the installed server key (descriptor naming
// `keytype`), encrypted here with OpenSSL.
std::string SealTestTicket(const fs::Ticket &ticket, fs::ServerKeyType keytype = fs::ServerKey);
// A ticket with credentials, uid and `user_key`, valid for years.
fs::Ticket UserTicket(const fs::Key &user_key, uint32_t uid = 1234);

// Feeds `bytes` in pieces of at most `chunk` bytes (honouring
// BytesWanted()) until the decoder stops on something other than
// kNeedMore or the bytes run out; the steps seen, and the bytes used.
struct FeedResult {
  std::vector<FrameStep> steps;
  size_t used = 0;
  FrameStep last() const { return steps.empty() ? FrameStep::kNeedMore : steps.back(); }
};
FeedResult FeedUntilStop(FrameDecoder *decoder, const std::string &bytes, size_t offset = 0,
                         size_t chunk = SIZE_MAX);

}  // namespace tesk::testing
