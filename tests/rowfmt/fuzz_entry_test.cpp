// The fuzz entry points over a seed corpus of valid encodings and their
// mutations: nothing they find may stop the process.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "doc_test_util.h"
#include "platform/arena.h"
#include "rowfmt/doc_fuzz_entry.h"
#include "rowfmt/document.h"
#include "rowfmt/document_compression.h"

namespace tesk {
namespace {

// Runs the fuzz entry points over valid encodings and over randomly damaged copies of them. The
// seeds are built in a local arena and returned as vectors, which own their bytes once the arena
// is gone. Intact seeds must return 0 from the entry points they are fed to; for damaged ones the
// result is ignored and only getting through the call counts.
std::vector<std::vector<uint8_t>> Seeds() {
  Arena arena(TagMisc);
  std::vector<std::vector<uint8_t>> seeds;
  Document *doc = Document::New(&arena, true, false);
  doc->RowHeader().time = 77777;
  doc->SetLong("a.b[1]", 6, 4);
  doc->SetString("s", 1, doctest::ArenaText(&arena, std::string("abc")));
  doc->SetDeleteMarker("d", 1);
  DocValue *values[3];
  for (auto &v : values) {
    v = DocValue::NewInArena(&arena);
    v->SetDouble(0.25);
  }
  doc->SetArray("arr", 3, values, 3);
  seeds.push_back(doctest::EncodeToVector(doc, true));
  seeds.push_back(doctest::EncodeToVector(doc, false));
  // Added after the first two seeds are encoded, so those stay small. The reducer test uses just
  // these two, and its 16-bit lengths must hold them.
  doc->SetString("big", 3, doctest::ArenaText(&arena, std::string(9000, 'b')));
  std::vector<uint8_t> plain = doctest::EncodeToVector(doc, false);
  for (uint32_t type : {1u, 2u, 3u}) {
    DocBytes packed;
    CompressDocument(&packed, DocBytes{plain.data(), static_cast<uint32_t>(plain.size())}, false,
                     type, &arena);
    seeds.emplace_back(packed.data, packed.data + packed.length);
  }
  return seeds;
}

TEST(FuzzEntryPoints, SeedsAndMutationsRunClean) {
  // A fixed seed repeats the same mutations in every run, so a failure can be reproduced.
  std::mt19937 rng(18);
  for (const std::vector<uint8_t> &seed : Seeds()) {
    EXPECT_EQ(FuzzDocumentDecode(seed.data(), seed.size()), 0);
    EXPECT_EQ(FuzzChunkDescriptor(seed.data(), seed.size()), 0);
    for (int i = 0; i < 300; ++i) {
      std::vector<uint8_t> m = seed;
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        size_t at = rng() % m.size();
        switch (rng() % 3) {
          case 0:
            m[at] = static_cast<uint8_t>(rng());
            break;
          case 1:
            // Cuts off everything after the chosen byte. At least one byte stays, even with at =
            // 0, so the modulo by the size never divides by zero.
            m.resize(at + 1);
            break;
          default:
            m.insert(m.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
        }
      }
      // Shrinking a vector keeps its old allocation, where a read past the end could go unnoticed.
      // The copy gets a buffer of its own for the current size.
      std::vector<uint8_t> exact(m);
      FuzzDocumentDecode(exact.data(), exact.size());
      FuzzChunkDescriptor(exact.data(), exact.size());
    }
  }
}

// Row versions for the reducer's entry: a flag byte, a count, and per
// version its 16-bit length and bytes.
std::vector<uint8_t> Versions(uint8_t flags, const std::vector<std::vector<uint8_t>> &docs) {
  // The count is stored less one: two documents give 1. The list must not be empty, as 0 - 1 would
  // wrap to 255.
  std::vector<uint8_t> out{flags, static_cast<uint8_t>(docs.size() - 1)};
  for (const std::vector<uint8_t> &d : docs) {
    // Low byte first: a length of 300 is written as 44, then 1.
    out.push_back(static_cast<uint8_t>(d.size()));
    out.push_back(static_cast<uint8_t>(d.size() >> 8));
    out.insert(out.end(), d.begin(), d.end());
  }
  return out;
}

TEST(FuzzEntryPoints, ReducerOverSeedVersionsAndMutations) {
  std::vector<std::vector<uint8_t>> seeds = Seeds();
  std::mt19937 rng(21);
  for (int flags = 0; flags < 256; flags += 7) {
    std::vector<uint8_t> input = Versions(static_cast<uint8_t>(flags), {seeds[0], seeds[1]});
    EXPECT_EQ(FuzzJsonReduce(input.data(), input.size()), 0);
    for (int i = 0; i < 40; ++i) {
      std::vector<uint8_t> m = input;
      // Indexes start at 2, so the flags and the count stay intact while version lengths and
      // contents may change. A changed length can then disagree with the bytes that follow.
      m[2 + rng() % (m.size() - 2)] = static_cast<uint8_t>(rng());
      FuzzJsonReduce(m.data(), m.size());
    }
  }
}

}  // namespace
}  // namespace tesk
