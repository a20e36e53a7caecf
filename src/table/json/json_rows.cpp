// The split of a JSON record into per-family buffers and its reassembly.
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "platform/arena.h"
#include "platform/error_numbers.h"
#include "rowfmt/document_compression.h"
#include "rowfmt/document_split.h"
#include "rowfmt/id_string_map.h"
#include "table/json/json_record.h"
#include "table/json/json_table_layout.h"

namespace tesk {

namespace {

// Orders by time, with `uniq` breaking ties. Equal stamps are not newer: {5, 2} is newer than {5,
// 1} but not than another {5, 2}.
bool Newer(const DocTimestamp &a, const DocTimestamp &b) {
  return a.time != b.time ? a.time > b.time : a.uniq > b.uniq;
}

// Deleted after its creation: the delete time is the update time and that
// is newer than the create time.
bool IsDeleted(const TimeDescriptor &t) {
  // Created at 5, then updated and deleted at 9 counts as deleted. With all three at 5 it does
  // not, as the update is no newer than the creation.
  return t.DeleteTime() == t.UpdateTime() && Newer(t.UpdateTime(), t.CreateTime());
}

// Gives the index of the child the segment names, or a negative number. Inside an array the
// segment must parse as a position, so a field name used there is a miss and not an error.
int LocateSegment(const Document *doc, const PathSegment &seg) {
  if (doc->IsArray()) {
    uint32_t position = 0;
    if (!ParsePosition(seg.data, seg.length, &position)) return -1;
    return doc->FindChildByIndex(position);
  }
  return doc->FindChildByName(seg.data, seg.length);
}

// Both references are given back whatever happens.
struct LayoutRefs {
  JsonTableLayout *table;
  IdHashTable *paths = nullptr;
  const SortedFamilyIds *sorted = nullptr;
  ~LayoutRefs() {
    if (paths != nullptr) table->ReleaseIdToJsonPathMap(paths);
    if (sorted != nullptr) table->ReleaseSortedFamilyIds(sorted);
  }
};

}  // namespace

// Splits the document along the family paths, compresses the pieces whose family has a compression
// type and lists them. `*list` and `*count` are written only at the end, so an error leaves them
// as they were. Record and document must not be null here; callers check that first.
int EncodeRecordFamilies(Arena *arena, JsonTableLayout *table, JsonRecord *record,
                         FamilyBuffer **list, int *count) {
  LayoutRefs refs{table};
  int err = table->GetIdToJsonPathMap(&refs.paths);
  if (err != 0 || refs.paths == nullptr) {
    std::printf("ERROR: Failed to get CF map, err %d\n", err);
    // A null map without an error, and kNoEntry, both turn into kInvalid, so a missing map can
    // neither pass for success nor be mistaken for a missing entry.
    return err != 0 && err != kNoEntry ? err : kInvalid;
  }
  err = table->GetSortedFamilyIds(&refs.sorted);
  if (err != 0 || refs.sorted == nullptr) {
    std::printf("ERROR: Failed to get sorted CFid vector, err %d\n", err);
    return err != 0 && err != kNoEntry ? err : kInvalid;
  }
  // A schema whose three views disagree cannot be split without losing
  // the subtrees of the families left over.
  int n = table->GetColumnFamilyCount();
  if (n != static_cast<int>(refs.paths->entryCount) ||
      n != static_cast<int>(refs.sorted->ids.size()) ||
      refs.sorted->compressionTypes.size() != refs.sorted->ids.size()) {
    std::printf("ERROR: Family maps disagree: %d families, %u paths, %zu ids\n", n,
                refs.paths->entryCount, refs.sorted->ids.size());
    return kInvalid;
  }
  std::map<uint32_t, std::string> familyPaths;
  // Flattens the hash chains into an ordered map. If an id turns up twice the first node wins, and
  // a node without a value gets the empty path.
  for (IdHashNode *head : refs.paths->heads)
    for (IdHashNode *node = head; node != nullptr; node = node->next)
      if (familyPaths.count(static_cast<uint32_t>(node->id)) == 0)
        familyPaths[static_cast<uint32_t>(node->id)] = node->value ? *node->value : std::string();
  std::vector<FamilyDocument> families;
  err = SplitDocumentByFamilies(arena, record->document, familyPaths, refs.sorted->ids,
                                refs.sorted->compressionTypes, &families);
  if (err != 0) return err;
  auto *slots = static_cast<FamilyBuffer *>(arena->Allocate(sizeof(FamilyBuffer) * (n + 1)));
  if (slots == nullptr) return kNoMemory;
  int filled = 0;
  for (const FamilyDocument &f : families) {
    // A family without encoded data takes no slot, which keeps the filled ones together at the
    // front: with three families and nothing for the second, slots 0 and 1 are filled and slot 2
    // is blanked below.
    if (f.encoded.data == nullptr) continue;
    DocBytes bytes = f.encoded;
    if (f.compressionType != kNoDocCompression) {
      err = CompressDocument(&bytes, f.encoded, false, f.compressionType, arena);
      if (err != 0) return err;
    }
    slots[filled++] = FamilyBuffer{static_cast<int32_t>(f.familyId), bytes.data, bytes.length};
  }
  for (int i = filled; i < n; ++i) slots[i] = FamilyBuffer{};
  *list = slots;
  *count = filled;
  return 0;
}

int EncodeJsonRecordToRowCols(Arena *arena, JsonTableLayout *table, JsonRecord *record,
                              FamilyBuffer **list, int *count) {
  if (record == nullptr || record->document == nullptr) {
    std::printf("ERROR: Caller needs to provide a valid json record to encode.\n");
    return kInvalid;
  }
  // A list that is already set is refused, because the call would overwrite the caller's pointer
  // to it.
  if (*list != nullptr) {
    std::printf(
        "ERROR: Caller needs to provide a null list for return rowcol encoded buffers.\n");
    return kInvalid;
  }
  return EncodeRecordFamilies(arena, table, record, list, count);
}

DocKeyValue *FindChildForNextSegment(Document *doc, FieldPathIterator *it, bool *last) {
  PathSegment seg;
  // When no segment is left `*last` is not written, so callers set it beforehand. The iterator
  // moves on even if the segment then matches no child.
  if (doc == nullptr || it->Next(&seg) != 0) return nullptr;
  *last = seg.kind == kPathEnd;
  int i = LocateSegment(doc, seg);
  return i < 0 ? nullptr : doc->GetChild(static_cast<uint32_t>(i));
}

// Each call consumes one segment and recurses with the same iterator, so the depth is bounded by
// the path's length. In an empty document the segments a, b, c make containers for a and b and
// place the entry at c. A placed child takes its name from the segment; the entry's own key is not
// used.
int InsertAtPath(Arena *arena, bool deleteMarker, Document *doc, FieldPathIterator *it,
                 DocKeyValue *entry) {
  if (doc == nullptr || it == nullptr || entry == nullptr) return kInvalid;
  PathSegment seg;
  if (it->Next(&seg) != 0) return kInvalid;
  int i = LocateSegment(doc, seg);
  DocKeyValue *existing = i < 0 ? nullptr : doc->GetChild(static_cast<uint32_t>(i));
  // A child already marked deleted, at the path's end or on the way to it, wins over the entry:
  // nothing is inserted and the result is still 0.
  if (existing != nullptr && IsDeleted(existing->times)) return 0;
  if (seg.kind == kPathEnd) {
    // Two maps can meet here when families nest. If one family has already put b below a, and
    // another brings the map {c} for a itself, replacing a would lose b; joining them gives {b,
    // c}.
    Document *into = existing && existing->value && existing->value->GetType() == TYPE_MAP
                         ? existing->value->GetDocument()
                         : nullptr;
    Document *from = entry->value && entry->value->GetType() == TYPE_MAP
                         ? entry->value->GetDocument()
                         : nullptr;
    if (into != nullptr && from != nullptr) {
      // The entry's fields join the existing map; a field of the same name
      // there gives way, so no name appears twice.
      for (uint32_t c = 0; c < from->ChildCount(); ++c) {
        DocKeyValue *child = from->GetChild(c);
        if (child == nullptr) continue;
        int same = into->FindChildByName(reinterpret_cast<const char *>(child->key),
                                         child->keyLength);
        if (same >= 0) into->TakeChild(static_cast<uint32_t>(same));
        into->AddChild(child, true);
      }
      return 0;
    }
    if (existing != nullptr) doc->TakeChild(static_cast<uint32_t>(i));
    DocKeyValue *placed = doc->NewChildFor(seg);
    if (placed == nullptr) return kInvalid;
    // The value is shared with the entry, not cloned, so both must live in memory that lasts as
    // long as the document.
    placed->value = entry->value;
    placed->times = entry->times;
    doc->AddChild(placed, !doc->IsArray());
    return 0;
  }
  if (existing != nullptr && existing->value != nullptr && existing->value->IsContainer() &&
      existing->value->GetDocument() != nullptr)
    return InsertAtPath(arena, deleteMarker, existing->value->GetDocument(), it, entry);
  // A NULL or scalar child gives way to the container, so that the name is
  // not there twice.
  if (existing != nullptr) doc->TakeChild(static_cast<uint32_t>(i));
  // The container will hold the path's next segment, so the kind of the current one decides its
  // type: an array for kPathBracket, a map otherwise.
  Document *container = Document::New(arena, false, seg.kind == kPathBracket);
  DocValue *value = DocValue::NewInArena(arena);
  if (container->IsArray())
    value->SetArray(container);
  else
    value->SetMap(container);
  DocKeyValue *kv = doc->NewChildFor(seg);
  if (kv == nullptr) return kInvalid;
  kv->value = value;
  const TimeDescriptor &t = doc->Times();
  // The new child and its container take the same times from the enclosing document. For a delete
  // marker these are update and delete, with the create time left at its default; otherwise they
  // are create and update.
  for (TimeDescriptor *target : {&kv->times, &container->Times()}) {
    if (deleteMarker) {
      target->SetUpdateTime(t.UpdateTime());
      target->SetDeleteTime(t.DeleteTime());
    } else {
      target->SetCreateTime(t.CreateTime());
      target->SetUpdateTime(t.UpdateTime());
    }
  }
  doc->AddChild(kv, !container->IsArray());
  return InsertAtPath(arena, deleteMarker, container, it, entry);
}

namespace {

// Goes down the path first and raises times on the way back. With the root updated at 4, child a
// at 5 and b below it at 9, the inner call returns 9, then a and the root are raised to 9. Times
// are never lowered, and a missing child ends the walk with the document's own time.
DocTimestamp Propagate(Document *doc, FieldPathIterator *it) {
  bool last = false;
  DocKeyValue *kv = FindChildForNextSegment(doc, it, &last);
  if (kv != nullptr) {
    DocTimestamp found = kv->times.UpdateTime();
    if (!last && kv->value != nullptr && kv->value->IsContainer() &&
        kv->value->GetDocument() != nullptr) {
      DocTimestamp below = Propagate(kv->value->GetDocument(), it);
      if (Newer(below, found)) {
        found = below;
        kv->times.SetUpdateTime(found);
      }
    }
    if (Newer(found, doc->Times().UpdateTime())) doc->Times().SetUpdateTime(found);
  }
  return doc->Times().UpdateTime();
}

}  // namespace

DocTimestamp PropagateUpdateTime(Document *doc, const char *path, uint32_t length) {
  FieldPathIterator it(path, length);
  return Propagate(doc, &it);
}

// Decodes each buffer as a document of its own and grafts its value into the root at the family's
// path; the family with the empty path is decoded straight into the root. The record gets its
// document in the last step, so a failure leaves it null. A count of 0 yields an empty root.
int DecodeRowColsToJsonRecord(Arena *arena, IdStringMap *paths, const FamilyBuffer *buffers,
                              int count, JsonRecord *record) {
  if (buffers == nullptr || record == nullptr) {
    std::printf("ERROR: Caller needs to provide a rowcol to decode and non-null empty record.\n");
    return kInvalid;
  }
  if (record->document != nullptr) {
    std::printf("ERROR: Caller should provide a record without a document set.");
    return kInvalid;
  }
  for (int j = 0; j < count; ++j) {
    if (buffers[j].data == nullptr || buffers[j].length == 0) {
      std::printf("ERROR: Caller needs to provide a valid rowcol (%p/%d) to decode @ idx %d.\n",
                  static_cast<const void *>(buffers[j].data), static_cast<int>(buffers[j].length),
                  j);
      return kInvalid;
    }
  }
  Document *root = Document::New(arena, true, false);
  std::vector<const std::string *> familyPaths(count, nullptr);
  for (int j = 0; j < count; ++j) {
    const std::string *path = paths->Lookup(buffers[j].familyId);
    if (path == nullptr) {
      std::printf("cf %d has unknown id=%d.\n", j, buffers[j].familyId);
      return kInvalid;
    }
    familyPaths[j] = path;
    Document *doc = path->empty() ? root : Document::New(arena, true, false);
    ByteReader r(buffers[j].data, buffers[j].length);
    int err = doc->Decode(&r, nullptr, 0, true);
    if (err != 0) {
      std::printf("cf %d doc parse failed for id=%d with %d.\n", j, buffers[j].familyId, err);
      return err;
    }
    if (path->empty()) continue;
    TimeDescriptor times = doc->Times();
    const RowTimestampHeader &header = doc->RowHeader();
    if (header.time > 1) {
      DocTimestamp rowStamp{header.time, header.uniq};
      // The row's stamp replaces placeholders only: with a row time of 50, a placeholder create
      // time becomes 50, while a real update time of 70 stays.
      if (times.CreateTime().IsPlaceholder()) times.SetCreateTime(rowStamp);
      if (times.UpdateTime().IsPlaceholder()) times.SetUpdateTime(rowStamp);
      if (times.DeleteTime().IsPlaceholder()) times.SetDeleteTime(rowStamp);
    }
    // The family's value sits under the name "v" in its document; InsertAtPath puts it under the
    // path's last name instead. Without that child there is no value to graft, so a NULL entry
    // carrying the update and delete times takes its place and records the deletion at the path.
    int v = doc->FindChildByName("v", 1);
    DocKeyValue *entry = nullptr;
    if (v < 0) {
      entry = DocKeyValue::New(arena, false);
      DocValue *null = DocValue::NewInArena(arena);
      null->SetNull();
      entry->value = null;
      entry->times.SetUpdateTime(times.UpdateTime());
      entry->times.SetDeleteTime(times.DeleteTime());
    } else {
      entry = doc->GetChild(static_cast<uint32_t>(v));
      entry->times.SetCreateTime(times.CreateTime());
      entry->times.SetUpdateTime(times.UpdateTime());
      entry->times.SetDeleteTime(times.DeleteTime());
    }
    FieldPathIterator it(path->data(), static_cast<uint32_t>(path->size()));
    err = InsertAtPath(arena, v < 0, root, &it, entry);
    if (err != 0) return err;
  }
  // A second pass, so that times are gathered from the finished tree and not from one that a later
  // family still changes.
  for (int j = 0; j < count; ++j)
    if (!familyPaths[j]->empty())
      PropagateUpdateTime(root, familyPaths[j]->data(),
                          static_cast<uint32_t>(familyPaths[j]->size()));
  record->document = root;
  return 0;
}

int DecodeJsonRecord(Arena *arena, JsonTableLayout *table, const FamilyBuffer *buffers, int count,
                     JsonRecord *record) {
  IdHashTable *paths = nullptr;
  int err = table->GetIdToJsonPathMap(&paths);
  if (err != 0 || paths == nullptr) {
    std::printf("ERROR: Failed to get CF map, err %d\n", err);
    return err != 0 && err != kNoEntry ? err : kInvalid;
  }
  IdStringMap wrapper(false, paths);
  err = DecodeRowColsToJsonRecord(arena, &wrapper, buffers, count, record);
  // Released whether or not the decode worked, and not before it returns, because the decoder
  // looks up the family paths in this map and keeps pointers to them.
  table->ReleaseIdToJsonPathMap(paths);
  return err;
}

}  // namespace tesk
