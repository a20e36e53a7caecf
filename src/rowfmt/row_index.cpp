/*
 * Collects index entries while a document is encoded and converts a row's root header from encoded
 * bytes to a RowIndexHeader and from there into a Document. AddEntry and PopNode share a stack of
 * the map nodes being written, so each AddEntry needs its PopNode or later keys carry a wrong
 * path.
 */
#include "rowfmt/row_index.h"

#include "platform/arena.h"
#include "platform/check.h"
#include "rowfmt/document.h"

namespace tesk {

uint32_t gRowIndexThreshold = 65536;

namespace {

void SetTime(fs::RowTime *out, const DocTimestamp &t) {
  out->set_num1(t.time);
  out->set_num2(t.uniq);
}

DocTimestamp GetTime(const fs::RowTime &t) {
  return DocTimestamp{t.num1(), t.num2()};
}

void FillNodeInfo(fs::RowIndexNodeInfo *info, const TimeDescriptor &times) {
  SetTime(info->mutable_createtime(), times.CreateTime());
  SetTime(info->mutable_updatetime(), times.UpdateTime());
  SetTime(info->mutable_deletetime(), times.DeleteTime());
}

bool Keyed(const DocKeyValue *kv) {
  return kv->keyLength > 0 && kv->value && kv->value->GetType() != TYPE_ARRAY;
}

}  // namespace

void RowIndexBuilder::AddEntry(DocKeyValue *node, Document *, uint32_t offset,
                               const DocCodecContext &ctx) {
  uint32_t threshold = gRowIndexThreshold;
  // Both comparisons are strict. With the threshold at 65536, offset 65536 adds nothing, 65537 can
  // give the first entry, and the next needs at least 131074. A node that fails the other tests
  // leaves lastOffset_ alone, so the next eligible node gets the entry.
  if (offset > threshold && offset - lastOffset_ > threshold && !ctx.insideArray &&
      Keyed(node)) {
    std::string key;
    // Ancestor keys each end in a zero byte and the node's own key does not: a, b and c give
    // "a\0b\0c".
    for (const DocKeyValue *a : stack_) {
      key.append(reinterpret_cast<const char *>(a->key), a->keyLength);
      key.push_back('\0');
    }
    key.append(reinterpret_cast<const char *>(node->key), node->keyLength);
    keys_.push_back(std::move(key));
    fs::RowIndexEntry entry;
    entry.set_offset(offset);
    // The node's own times come first, then its ancestors' from the outermost inwards, unlike the
    // order in the key.
    FillNodeInfo(entry.add_nodeinfo(), node->times);
    for (const DocKeyValue *a : stack_) FillNodeInfo(entry.add_nodeinfo(), a->times);
    entries_.push_back(std::move(entry));
    lastOffset_ = offset;
  }
  // Pushed even when no entry was made, which keeps the pops balanced.
  stack_.push_back(node);
}

int DocumentHeaderToRowIndexHeader(ByteReader *r, fs::RowIndexHeader *header) {
  TESK_CHECK_TEXT(r != nullptr, "b");
  TESK_CHECK_TEXT(header != nullptr, "rowIdxHeader");
  DocCodecContext ctx;
  RowTimestampHeader row;
  int err = row.Decode(r, &ctx);
  if (err != 0) return err;
  TimeDescriptor times;
  if ((err = times.Decode(r, ctx)) != 0) return err;
  // Nothing is stored before both decodes succeed, so a failure leaves the header untouched.
  SetTime(header->mutable_baserowtime(), DocTimestamp{row.time, row.uniq});
  fs::RowIndexNodeInfo *info = header->mutable_rootinfo();
  info->set_hasdeletes(row.hasDeletes);
  FillNodeInfo(info, times);
  return 0;
}

void RowIndexHeaderToDocument(Document *doc, const fs::RowIndexHeader &header) {
  doc->RowHeader().time = header.baserowtime().num1();
  doc->RowHeader().uniq = header.baserowtime().num2();
  const fs::RowIndexNodeInfo &info = header.rootinfo();
  doc->RowHeader().hasDeletes = info.hasdeletes();
  doc->Times().SetCreateTime(GetTime(info.createtime()));
  doc->Times().SetUpdateTime(GetTime(info.updatetime()));
  doc->Times().SetDeleteTime(GetTime(info.deletetime()));
  doc->SortChildren();
}

}  // namespace tesk
