// Encoding and decoding of plain and secure frames of a small request.
#include <benchmark/benchmark.h>

#include "rpc/frame/frame_decoder.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"

namespace {

using namespace tesk;

// Times EncodeFrame and FrameDecoder on one request built from fixed header fields, a 32-byte key
// and a message of repeated 'm'. Both benchmarks take two arguments, 0 or 1 for plain or secure
// and then the message size, which makes six cases each. Decoding encodes its frame once, before
// the timed loop, and replays those bytes in every iteration.
fs::RpcHeader Header() {
  RequestHeaderFields fields;
  fields.program = 28;
  fields.procedure = 22;
  fields.call_id = 7;
  fields.seq_no = 9;
  fields.epoch = 3;
  fields.conn_id = 11;
  fs::RpcHeader header;
  FillRequestHeader(fields, &header);
  return header;
}

fs::Key Key() {
  fs::Key key;
  key.set_key(std::string(32, 'k'));
  return key;
}

void BM_EncodeFrame(benchmark::State &state) {
  const bool secure = state.range(0) != 0;
  fs::Key key = Key();
  fs::RpcHeader header = Header();
  std::string message(size_t(state.range(1)), 'm');
  OutgoingFrame frame;
  frame.layout = secure ? FrameLayout::kSecure : FrameLayout::kPlain;
  frame.secure_call = secure;
  frame.key = &key;
  frame.message = message;
  std::string wire;
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeFrame(frame, &header, &wire));
  }
  // Throughput counts the bytes of the whole encoded frame, not just the message, taking the last
  // frame's size for every iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}
BENCHMARK(BM_EncodeFrame)->ArgsProduct({{0, 1}, {64, 1024, 65536}});

void BM_DecodeFrame(benchmark::State &state) {
  const bool secure = state.range(0) != 0;
  fs::Key key = Key();
  fs::RpcHeader header = Header();
  std::string message(size_t(state.range(1)), 'm');
  OutgoingFrame frame;
  frame.layout = secure ? FrameLayout::kSecure : FrameLayout::kPlain;
  frame.secure_call = secure;
  frame.key = &key;
  frame.message = message;
  std::string wire;
  EncodeFrame(frame, &header, &wire);
  SessionKeySlots slots;
  // The decoder gets the same key that encoded the frame, here through the session slots.
  slots.SetCurrent(key);
  FrameKeyContext keys;
  keys.session_keys = &slots;
  FrameDecoder decoder(frame.layout);
  const auto *bytes = reinterpret_cast<const uint8_t *>(wire.data());
  for (auto _ : state) {
    size_t offset = 0;
    for (;;) {
      size_t used = 0;
      // Feed may stop part-way through the bytes, so offset moves on by what it used and the rest
      // is offered again once the header is decoded.
      FrameStep step = decoder.Feed(bytes + offset, wire.size() - offset, &used);
      offset += used;
      if (step == FrameStep::kHeaderReady) {
        decoder.DecodeHeader(keys);
      } else if (step == FrameStep::kMessageReady) {
        benchmark::DoNotOptimize(decoder.DecodeMessage(keys));
        break;
      }
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}
BENCHMARK(BM_DecodeFrame)->ArgsProduct({{0, 1}, {64, 1024, 65536}});

}  // namespace
