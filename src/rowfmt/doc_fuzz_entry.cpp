/*
 * Runs arbitrary bytes through the document decoders, the chunk code and the row reducer, and
 * checks that what is accepted survives a round trip. Input that a decoder refuses is no failure
 * and just ends that branch, whereas a broken check stops the process. The document entry tries
 * full, prefix, lazy and index-entry decodes of the same bytes. The chunk entry uses its input
 * twice, as a descriptor to parse and as a body to compress. The reducer entry carves several row
 * versions out of one input and compares lazy with eager reduction.
 */
#include "rowfmt/doc_fuzz_entry.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/arena.h"
#include "platform/check.h"
#include "rowfmt/chunked_compression.h"
#include "rowfmt/document.h"
#include "rowfmt/document_compression.h"
#include "rowfmt/json_reducer.h"
#include "rowfmt/partial_document.h"

namespace tesk {

namespace {

void Append(void *user, const void *bytes, uint32_t length) {
  auto *out = static_cast<std::vector<uint8_t> *>(user);
  auto *p = static_cast<const uint8_t *>(bytes);
  out->insert(out->end(), p, p + length);
}

std::vector<uint8_t> EncodeAll(Document *doc, bool explicitTimes) {
  std::vector<uint8_t> out;
  ByteWriter w(Append, &out);
  TESK_CHECK(doc->Encode(&w, explicitTimes) == 0);
  // The size computation and the encoder are separate passes over the tree, so their results are
  // held against each other here.
  TESK_CHECK(out.size() == doc->GetEncodedSize(explicitTimes));
  return out;
}

// The input read as a row cut at an index entry, along keys of one to
// three levels, and from its root header; what decodes must encode and
// decode again to the same tree.
void FuzzPartialDecode(Arena *arena, const uint8_t *data, uint32_t length) {
  fs::RowIndexHeader header;
  header.mutable_baserowtime()->set_num1(1000);
  header.mutable_rootinfo()->mutable_updatetime()->set_num1(1000);
  fs::RowIndexEntry entry;
  // One time record per key level, for keys of up to three levels. All lie below the base time of
  // 1000 and differ from one another, so a mix-up of levels shows in the times.
  for (uint64_t t : {900, 950, 975}) {
    fs::RowIndexNodeInfo *info = entry.add_nodeinfo();
    info->mutable_createtime()->set_num1(t);
    info->mutable_updatetime()->set_num1(t);
  }
  // Key levels are separated by a zero byte, hence the explicit lengths: without them the strings
  // would end at the first zero.
  static const std::string kKeys[] = {"", "a", std::string("a\0b", 3),
                                      std::string("a\0b\0c", 5)};
  for (uint32_t startLevel : {0u, 1u}) {
    for (const std::string &key : kKeys) {
      ByteReader r(data, length);
      Document *doc = nullptr;
      if (DecodePartialDocument(&r, arena, &entry,
                                reinterpret_cast<const uint8_t *>(key.data()),
                                static_cast<uint32_t>(key.size()), &header, startLevel,
                                &doc) != 0)
        continue;
      TESK_CHECK(doc != nullptr);
      // Encoded with explicit times, so that the fresh decode below needs neither the index entry
      // nor the row header to rebuild the tree.
      std::vector<uint8_t> bytes = EncodeAll(doc, true);
      Document *back = Document::New(arena, true, false);
      ByteReader again(bytes.data(), static_cast<uint32_t>(bytes.size()));
      TESK_CHECK(back->Decode(&again, nullptr, 0, true) == 0);
      TESK_CHECK(back->Equals(doc));
    }
  }
}

}  // namespace

int FuzzDocumentDecode(const uint8_t *data, size_t size) {
  // Bounds time and memory per input, and makes the narrowing to 32 bits lossless.
  if (size > (1u << 24)) return 0;
  auto length = static_cast<uint32_t>(size);
  Arena arena(TagMisc);
  for (bool partial : {false, true}) {
    Document *doc = Document::New(&arena, true, false);
    // The second round marks the reader as a prefix, where running out of bytes is reported as 999
    // instead of 22.
    ByteReader r(data, length, partial);
    if (doc->Decode(&r, nullptr, 0, true) != 0) continue;
    for (bool explicitTimes : {false, true}) {
      std::vector<uint8_t> bytes = EncodeAll(doc, explicitTimes);
      Document *back = Document::New(&arena, true, false);
      ByteReader again(bytes.data(), static_cast<uint32_t>(bytes.size()));
      TESK_CHECK(back->Decode(&again, nullptr, 0, true) == 0);
      TESK_CHECK(back->Equals(doc));
      // Encoding the second tree must give the same bytes again, which also catches differences
      // that Equals does not look at.
      TESK_CHECK(EncodeAll(back, explicitTimes) == bytes);
    }
  }
  // A lazily decoded root passes the input through unchanged when it
  // carries a row time.
  Document *lazy = Document::New(&arena, true, false);
  ByteReader r(data, length);
  if (lazy->Decode(&r, nullptr, 0, false) == 0) {
    std::vector<uint8_t> out;
    ByteWriter w(Append, &out);
    TESK_CHECK(lazy->Encode(&w, false) == 0);
    // data[0] may be read only when there is input, so the size is tested first.
    if (size > 0 && HeaderHasRowTime(data[0]))
      TESK_CHECK(out.size() == size && std::memcmp(out.data(), data, size) == 0);
    lazy->Materialize();
    bool compressed = false;
    uint64_t full = 0;
    // The announced size comes from the input, so it is capped before a buffer of that size is
    // allocated. The outcome of the decompression is not checked.
    if (PeekDocument(DocBytes{data, length}, &compressed, &full) == 0 &&
        full < (1u << 24)) {
      std::vector<uint8_t> unpacked(full + kDocChunkSize);
      uint32_t n = 0;
      DecompressDocument(DocBytes{data, length}, unpacked.data(), unpacked.size(), &n);
    }
  }
  FuzzPartialDecode(&arena, data, length);
  return 0;
}

int FuzzChunkDescriptor(const uint8_t *data, size_t size) {
  if (size > (1u << 24)) return 0;
  auto length = static_cast<uint32_t>(size);
  ByteReader r(data, length);
  ChunkDescriptor descriptor;
  if (descriptor.Parse(&r) == 0) {
    uint64_t chunk = descriptor.chunkSize();
    uint64_t capacity = (descriptor.UncompressedSize() + chunk - 1) / chunk * chunk;
    // The capacity is the same rounding that DecompressChunked demands. The extra byte keeps the
    // vector from being empty, so that data() points at storage even for a size of 0.
    std::vector<uint8_t> out(capacity + 1);
    // A fresh reader, because Parse has moved the first one past the descriptor.
    ByteReader again(data, length);
    uint32_t n = 0;
    if (DecompressChunked(&again, out.data(), capacity, &n) == 0)
      TESK_CHECK(n == descriptor.UncompressedSize());
  }
  // The input as a body to compress: it must come back unchanged.
  uint32_t type = size > 0 ? data[0] & 3 : 0;
  // Descriptor plus the length rounded up to whole chunks, the room CompressChunked requires. For
  // an empty input that is six bytes.
  std::vector<uint8_t> packed(DescriptorSize(length) + (uint64_t{length} + kDocChunkSize - 1) /
                                                           kDocChunkSize * kDocChunkSize);
  uint32_t packedLength = 0;
  CompressChunked(data, length, type, kDocChunkSize, packed.data(), &packedLength);
  std::vector<uint8_t> back((uint64_t{length} + kDocChunkSize - 1) / kDocChunkSize * kDocChunkSize +
                            1);
  ByteReader in(packed.data(), packedLength);
  uint32_t n = 0;
  TESK_CHECK(DecompressChunked(&in, back.data(), back.size(), &n) == 0);
  // The length test comes first, as memcmp must not be given the null pointer that an empty input
  // may come with.
  TESK_CHECK(n == length && (length == 0 || std::memcmp(back.data(), data, length) == 0));
  return 0;
}

int FuzzJsonReduce(const uint8_t *data, size_t size) {
  // The flag byte and the count byte are both read unconditionally below.
  if (size < 2 || size > (1u << 20)) return 0;
  const uint8_t flags = data[0];
  const uint32_t count = 1u + data[1] % 4u;
  size_t at = 2;
  std::vector<const uint8_t *> buffers;
  std::vector<uint64_t> lengths;
  for (uint32_t i = 0; i < count; ++i) {
    // Lengths are cut to what is left, so any input gives exactly count versions, some perhaps
    // empty. For 00 01 03 00 x y z 05 00 q there are two versions: the first is xyz, the second
    // claims five bytes and gets the one remaining. Since `at` never passes size, size - at cannot
    // wrap.
    size_t n = at + 2 <= size ? size_t(data[at] | data[at + 1] << 8) : 0;
    at = std::min(at + 2, size);
    n = std::min(n, size - at);
    buffers.push_back(data + at);
    lengths.push_back(n);
    at += n;
  }
  static const char *const kPaths[] = {"a", "a.b", "c[1]", "d[].e"};
  // The lengths of the paths above, index by index; the two tables must change together.
  static const uint64_t kLengths[] = {1, 3, 4, 5};
  JsonRCRV2 reducer;
  // Each of the eight flag bits switches one argument, so the fuzzer can reach any combination of
  // these options.
  reducer.Init((flags & 0x20) ? 50 : 0, (flags & 0x40) ? 30 : 0, INT64_MIN,
               (flags & 0x10) ? 4 : 0, kPaths, kLengths, nullptr, (flags & 1) != 0, 10,
               (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0, (flags & 0x80) != 0);
  Arena arena(TagMisc);
  Document *out = ReduceEncodedToDocument(&reducer, &arena, count, buffers.data(),
                                          lengths.data(), nullptr);
  // A single version may come back as it went in, still lazy: its body is
  // only parsed (and refused) now.
  if (out == nullptr || out->Materialize() != 0) return 0;
  // The same versions decoded eagerly reduce to the same row.
  std::vector<Document *> decoded(count);
  bool allDecoded = true;
  // Stops at the first version that does not decode. The comparison below is then skipped, as the
  // lazy reduction may have succeeded without parsing that version.
  for (uint32_t i = 0; i < count && allDecoded; ++i) {
    allDecoded = DecodeDocument(&arena, buffers[i], static_cast<uint32_t>(lengths[i]), true,
                                nullptr, nullptr, 0, &decoded[i]) == 0;
  }
  if (allDecoded) {
    Document *eager = ReduceToDocument(&reducer, &arena, count, decoded.data(), nullptr);
    if (eager != nullptr && eager->Materialize() == 0) TESK_CHECK(eager->Equals(out));
  }
  for (bool explicitTimes : {false, true}) {
    std::vector<uint8_t> bytes;
    ByteWriter w(Append, &bytes);
    if (out->Encode(&w, explicitTimes) != 0) continue;
    Document *back = Document::New(&arena, true, false);
    ByteReader again(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TESK_CHECK(back->Decode(&again, nullptr, 0, true) == 0);
  }
  return 0;
}

}  // namespace tesk
