// The binary form of a whole document: row timestamp header, root time
// descriptor, then the body (node entries and a 0 byte), the body possibly
// compressed in chunks.
#include <cstdio>
#include <cstring>

#include "platform/arena.h"
#include "platform/check.h"
#include "rowfmt/chunked_compression.h"
#include "rowfmt/document.h"
#include "rowfmt/text_dump.h"
#include "rowfmt/row_index.h"

namespace tesk {

namespace {

// Largest body a compressed document may announce.
constexpr uint64_t kMaxUncompressedBody = 256u << 20;

// Runs the sets in index order; a null set or a null hook within one is skipped.
void CallDocumentCallbacks(DocCodecContext *ctx, Document *doc, bool start) {
  for (int i = 0; i < ctx->callbackCount; ++i) {
    const DocParseCallbacks *set = ctx->callbacks[i];
    if (set == nullptr) continue;
    auto fn = start ? set->documentStart : set->documentEnd;
    if (fn) fn(set->user, doc);
  }
}

// Compares by pointer, so exclusions must be entries of the tree being encoded. The search starts
// at the last hit and wraps: with 3 exclusions and hint 1 it probes 1, 2, 0, which is quick when
// exclusions are listed in child order.
bool Excluded(DocCodecContext *ctx, const DocKeyValue *kv) {
  uint32_t n = ctx->exclusionCount;
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t i = (ctx->exclusionHint + k) % n;
    if (ctx->exclusions[i] == kv) {
      ctx->exclusionHint = i;
      return true;
    }
  }
  return false;
}

}  // namespace

// Leaves the reader at the first byte of the body. The row header comes first because the root's
// times are decoded with the row timestamp as their parent.
int Document::DecodeHeader(Document *doc, ByteReader *r, DocCodecContext *ctx) {
  int err = doc->rowHeader_.Decode(r, ctx);
  if (err != 0) return err;
  ctx->parentTs = &ctx->rowTs;
  if ((err = doc->times_.Decode(r, *ctx)) != 0) return err;
  doc->sorted_ = true;
  ctx->rootLevel = false;
  doc->uncompressedSize_ = 0;
  if (doc->rowHeader_.compressed) {
    // Peeks at the chunk descriptor through a copy, since DecompressChunked later has to read it
    // again from the same place.
    ByteReader copy = *r;
    ChunkDescriptor descriptor;
    if ((err = descriptor.Parse(&copy)) != 0) return err;
    // Tested before the narrowing to 32 bits and before DecodeChildren allocates a buffer of this
    // size.
    if (descriptor.UncompressedSize() > kMaxUncompressedBody) return kDocMalformed;
    doc->uncompressedSize_ = static_cast<uint32_t>(descriptor.UncompressedSize());
  }
  return 0;
}

int Document::Decode(ByteReader *r, const DocParseCallbacks *const *sets, int count,
                     bool parseNow) {
  // The context holds the callback sets in a fixed array, so the count is bounded before the copy.
  if (count < 0 || count > kMaxCallbackSets) return kDocMalformed;
  DocCodecContext ctx;
  ctx.rowTs = DocTimestamp{rowHeader_.time, rowHeader_.uniq};
  ctx.rootLevel = true;
  ctx.parseNow = parseNow;
  for (int i = 0; i < count; ++i) ctx.callbacks[i] = sets[i];
  ctx.callbackCount = count;
  return DecodeNested(r, &ctx);
}

// A nested document is just its children. A root reads its header first and then either parses the
// body or, when parseNow is false, records where it is and fires no callbacks.
int Document::DecodeNested(ByteReader *r, DocCodecContext *ctx) {
  if (!root_) return DecodeChildren(r, ctx);
  uint32_t start = r->position();
  int err = DecodeHeader(this, r, ctx);
  if (err != 0) return err;
  if (!ctx->parseNow) {
    // The bytes are not copied, so the reader's buffer must stay alive while this document is
    // lazy. Everything up to the reader's end is taken as this document: with 100 bytes left and a
    // 12-byte header, keptLength_ is 100 and the body is the last 88.
    keptBuffer_ = r->data() + start;
    keptLength_ = r->end() - start;
    headerLength_ = r->position() - start;
    children_ = nullptr;
    count_ = capacity_ = 0;
    materialized_ = false;
    // The caller sees the input as consumed, just as after a full parse.
    r->Skip(r->Remaining());
    return 0;
  }
  CallDocumentCallbacks(ctx, this, true);
  err = DecodeChildren(r, ctx);
  // The end callback runs even when the body failed to decode, so each start is paired with an
  // end.
  CallDocumentCallbacks(ctx, this, false);
  return err;
}

