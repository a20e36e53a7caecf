// The C++ side of the Python cross-check:
//   encode plain <file>                   a plain request frame
//   encode secure <file> <key hex>        a secure call sealed with the key
//   decode plain <file>
//   decode secure <file> <session key hex> <server key hex>
// Decoding prints "progproc=%u seqno=%llu message=<hex> data=<hex>" and
// exits 0, or prints the decoder's error and exits 1.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "rpc/frame/frame_decoder.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"
#include "security/security.h"

namespace {

using namespace tesk;

// Takes two digits at a time: "0aff" gives the bytes 0x0a and 0xff. An odd last digit is dropped,
// and a pair that does not start as a number makes stoi throw.
std::string FromHex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string ToHex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // The cast to uint8_t matters where char is signed: a byte such as 0xaf would otherwise be
    // negative and give a wrong index.
    out += digits[uint8_t(c) >> 4];
    out += digits[uint8_t(c) & 15];
  }
  return out;
}

fs::Key KeyFromHex(const std::string &hex) {
  fs::Key key;
  key.set_key(FromHex(hex));
  return key;
}

// EncodeFrame is told just the length of the bulk data, so the data itself is written to the file
// after the encoded bytes. The exit code is 1 if encoding fails.
int Encode(bool secure, const std::string &path, const std::string &key_hex) {
  RequestHeaderFields fields;
  fields.program = 28;
  fields.procedure = 1;
  fields.call_id = 41;
  fields.seq_no = 6;
  fields.epoch = 2;
  fields.conn_id = 99;
  fs::RpcHeader header;
  FillRequestHeader(fields, &header);
  fs::Key key = KeyFromHex(key_hex);
  const std::string data = "bulk data from c++";
  OutgoingFrame frame;
  frame.layout = secure ? FrameLayout::kSecure : FrameLayout::kPlain;
  frame.secure_call = secure;
  frame.key = &key;
  frame.message = secure ? "secure message from c++" : "plain message from c++";
  frame.data_length = data.size();
  std::string wire;
  int err = EncodeFrame(frame, &header, &wire);
  if (err != 0) {
    std::fprintf(stderr, "encode failed: %d\n", err);
    return 1;
  }
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the program exits.
  std::ofstream(path, std::ios::binary) << wire << data;
  return 0;
}

// Drives the decoder over the file's bytes: feed, decode the header once it is ready, then feed on
// until the message is ready.
int Decode(bool secure, const std::string &path, const std::string &session_hex,
           const std::string &server_hex) {
  std::ifstream in(path, std::ios::binary);
  std::string wire((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  SessionKeySlots slots;
  // A secure frame needs two keys in different places: the server key in the process-wide Security
  // instance and the session key in the slots. Both are set before the first decoding step.
  if (secure) {
    fs::Key server = KeyFromHex(server_hex);
    fs::Security::GetSecurityInstance()->SetKey(fs::ServerKey, &server);
    slots.SetCurrent(KeyFromHex(session_hex));
  }
  FrameKeyContext keys;
  keys.session_keys = &slots;
  FrameDecoder decoder(secure ? FrameLayout::kSecure : FrameLayout::kPlain);
  size_t offset = 0;
  FrameError err = FrameError::kNone;
  for (;;) {
    size_t used = 0;
    // Never offers more than the file has left; at its end n is 0.
    size_t n = std::min(decoder.BytesWanted(), wire.size() - offset);
    FrameStep step =
        decoder.Feed(reinterpret_cast<const uint8_t *>(wire.data()) + offset, n, &used);
    offset += used;
    if (step == FrameStep::kHeaderReady) {
      err = decoder.DecodeHeader(keys);
    } else if (step == FrameStep::kMessageReady) {
      err = decoder.DecodeMessage(keys);
      break;
    } else if (step == FrameStep::kFailed) {
      err = decoder.error();
    } else if (step == FrameStep::kNeedMore && used == 0) {
      std::printf("cut frame\n");
      return 1;
    }
    if (err != FrameError::kNone) break;
  }
  if (err != FrameError::kNone) {
    std::printf("error=%s\n", FrameErrorName(err));
    return 1;
  }
  // Data that the decoder has already taken in comes first. If there is none, it is read from the
  // file at the current offset, and substr stops at the file's end if fewer bytes remain.
  std::string data(decoder.BufferedData());
  if (data.empty()) data = wire.substr(offset, size_t(decoder.DataRemaining()));
  std::printf("progproc=%u seqno=%llu message=%s data=%s\n", decoder.header().progproc(),
              static_cast<unsigned long long>(decoder.header().seqno()),
              ToHex(decoder.message()).c_str(), ToHex(data).c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Wrong usage exits with 2, which sets it apart from the 1 of a failed encoding or decoding.
  if (argc < 4) return 2;
  const std::string verb = argv[1];
  // Any word other than "secure" selects the plain layout.
  const bool secure = std::string(argv[2]) == "secure";
  if (verb == "encode") return Encode(secure, argv[3], argc > 4 ? argv[4] : "");
  if (verb == "decode") {
    return Decode(secure, argv[3], argc > 4 ? argv[4] : "", argc > 5 ? argv[5] : "");
  }
  return 2;
}
