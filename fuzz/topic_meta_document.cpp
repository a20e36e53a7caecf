// A topic meta row and a log-compaction statistics row as the table server
// returns them: the binary document, then the decoders of the meta entry,
// its tag and the statistics.
#include <cstddef>
#include <cstdint>

#include "platform/arena.h"
#include "rowfmt/document.h"
#include "streams/topic_meta_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tesk;
  if (size > (1u << 20)) return 0;
  Arena arena(TagTolvan);
  Document *row = Document::New(&arena, true, false);
  ByteReader reader(data, static_cast<uint32_t>(size));
  if (row->Decode(&reader, nullptr, 0, true) != 0) return 0;
  fs::TolvanTopicMetaEntry entry;
  if (DecodeTopicMetaDocument(row, [](int32_t) { return int64_t{-1}; }, &entry)) {
    if (entry.feedids_size() != entry.lastseqs_size()) __builtin_trap();
  }
  fs::LogCompactionProgress progress;
  for (int32_t id = 0; id < 4; ++id) progress.add_lcstats()->set_feedid(id);
  DecodeLcStats(row, &progress);
  return 0;
}