int Document::DecodeChildren(ByteReader *r, DocCodecContext *ctx) {
  // Cleared so that the test at the end reflects markers met in this body alone.
  if (root_) ctx->deleteMarkerSeen = false;
  ByteReader body = *r;
  bool compressed = root_ && rowHeader_.compressed;
  if (compressed) {
    // One chunk of slack beyond the announced size; the sum is done in 64 bits so it cannot wrap.
    uint64_t capacity = uint64_t{uncompressedSize_} + kDocChunkSize;
    auto *out = static_cast<uint8_t *>(arena_->AllocateUnaligned(capacity));
    uint32_t length = 0;
    int err = out == nullptr ? kDocMalformed : DecompressChunked(r, out, capacity, &length);
    if (err != 0) {
      std::printf("decompression of doc failed %d", err);
      return err;
    }
    body = ByteReader(out, length, false);
  }
  // A 0 byte where an entry's type byte would be marks the end of the children.
  while (!body.AtEnd() && *body.current() != 0) {
    DocKeyValue *kv = DocKeyValue::New(arena_, array_);
    // Saved now because DecodeEntry moves the cursor, and the error message needs it.
    uint8_t typeByte = *body.current();
    int err = kv->DecodeEntry(&body, ctx);
    // Added before the error is examined, so an entry that was cut short is still reachable when
    // decoding a partial key.
    AddChild(kv, false);
    if (err != 0) {
      // With a partial key, running out of input is expected: no message is printed, and what was
      // read counts as sorted. The error is still returned.
      if (ctx->partialKey)
        sorted_ = true;
      else
        std::printf("Failed to parse the child type %d\n", typeByte);
      return err;
    }
    if (body.AtEnd()) {
      if (ctx->partialKey)
        sorted_ = true;
      else
        std::printf("Failed to parse the doc as peek failed\n");
      return body.ShortError();
    }
  }
  // AddChild cleared the flag for each entry. EncodeInto writes maps in sorted order, so the
  // decoded order is taken as sorted and name lookups can use binary search.
  sorted_ = true;
  if (body.AtEnd()) {
    std::printf("Failed to parse the doc as read failed\n");
    return body.ShortError();
  }
  body.Skip(1);
  // Parsing ran on a local reader. For a plain body the caller's reader is moved past the
  // terminator; for a compressed one the local reader covers the decompressed output, so its
  // position means nothing to the caller.
  if (!compressed) *r = body;
  if (root_ && ctx->deleteMarkerSeen && !rowHeader_.hasDeletes)
    rowHeader_.hasDeletes = true;
  return 0;
}

// Parses the kept body of a lazy root; a no-op when already done. The header was decoded earlier,
// so it is skipped, and the row timestamp is rebuilt from rowHeader_ for the entries that depend
// on it.
int Document::Materialize() {
  if (materialized_) return 0;
  DocCodecContext ctx;
  ctx.rowTs = DocTimestamp{rowHeader_.time, rowHeader_.uniq};
  ctx.parentTs = &ctx.rowTs;
  ByteReader r(keptBuffer_, keptLength_);
  r.Skip(headerLength_);
  materialized_ = true;
  children_ = nullptr;
  count_ = capacity_ = 0;
  int err = DecodeChildren(&r, &ctx);
  if (err != 0) {  // stay lazy: the kept buffer is still the whole truth
    materialized_ = false;
    children_ = nullptr;
    count_ = capacity_ = 0;
  }
  return err;
}

