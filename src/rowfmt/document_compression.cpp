/*
 * Converts an encoded document between its plain and compressed forms, with a readable header in
 * both. Each entry point decodes the header into a scratch document, which leaves the reader at
 * the first body byte. Compressing and decompressing then change the header's compressed bit,
 * encode the header again and put the converted body right behind it. The peek stops after
 * decoding and only reports.
 */
#include "rowfmt/document_compression.h"

#include <cstring>

#include "platform/arena.h"
#include "rowfmt/chunked_compression.h"
#include "rowfmt/document.h"

namespace tesk {

namespace {

constexpr uint32_t kMinCompressible = 32;
constexpr uint64_t kMaxCompressible = 256u << 20;

// Decodes the header of `in` into `doc` (lazily); the reader ends at the body.
int ReadHeader(DocBytes in, Document *doc, ByteReader *r) {
  *r = ByteReader(in.data, in.length);
  DocCodecContext ctx;
  ctx.rootLevel = true;
  return Document::DecodeHeader(doc, r, &ctx);
}

uint32_t WriteHeader(Document *doc, bool explicitTimes, uint8_t *out,
                     uint32_t capacity) {
  DocCodecContext ctx;
  ctx.rowTs = DocTimestamp{doc->RowHeader().time, doc->RowHeader().uniq};
  ctx.explicitTimes = explicitTimes;
  ctx.rootLevel = true;
  BufWriter buffer{out, capacity, 0};
  ByteWriter w(BufWriterOutput, &buffer);
  doc->RowHeader().Encode(&w);
  doc->Times().Size(ctx);
  doc->Times().Encode(&w, ctx);
  return w.getWriterOffset();
}

// Largest row header (11 bytes) and root time descriptor (3 + 3 x 10).
constexpr uint32_t kMaxHeaderSize = 11 + 33;

}  // namespace

// Six fixed bytes, two more per chunk, and room for whole chunks even when the last is partial:
// 10000 bytes make 2 chunks, so 6 + 4 + 16384 = 16394.
uint64_t MaxCompressedSize(uint64_t n) {
  uint64_t chunks = (n + kDocChunkSize - 1) / kDocChunkSize;
  return 6 + 2 * chunks + chunks * kDocChunkSize;
}

int CompressDocument(DocBytes *out, DocBytes in, bool explicitTimes,
                     uint32_t type, Arena *arena) {
  *out = in;
  if (type == kNoDocCompression || in.length < kMinCompressible ||
      in.length > kMaxCompressible)
    return 0;
  // The size test comes first, so a short input with an unknown type is still handed back
  // unchanged with 0.
  if (!IsValidCompressionType(type)) return kDocMalformed;
  // The decoded document dies with this call; the result is taken from the caller's arena and
  // outlives it.
  Arena scratch(TagMisc);
  Document doc(&scratch, true, false);
  ByteReader r;
  int err = ReadHeader(in, &doc, &r);
  if (err != 0 || doc.RowHeader().compressed) return err;
  uint32_t bodyLength = r.Remaining();
  uint64_t capacity = kMaxHeaderSize + MaxCompressedSize(bodyLength);
  auto *buffer = static_cast<uint8_t *>(arena->AllocateUnaligned(capacity));
  doc.RowHeader().compressed = true;
  // The body follows at the real header size, so the 44 bytes reserved leave no gap.
  uint32_t header = WriteHeader(&doc, explicitTimes, buffer, kMaxHeaderSize);
  uint32_t compressed = 0;
  CompressChunked(r.current(), bodyLength, type, kDocChunkSize, buffer + header,
                  &compressed);
  *out = DocBytes{buffer, header + compressed};
  return 0;
}

int DecompressDocument(DocBytes in, uint8_t *out, uint64_t capacity,
                       uint32_t *length) {
  Arena scratch(TagMisc);
  Document doc(&scratch, true, false);
  ByteReader r;
  int err = ReadHeader(in, &doc, &r);
  if (err != 0) return err;
  if (!doc.RowHeader().compressed) {
    if (capacity < in.length) return kDocMalformed;
    std::memcpy(out, in.data, in.length);
    *length = in.length;
    return 0;
  }
  doc.RowHeader().compressed = false;
  // The header is encoded aside because its size is known only afterwards and `out` may be smaller
  // than it.
  uint8_t headerBytes[kMaxHeaderSize];
  uint32_t header = WriteHeader(&doc, true, headerBytes, kMaxHeaderSize);
  if (capacity < header) return kDocMalformed;
  std::memcpy(out, headerBytes, header);
  uint32_t body = 0;
  // The check above keeps capacity - header from wrapping. On an error `out` already holds the
  // header, while `length` is not set.
  err = DecompressChunked(&r, out + header, capacity - header, &body);
  if (err != 0) return err;
  *length = header + body;
  return 0;
}

int PeekDocument(DocBytes in, bool *compressed, uint64_t *length) {
  Arena scratch(TagMisc);
  Document doc(&scratch, true, false);
  ByteReader r;
  int err = ReadHeader(in, &doc, &r);
  if (err != 0) return err;
  *compressed = doc.RowHeader().compressed;
  *length = *compressed ? r.position() + uint64_t{doc.UncompressedSize()} : in.length;
  return 0;
}

}  // namespace tesk
