// Runs a frame decoder over a byte stream the way the receive path does:
// pieces of at most BytesWanted() (and at most `chunk`), header and message
// decoded when ready, bulk data taken from the stream or discarded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "rpc/frame/frame_decoder.h"

namespace tesk::fuzz {

inline void DriveFrames(FrameDecoder *decoder, const std::string &bytes,
                        const FrameKeyContext &keys, size_t chunk, bool discard) {
  const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
  size_t pos = 0;
  if (chunk == 0) chunk = 1;
  // Every step either consumes bytes or answers a decision; the bound only
  // guards against a decoder that stops making progress.
  for (size_t steps = 0; steps < 4 * bytes.size() + 64; ++steps) {
    const size_t n = std::min({decoder->BytesWanted(), chunk, bytes.size() - pos});
    size_t used = 0;
    const FrameStep step = decoder->Feed(data + pos, n, &used);
    pos += used;
    switch (step) {
      case FrameStep::kNeedMore:
        if (pos == bytes.size()) return;
        break;
      case FrameStep::kHeaderReady:
        decoder->DecodeHeader(keys);
        break;
      case FrameStep::kMessageReady:
        decoder->DecodeMessage(keys);
        break;
      case FrameStep::kCallReady: {
        // What a caller reads of the decoded call.
        volatile size_t seen = decoder->message().size() + decoder->header().ByteSizeLong();
        (void)seen;
        if (discard) {
          decoder->DiscardData();
          break;
        }
        const std::string_view buffered = decoder->BufferedData();
        if (!buffered.empty()) {
          decoder->ConsumeData(buffered.size());
          break;
        }
        const uint64_t wanted = decoder->DataRemaining();
        const size_t take = size_t(std::min<uint64_t>(wanted, bytes.size() - pos));
        pos += take;
        decoder->ConsumeData(take);
        if (take < wanted) return;
        break;
      }
      case FrameStep::kFailed:
        return;
      case FrameStep::kEmptyFrame:
      case FrameStep::kFrameSkipped:
      case FrameStep::kDataDiscarded:
        break;
    }
  }
}

}  // namespace tesk::fuzz