// Returns the encoded size including the terminator and caches it in each document. Exclusions are
// not taken into account.
uint32_t Document::ComputeSize(DocCodecContext *ctx) {
  if (root_ && !materialized_) {
    // Mirrors the pass-through in EncodeInto: a kept header with a row time is reused whole.
    // Otherwise the header is replaced, so 100 kept bytes with a 12-byte header and new header
    // parts of 20 bytes give 108.
    if (keptLength_ > 0 && HeaderHasRowTime(keptBuffer_[0])) return keptLength_;
    ctx->parentTs = &ctx->rowTs;
    return keptLength_ - headerLength_ + rowHeader_.Size(*ctx) + times_.Size(*ctx);
  }
  if (sizeCached_ && ctx->sizesValid) {
    // Sizes differ between explicit and implicit times. If the cached one is for the other mode,
    // sizesValid is cleared so that nested documents recompute as well.
    if (sizedExplicit_ == ctx->explicitTimes) return encodedSize_;
    ctx->sizesValid = false;
  }
  uint32_t size = 0;
  if (root_) {
    rowHeader_.reserved = 0;
    ctx->parentTs = &ctx->rowTs;
    size += rowHeader_.Size(*ctx) + times_.Size(*ctx);
    ctx->rootLevel = false;
  }
  uint32_t savedLength = ctx->arrayLength;
  // The context is shared by the whole walk, so the enclosing array's length is saved and put back
  // after the children. The length counts empty slots.
  if (array_) ctx->arrayLength = count_;
  for (uint32_t i = 0; i < count_; ++i)
    if (children_[i]) size += children_[i]->EncodedSize(ctx);
  ctx->arrayLength = savedLength;
  size += 1;
  encodedSize_ = size;
  sizeCached_ = true;
  sizedExplicit_ = ctx->explicitTimes;
  // Markers become known only after walking the children, which is why EncodeInto computes the
  // size before it writes the header.
  if (root_ && ctx->deleteMarkerSeen && !rowHeader_.hasDeletes)
    rowHeader_.hasDeletes = true;
  return size;
}

uint32_t Document::GetEncodedSize(bool explicitTimes) {
  DocCodecContext ctx;
  ctx.rowTs = DocTimestamp{rowHeader_.time, rowHeader_.uniq};
  ctx.explicitTimes = explicitTimes;
  ctx.rootLevel = true;
  return ComputeSize(&ctx);
}

int Document::Encode(ByteWriter *w, bool explicitTimes, RowIndexBuilder *builder) {
  // The index needs an entry for each member, so a lazy body must be parsed first. Without a
  // builder it can be copied through as bytes.
  if (builder && root_ && !materialized_) {
    int err = Materialize();
    if (err != 0) return err;
  }
  DocCodecContext ctx;
  ctx.rowIndexBuilder = builder;
  ctx.rowTs = DocTimestamp{rowHeader_.time, rowHeader_.uniq};
  ctx.explicitTimes = explicitTimes;
  ctx.rootLevel = true;
  return EncodeInto(w, &ctx);
}

// Exclusions are pointers to child entries, so the document has to be materialized before they can
// be collected.
int Document::EncodeExcluding(ByteWriter *w, DocKeyValue *const *exclusions,
                              uint32_t count) {
  DocCodecContext ctx;
  ctx.rowTs = DocTimestamp{rowHeader_.time, rowHeader_.uniq};
  ctx.rootLevel = true;
  ctx.exclusions = exclusions;
  ctx.exclusionCount = count;
  return EncodeInto(w, &ctx);
}

