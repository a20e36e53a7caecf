// The rowcol cell stream of a column family as a server sends it: decoded
// into a row decoder (every entry must lie inside the buffer), walked with
// the cursor, and merged (split into up to four inputs, with options taken
// from the input); whatever the merge writes must read back as a whole
// stream.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "rowfmt/row_decoder.h"
#include "rowfmt/row_parser.h"
#include "rowfmt/rowcol_merge.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

int Append(void *context, const uint8_t *bytes, size_t length) {
  auto *out = static_cast<std::vector<uint8_t> *>(context);
  out->insert(out->end(), bytes, bytes + length);
  return 0;
}

void Decode(const std::vector<uint8_t> &stream) {
  tesk::RowDecoder decoder;
  decoder.Reset(stream.data());
  tesk::RowParser parser;
  parser.SetCallbacks(&tesk::kRowDecoderCallbacks, false);
  if (parser.Parse(stream.data(), stream.size(), &decoder) != 0) return;
  for (const auto &c : decoder.columns) {
    Check(uint64_t(c.qualifierOffset) + c.qualifierLength <= stream.size());
  }
  for (const auto &c : decoder.cells) {
    Check(uint64_t(c.valueOffset) + c.valueLength <= stream.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tesk::fuzz::FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const uint8_t versions = in.Byte();
  const int count = 1 + (flags & 3);
  std::vector<std::vector<uint8_t>> inputs;
  for (int i = 0; i + 1 < count; ++i) {
    const std::string part = in.Piece();
    inputs.emplace_back(part.begin(), part.end());
  }
  const std::string last = in.Rest();
  inputs.emplace_back(last.begin(), last.end());
  for (const auto &input : inputs) Decode(input);

  tesk::RowColMergeOptions options;
  const uint8_t *projected[1] = {reinterpret_cast<const uint8_t *>("b")};
  const uint64_t projectedLength[1] = {1};
  options.Init(
      0, /*ttlCutoff=*/(flags & 0x10) ? 5 : 0, /*maxTime=*/(flags & 0x20) ? 1000 : INT64_MAX,
      /*minTime=*/0, /*purgeWriteTime=*/0, /*minVersions=*/versions >> 4,
      /*maxVersions=*/(versions & 15) == 0 ? INT32_MAX : versions & 15, (flags & 0x40) ? 1 : 0,
      projected, projectedLength, (flags & 4) != 0, (flags & 8) != 0);
  int64_t range[2] = {INT64_MAX, INT64_MIN};
  tesk::WriteStamp newest;
  options.timeRange = &range[0];
  options.newestStamp = &newest;
  std::vector<const uint8_t *> buffers;
  std::vector<size_t> lengths;
  for (const auto &input : inputs) {
    buffers.push_back(input.data());
    lengths.push_back(input.size());
  }
  uint8_t status[2] = {0, 0};
  std::vector<uint8_t> merged;
  if (tesk::MergeRowColStreams(options, inputs.size(), buffers.data(), lengths.data(), nullptr,
                               status, Append, &merged) != 0 ||
      merged.empty()) {
    return 0;
  }
  tesk::RowParser parser;
  static const tesk::RowParserCallbacks none = {};
  parser.SetCallbacks(&none, false);
  Check(parser.Parse(merged.data(), merged.size(), nullptr) == 0);
  return 0;
}
