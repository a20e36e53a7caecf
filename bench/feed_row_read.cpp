// Reading one fetched message row (64 messages of 100 bytes with a key,
// a time delta and one header each, as a producer's batch stores them)
// into its messages: through the document tree (decoded into a reused
// arena, then read member by member) beside the reader of the encoded
// bytes, in the same run. Run by hand:
//   build/bench/bench_feed_row_read --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/arena.h"
#include "rowfmt/byte_cursor.h"
#include "rowfmt/document.h"
#include "streams/consumer/feed_row.h"
#include "streams/consumer/feed_row_reader.h"
#include "streams/row_keys.h"

namespace tesk {
namespace {

// Also the number of items counted per iteration, so the reported rates are messages per second,
// not rows.
constexpr int kMessages = 64;

void Append(void *out, const void *bytes, uint32_t length) {
  static_cast<std::string *>(out)->append(static_cast<const char *>(bytes), length);
}

struct Row {
  std::string key;
  std::string stored;
  std::vector<std::string> texts;  // the bytes the document points at
};

// Built on the first call and kept for the life of the program, so both benchmarks read identical
// bytes and building the row stays outside their timed loops.
const Row &MessageRow() {
  static const Row row = [] {
    Row r;
    StreamRowKey key;
    MakeFeedRowKey(nullptr, "topic", 3, 7, 640, false, &key);
    // Copied into a string of its own before the key is freed on the next line.
    r.key = std::string(key.view());
    FreeStreamRowKey(nullptr, &key);
    // Reserves more than the two strings added per message (128 of 192), so the vector never
    // reallocates. Growth would move the strings, leaving the references k and v and the pointers
    // handed to the document dangling.
    r.texts.reserve(3 * kMessages);
    Arena arena(TagTolvan);
    Document *doc = Document::New(&arena, true, false);
    std::vector<DocValue *> messages;
    for (int i = 0; i < kMessages; ++i) {
      const std::string &k = r.texts.emplace_back("key-" + std::to_string(i));
      const std::string &v =
          r.texts.emplace_back(std::string(100, static_cast<char>('a' + i % 26)));
      // The header's bytes are string literals, which live as long as the program, so they need no
      // entry in texts.
      Document *header = Document::New(&arena, false, false);
      header->SetString("k", 1, DocBytes{reinterpret_cast<const uint8_t *>("h"), 1});
      header->SetString("v", 1, DocBytes{reinterpret_cast<const uint8_t *>("one"), 3});
      DocValue *headerValue = DocValue::NewInArena(&arena);
      headerValue->SetMap(header);
      Document *message = Document::New(&arena, false, false);
      message->SetBinary("k", 1, reinterpret_cast<const uint8_t *>(k.data()),
                         static_cast<uint32_t>(k.size()));
      message->SetBinary("v", 1, reinterpret_cast<const uint8_t *>(v.data()),
                         static_cast<uint32_t>(v.size()));
      // With 64 messages the delta equals i; the remainder keeps it within a signed byte if
      // kMessages grows past 127.
      message->SetByte("d", 1, static_cast<int8_t>(i % 100));
      message->SetArray("h", 1, &headerValue, 1);
      DocValue *value = DocValue::NewInArena(&arena);
      value->SetMap(message);
      messages.push_back(value);
    }
    doc->SetArray("m", 1, messages.data(), kMessages);
    doc->SetString("p", 1, DocBytes{reinterpret_cast<const uint8_t *>("client-1"), 8});
    doc->SetByte("t", 1, 0);
    doc->RowHeader().time = 1700000000000;
    ByteWriter writer(Append, &r.stored);
    // Encoding has to happen while the arena and texts are still alive; afterwards stored holds
    // the whole row by itself.
    doc->Encode(&writer, false);
    return r;
  }();
  return row;
}

void BM_ReadRowTree(benchmark::State &state) {
  const Row &row = MessageRow();
  // The tree goes into scratch and the finished messages into out. Both are rewound at the end of
  // each pass, once decoded has been consumed, so the next pass reuses their memory.
  Arena scratch(TagTolvan), out(TagTolvan);
  for (auto _ : state) {
    Document *doc = Document::New(&scratch, true, false);
    ByteReader reader(reinterpret_cast<const uint8_t *>(row.stored.data()),
                      static_cast<uint32_t>(row.stored.size()));
    DecodedFeedRow *decoded = nullptr;
    // The tree is converted only if decoding succeeded. On failure the loop must be left by hand,
    // since SkipWithError does not stop it.
    if (doc->Decode(&reader, nullptr, 0, true) != 0 ||
        DecodeFeedRowDocument(doc, row.key, &out, &decoded) != 0) {
      state.SkipWithError("row not read");
      break;
    }
    benchmark::DoNotOptimize(decoded);
    scratch.Rewind();
    out.Rewind();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ReadRowTree);

void BM_ReadRowBytes(benchmark::State &state) {
  const Row &row = MessageRow();
  // A view of the stored bytes without a copy; the static row keeps them alive.
  const DocBytes bytes{reinterpret_cast<const uint8_t *>(row.stored.data()),
                       static_cast<uint32_t>(row.stored.size())};
  Arena out(TagTolvan);
  for (auto _ : state) {
    DecodedFeedRow *decoded = nullptr;
    // Yields the same DecodedFeedRow as the tree path but builds no Document, so it needs only one
    // arena, and the gap between the two results is the cost of going through the tree.
    if (ReadFeedRowBytes(bytes, row.key, &out, &decoded) != 0) {
      state.SkipWithError("row not read");
      break;
    }
    benchmark::DoNotOptimize(decoded);
    out.Rewind();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ReadRowBytes);

}  // namespace
}  // namespace tesk

BENCHMARK_MAIN();