// Writes a materialized root in two passes: sizes first, then bytes, so that entries can rely on
// cached sizes. A nested document uses the sizes and context its root has set up.
int Document::EncodeInto(ByteWriter *w, DocCodecContext *ctx) {
  uint32_t start = w->getWriterOffset();
  if (root_ && !materialized_) {
    // Passed through unparsed. A body kept compressed keeps its header's
    // compressed bit.
    if (keptLength_ > 0 && HeaderHasRowTime(keptBuffer_[0])) {
      w->Write(keptBuffer_, keptLength_);
      return 0;
    }
    ctx->parentTs = &ctx->rowTs;
    rowHeader_.Encode(w);
    times_.Encode(w, *ctx);
    w->Write(keptBuffer_ + headerLength_, keptLength_ - headerLength_);
    return 0;
  }
  if (root_) {
    // Forces a fresh computation, then declares the caches good for the writing pass. ComputeSize
    // also clears rootLevel, so it must be set again before the header is written.
    ctx->sizesValid = false;
    ComputeSize(ctx);
    ctx->sizesValid = true;
    ctx->rootLevel = true;
    ctx->parentTs = &ctx->rowTs;
  }
  // The decoder treats the children of a map as sorted without checking, so an unsorted map must
  // not reach the output.
  if (!array_ && !sorted_) SortChildren();
  sorted_ = true;
  if (root_) {
    // The body is written plain here, so the compressed bit is cleared, on a copy to leave the
    // document's own header as it was.
    RowTimestampHeader header = rowHeader_;
    header.compressed = false;
    header.Encode(w);
    times_.Encode(w, *ctx);
    ctx->rootLevel = false;
    if (RowIndexBuilder *b = ctx->rowIndexBuilder) {
      fs::RowIndexHeader &h = b->header();
      h.mutable_baserowtime()->set_num1(rowHeader_.time);
      h.mutable_baserowtime()->set_num2(rowHeader_.uniq);
      fs::RowIndexNodeInfo *info = h.mutable_rootinfo();
      const DocTimestamp *times[] = {&times_.CreateTime(), &times_.UpdateTime(),
                                     &times_.DeleteTime()};
      fs::RowTime *fields[] = {info->mutable_createtime(), info->mutable_updatetime(),
                           info->mutable_deletetime()};
      // The two arrays run in parallel: create, update, delete.
      for (int i = 0; i < 3; ++i) {
        fields[i]->set_num1(times[i]->time);
        fields[i]->set_num2(times[i]->uniq);
      }
      info->set_hasdeletes(rowHeader_.hasDeletes);
    }
  }
  uint32_t savedLength = ctx->arrayLength;
  bool savedInside = ctx->insideArray;
  if (array_) {
    ctx->arrayLength = count_;
    ctx->insideArray = true;
  }
  int err = 0;
  for (uint32_t i = 0; i < count_ && err == 0; ++i) {
    DocKeyValue *kv = children_[i];
    if (kv == nullptr || (ctx->exclusionCount > 0 && Excluded(ctx, kv))) continue;
    // Elements of an array get no index entries of their own.
    RowIndexBuilder *builder = array_ ? nullptr : ctx->rowIndexBuilder;
    // The offset is taken before the entry is written, so it marks the entry's first byte. The
    // node stays open during EncodeEntry and is popped afterwards.
    if (builder) builder->AddEntry(kv, nullptr, w->getWriterOffset(), *ctx);
    err = kv->EncodeEntry(w, ctx);
    if (builder) builder->PopNode();
  }
  ctx->arrayLength = savedLength;
  ctx->insideArray = savedInside;
  w->WriteByte(0);
  // Catches a size pass that disagrees with the writing pass. Skipped with exclusions, since the
  // computed size still includes the entries left out.
  if (root_ && err == 0 && ctx->exclusionCount == 0)
    TESK_CHECK_TEXT(encodedSize_ == w->getWriterOffset() - start,
                    "!isRoot_ || (size_ == b->getWriterOffset())");
  return err;
}


// Appends text to a caller's buffer and advances *offset. It does nothing with under 512 bytes
// free: at offset 3600 of 4000 only 400 remain. Testing *offset >= size first keeps the unsigned
// subtraction from wrapping.
void Document::Dump(char *buffer, uint32_t size, uint32_t *offset, bool verbose) const {
  if (*offset >= size || size - *offset < 512) return;
  auto x = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  if (root_ && verbose)
    DumpAppend(buffer, size, offset,
           "hasDeletes %u, rowts:%llx.%llx, ct:%llx.%llx, ut:%llx.%llx: dt:%llx.%llx, ",
           rowHeader_.hasDeletes ? 1u : 0u, x(rowHeader_.time), x(rowHeader_.uniq),
           x(times_.CreateTime().time), x(times_.CreateTime().uniq),
           x(times_.UpdateTime().time), x(times_.UpdateTime().uniq),
           x(times_.DeleteTime().time), x(times_.DeleteTime().uniq));
  if (root_ && !materialized_) {
    DumpAppend(buffer, size, offset, "not fully encoded, bufLen %u, bufOffset %u\n",
           keptLength_, headerLength_);
    return;
  }
  DumpAppend(buffer, size, offset, "numchild %u : ", count_);
  DumpAppend(buffer, size, offset, " { ");
  for (uint32_t i = 0; i < count_; ++i) {
    if (children_[i] == nullptr) continue;
    // Ends the list early when space runs low, leaving room for the closing brace, so a long dump
    // can show fewer children than numchild says.
    if (size - *offset < 128) break;
    DumpAppend(buffer, size, offset, "\n");
    children_[i]->DumpEntry(buffer, size, offset, verbose);
    if (i + 1 < count_) DumpAppend(buffer, size, offset, ", ");
  }
  DumpAppend(buffer, size, offset, " }");
  if (root_) DumpAppend(buffer, size, offset, "\n");
}

}  // namespace tesk
