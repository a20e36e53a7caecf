/*
 * Builds, searches, edits, copies and compares a tree of map and array documents whose nodes come
 * from an arena. Path operations pull segments from a FieldPathIterator and step from a child's
 * value into its nested document, where the segment's kind says whether a map or an array must
 * come next. The typed setters wrap a value and go through Insert, while the typed getters go
 * through FindValue. Removing a child leaves a null slot, so loops over children_ must expect
 * holes. Name lookups choose binary or linear search by sorted_, which AddChild and TakeChild
 * clear and SortChildren sets. A lazily decoded root has no children yet, and the lookups here do
 * not load them, so Materialize has to run first.
 */
#include "rowfmt/document.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/arena.h"
#include "platform/check.h"

namespace tesk {

// rootValue_ points back at this very object, so a Document must stay at the address where it was
// built; copying one byte for byte would leave the copy's root value naming the source.
Document::Document(Arena *arena, bool root, bool isArray)
    : arena_(arena), root_(root), array_(isArray) {
  // Wrapping the document in a DocValue lets RootValue() be hung under a parent entry like any
  // other value, which is how the insert walks attach nested documents.
  rootValue_.SetRaw(isArray ? TYPE_ARRAY : TYPE_MAP, 0);
  rootValue_.payload_.document = this;
}

// Placement new into arena memory: the arena owns the storage, so the result must not be passed to
// delete or used after the arena is gone.
Document *Document::New(Arena *arena, bool root, bool isArray) {
  return new (arena->Allocate(sizeof(Document))) Document(arena, root, isArray);
}

// Appends and returns the slot used. Capacity goes 8, 16, 32 and so on; an outgrown pointer array
// is simply left in the arena, and pointers into children_ held across a call may refer to the old
// array.
uint32_t Document::AddChild(DocKeyValue *kv, bool stampOrder) {
  if (count_ == capacity_) {
    uint32_t capacity = capacity_ == 0 ? 8 : capacity_ * 2;
    auto **grown = static_cast<DocKeyValue **>(
        arena_->Allocate(sizeof(DocKeyValue *) * capacity));
    if (count_ > 0) std::memcpy(grown, children_, sizeof(DocKeyValue *) * count_);
    children_ = grown;
    capacity_ = capacity;
  }
  // The order is the slot number at insertion time, kept in the entry so that it survives a later
  // sort that moves the entry elsewhere.
  if (stampOrder) kv->fieldOrder = count_;
  children_[count_] = kv;
  // The new entry sits at the end whatever its name, so binary search is no longer valid until the
  // next sort.
  sorted_ = false;
  sizeCached_ = false;
  return count_++;
}

// Slots after i do not shift, so indexes found earlier stay usable. The entry itself lives on in
// the arena and can be added elsewhere.
DocKeyValue *Document::TakeChild(uint32_t i) {
  if (i >= count_) return nullptr;
  DocKeyValue *kv = children_[i];
  children_[i] = nullptr;
  sorted_ = false;
  sizeCached_ = false;
  return kv;
}

// Linear, because children are arranged by slot or by name and not by fieldOrder; the first match
// wins.
DocKeyValue *Document::FindChildByFieldOrder(uint32_t order) const {
  for (uint32_t i = 0; i < count_; ++i)
    if (children_[i] && children_[i]->fieldOrder == order) return children_[i];
  return nullptr;
}

namespace {

// Orders names as unsigned bytes, a shorter name before a longer one it prefixes: "ab" and "abc"
// tie over 2 bytes, then 2 < 3 gives -1.
int CompareNames(const uint8_t *a, uint32_t na, const uint8_t *b, uint32_t nb) {
  uint32_t n = std::min(na, nb);
  // An empty name may have a null key pointer (see NewChildFor), so memcmp is skipped for zero
  // bytes.
  int c = n == 0 ? 0 : std::memcmp(a, b, n);
  if (c != 0) return c;
  return na < nb ? -1 : na > nb ? 1 : 0;
}

}  // namespace

// Returns a slot index, valid until the children are sorted. With duplicate names the linear scan
// gives the first, while the binary search gives whichever it lands on.
int Document::FindChildByName(const char *name, uint32_t length) const {
  if (array_) return -1;
  auto *bytes = reinterpret_cast<const uint8_t *>(name);
  if (sorted_) {
    // Signed 64-bit bounds let hi become -1, both for an empty document and when the search runs
    // off the front.
    int64_t lo = 0, hi = static_cast<int64_t>(count_) - 1;
    while (lo <= hi) {
      int64_t mid = (lo + hi) / 2;
      const DocKeyValue *kv = children_[mid];
      // A hole counts as smaller than any name, so the search moves right past it. Looking for "c"
      // among "a", "b", "d": slot 1 is smaller, slot 2 is larger, then lo 2 > hi 1 ends with -1.
      int c = kv == nullptr ? -1 : CompareNames(kv->key, kv->keyLength, bytes, length);
      if (c == 0) return static_cast<int>(mid);
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    return -1;
  }
  for (uint32_t i = 0; i < count_; ++i) {
    const DocKeyValue *kv = children_[i];
    if (kv && kv->keyLength == length &&
        (length == 0 || std::memcmp(kv->key, bytes, length) == 0))
      return static_cast<int>(i);
  }
  return -1;
}

void Document::FindMembers(const std::string_view *names, uint32_t count,
                           DocValue **values) const {
  // One bit of the 64-bit mask `found` stands for each name, so a larger count would shift out of
  // range.
  TESK_CHECK(count <= 64);
  for (uint32_t k = 0; k < count; ++k) values[k] = nullptr;
  if (array_) return;
  // A separate mask is needed because a member that was met may itself have a null value, which
  // values[k] could not tell from a missing one.
  uint64_t found = 0;  // bit k: names[k] was met
  uint32_t left = count;
  for (uint32_t i = 0; i < count_ && left > 0; ++i) {
    const DocKeyValue *kv = children_[i];
    if (kv == nullptr) continue;
    for (uint32_t k = 0; k < count; ++k) {
      // A name already met is skipped, so a later child with the same name does not overwrite the
      // first one's value.
      if ((found >> k & 1) != 0 || kv->keyLength != names[k].size() ||
          (kv->keyLength != 0 && std::memcmp(kv->key, names[k].data(), kv->keyLength) != 0)) {
        continue;
      }
      found |= uint64_t{1} << k;
      values[k] = kv->value;
      --left;
      break;
    }
  }
}

// Maps a logical array position to a slot. The first child present decides how the whole array is
// read, so an array is expected not to mix index types.
int Document::FindChildByIndex(uint32_t position) const {
  if (!array_ || count_ == 0) return -1;
  const DocKeyValue *first = nullptr;
  for (uint32_t i = 0; i < count_ && first == nullptr; ++i) first = children_[i];
  if (first == nullptr) return -1;
  // In an associative array the position is the slot itself, and a hole there counts as not found.
  if (first->index && first->index->indexType == ArrayIndexTypeAssociative)
    return position < count_ && children_[position] ? static_cast<int>(position) : -1;
  // Positional elements carry their own position and may be sparse: with elements for positions 2
  // and 7, asking for 7 returns slot 1 and asking for 1 returns -1.
  for (uint32_t i = 0; i < count_; ++i) {
    const DocKeyValue *kv = children_[i];
    if (kv && kv->index && kv->index->indexType == ArrayIndexTypePositional &&
        kv->index->Position() == position)
      return static_cast<int>(i);
  }
  return -1;
}

// Finds the counterpart of an entry that may come from another tree. A null result with *mismatch
// set means one side is an array and the other a map; with it clear, there is just no counterpart.
DocKeyValue *Document::FindChildLike(const DocKeyValue *kv, bool *mismatch) const {
  *mismatch = kv->isArrayElement != array_;
  if (*mismatch) return nullptr;
  if (!array_) {
    int i = FindChildByName(reinterpret_cast<const char *>(kv->key), kv->keyLength);
    return i < 0 ? nullptr : children_[i];
  }
  const ArrayIndexDescriptor *want = kv->index;
  if (want == nullptr) return nullptr;
  if (want->indexType == ArrayIndexTypePositional) {
    int i = FindChildByIndex(want->Position());
    return i < 0 ? nullptr : children_[i];
  }
  for (uint32_t i = 0; i < count_; ++i) {
    const DocKeyValue *c = children_[i];
    if (c == nullptr || c->index == nullptr) continue;
    const ArrayIndexDescriptor *d = c->index;
    // Associative elements are identified by their descriptor, not by their slot, since the two
    // trees may hold them at different places.
    if (d->indexType != want->indexType || d->ts != want->ts) continue;
    uint32_t n = std::min(d->keyLength, want->keyLength);
    if (n == 0 || std::memcmp(d->key, want->key, n) == 0) return children_[i];
  }
  return nullptr;
}

// Which child a segment names: a name in a map, a decimal position in an
// array; -1 when none.
int Document::LocateChild(const PathSegment &seg) const {
  if (!array_) return FindChildByName(seg.data, seg.length);
  uint32_t position = 0;
  // An empty subscript stands for the first element here, whereas FindValue takes it to mean the
  // whole array.
  if (seg.length == 0 && seg.subscript) return FindChildByIndex(0);
  if (!ParsePosition(seg.data, seg.length, &position)) return -1;
  return FindChildByIndex(position);
}

// Array elements must be written as subscripts and map members must not be; a segment of the wrong
// form finds nothing. For "a.b[2]" the walk needs a map under a, an array under b, then returns
// the element at position 2.
DocValue *Document::FindValue(FieldPathIterator *it) {
  DocKeyValue *kv = nullptr;
  for (Document *doc = this;;) {
    PathSegment seg;
    if (it->Next(&seg) != 0) {
      std::printf("Failed to parse the fieldname.\n");
      return nullptr;
    }
    // An empty subscript yields the array as a whole, so nothing may follow it in the path.
    if (seg.subscript && seg.length == 0) {
      if (seg.kind != kPathEnd) {
        std::printf("Array IN() was used followed by subfield.\n");
        return nullptr;
      }
      return doc->RootValue();
    }
    int i;
    uint32_t position = 0;
    if (!doc->array_)
      i = seg.subscript ? -1 : doc->FindChildByName(seg.data, seg.length);
    else
      i = seg.subscript && ParsePosition(seg.data, seg.length, &position)
              ? doc->FindChildByIndex(position)
              : -1;
    if (i < 0) return nullptr;
    kv = doc->children_[i];
    // The value of an existing entry can be null, so a null result does not prove that the field
    // is absent.
    if (seg.kind == kPathEnd) return kv->value;
    uint32_t want = seg.kind == kPathDot ? TYPE_MAP : TYPE_ARRAY;
    // The type is tested before GetDocument because a scalar has no nested document to step into.
    if (kv->value == nullptr || kv->value->GetType() != want) return nullptr;
    doc = kv->value->GetDocument();
    if (doc == nullptr) return nullptr;
  }
}

DocValue *Document::FindValue(const char *path, uint32_t length) {
  FieldPathIterator it(path, length);
  return FindValue(&it);
}

// Same walk as FindValue but returns the entry, giving access to its times and index. It goes
// through LocateChild, so a position in an array needs no brackets, and a path that does not parse
// fails silently.
DocKeyValue *Document::FindKeyValue(FieldPathIterator *it) {
  for (Document *doc = this;;) {
    PathSegment seg;
    if (it->Next(&seg) != 0) return nullptr;
    int i = doc->LocateChild(seg);
    if (i < 0) return nullptr;
    DocKeyValue *kv = doc->children_[i];
    if (seg.kind == kPathEnd) return kv;
    uint32_t want = seg.kind == kPathDot ? TYPE_MAP : TYPE_ARRAY;
    if (kv->value == nullptr || kv->value->GetType() != want) return nullptr;
    doc = kv->value->GetDocument();
    if (doc == nullptr) return nullptr;
  }
}

DocKeyValue *Document::FindKeyValue(const char *path, uint32_t length) {
  FieldPathIterator it(path, length);
  return FindKeyValue(&it);
}

// A new child keyed by the segment: a copy of the name in a map, a
// positional index in an array. Null when an array segment is no position.
DocKeyValue *Document::NewChildFor(const PathSegment &seg) {
  // The entry is not attached to the document; the caller fills in its value and passes it to
  // AddChild.
  DocKeyValue *kv = DocKeyValue::New(arena_, array_);
  if (array_) {
    uint32_t position = 0;
    // An empty subscript keeps position 0; other text has to parse as a position.
    if (!(seg.length == 0 && seg.subscript) &&
        !ParsePosition(seg.data, seg.length, &position))
      return nullptr;
    kv->index = ArrayIndexDescriptor::NewPositional(arena_, position);
  } else {
    char *name = nullptr;
    if (seg.length > 0) {
      // The segment may point into the caller's path buffer, so the name is copied into the arena
      // to live as long as the entry.
      name = static_cast<char *>(arena_->AllocateUnaligned(seg.length));
      std::memcpy(name, seg.data, seg.length);
    }
    kv->key = reinterpret_cast<const uint8_t *>(name);
    kv->keyLength = seg.length;
  }
  return kv;
}

namespace {

// How a walk stamps the nodes it touches: an insertion stamps create and
// update times, a delete marker only update times (and the leaf's delete).
struct WalkStamps {
  bool deleteMarker;
  // When set, children are looked up by name at every level. FindChildByName never matches in an
  // array, so a marker's array segment leads to a new entry.
  bool namesOnArrays;
};

}  // namespace

static int InsertWalk(Document *doc, FieldPathIterator *it, DocValue *value,
                      bool keepRootDelete, WalkStamps how);

// With keepRootDelete false the root's delete time is stamped along with its create and update
// times.
int Document::Insert(FieldPathIterator *it, DocValue *value, bool keepRootDelete) {
  return InsertWalk(this, it, value, keepRootDelete, WalkStamps{false, false});
}

// Stores a null value with a delete time at the path instead of removing the entry, creating
// missing levels on the way. Delete, by contrast, empties the slot and stamps nothing.
int Document::SetDeleteMarker(const char *path, uint32_t length) {
  DocValue *marker = DocValue::NewInArena(arena_);
  marker->SetNull();
  FieldPathIterator it(path, length);
  return InsertWalk(this, &it, marker, true, WalkStamps{true, true});
}

static void Stamp(TimeDescriptor *t, const WalkStamps &how) {
  if (!how.deleteMarker) t->SetCreateTime(kPlaceholderStamp);
  t->SetUpdateTime(kPlaceholderStamp);
}

// Shared by Insert and SetDeleteMarker. Missing levels are created and existing ones restamped as
// the path is read, and a failure further along does not undo them. On an empty map "a.b[0]"
// creates map a, array b inside it and a positional element 0 holding the value.
static int InsertWalk(Document *doc, FieldPathIterator *it, DocValue *value,
                      bool keepRootDelete, WalkStamps how) {
  for (bool first = true;; first = false) {
    // Root times are stamped once per call, before the first segment is parsed.
    if (first && doc->IsRoot()) {
      if (how.deleteMarker) {
        doc->Times().SetUpdateTime(kPlaceholderStamp);
      } else {
        doc->Times().SetCreateTime(kPlaceholderStamp);
        doc->Times().SetUpdateTime(kPlaceholderStamp);
        if (!keepRootDelete) doc->Times().SetDeleteTime(kPlaceholderStamp);
      }
    }
    PathSegment seg;
    if (it->Next(&seg) != 0) {
      std::printf("Failed to parse the fieldname\n");
      return kDocMalformed;
    }
    int i = how.namesOnArrays ? doc->FindChildByName(seg.data, seg.length)
                              : -1;
    if (!how.namesOnArrays) {
      uint32_t position = 0;
      if (!doc->IsArray())
        i = doc->FindChildByName(seg.data, seg.length);
      else if (ParsePosition(seg.data, seg.length, &position))
        i = doc->FindChildByIndex(position);
    }
    DocKeyValue *kv = i >= 0 ? doc->GetChild(static_cast<uint32_t>(i)) : nullptr;
    if (seg.kind == kPathEnd) {
      // An existing leaf keeps its slot and fieldOrder and just gets a new value, so overwriting
      // does not change the field order.
      bool added = kv == nullptr;
      if (added) kv = doc->NewChildFor(seg);
      if (kv == nullptr) return kDocMalformed;
      Stamp(&kv->times, how);
      if (how.deleteMarker) kv->times.SetDeleteTime(kPlaceholderStamp);
      kv->value = value;
      // Drops the size remembered for the old value.
      kv->cachedSize = 0;
      if (added) doc->AddChild(kv, true);
      return 0;
    }
    bool wantArray = seg.kind == kPathBracket;
    if (kv == nullptr) {
      kv = doc->NewChildFor(seg);
      if (kv == nullptr) return kDocMalformed;
      // Nested documents are created as non-root, since only a root is encoded with a row header
      // and its own time descriptor.
      Document *nested = Document::New(doc->arena(), false, wantArray);
      if (!how.deleteMarker) nested->Times().SetCreateTime(kPlaceholderStamp);
      nested->Times().SetUpdateTime(kPlaceholderStamp);
      kv->value = nested->RootValue();
      Stamp(&kv->times, how);
      doc->AddChild(kv, !wantArray);
      // The nested document is empty, so the remaining segments will find nothing in it and be
      // created in turn.
      doc = nested;
      continue;
    }
    // An existing field must be a document of the kind the path asks for;
    // a scalar is never walked into.
    uint32_t want = wantArray ? TYPE_ARRAY : TYPE_MAP;
    if (kv->value == nullptr || kv->value->GetType() != want ||
        kv->value->GetDocument() == nullptr)
      return kDocMalformed;
    Stamp(&kv->times, how);
    kv->cachedSize = 0;
    doc = kv->value->GetDocument();
  }
}

// Never looks for an existing child: every segment appends a new one. Inserting "a.b" and then
// "a.c" therefore gives two entries named a. The leaf gets a delete stamp besides its create and
// update stamps.
int Document::InsertReplacing(FieldPathIterator *it, DocValue *value) {
  if (root_) {
    times_.SetCreateTime(kPlaceholderStamp);
    times_.SetUpdateTime(kPlaceholderStamp);
  }
  for (Document *doc = this;;) {
    PathSegment seg;
    if (it->Next(&seg) != 0) {
      std::printf("Failed to parse the fieldname\n");
      return kDocMalformed;
    }
    DocKeyValue *kv = doc->NewChildFor(seg);
    if (kv == nullptr) return kDocMalformed;
    kv->times.SetCreateTime(kPlaceholderStamp);
    kv->times.SetUpdateTime(kPlaceholderStamp);
    if (seg.kind == kPathEnd) {
      kv->times.SetDeleteTime(kPlaceholderStamp);
      kv->value = value;
      doc->AddChild(kv, true);
      return 0;
    }
    bool wantArray = seg.kind == kPathBracket;
    Document *nested = Document::New(arena_, false, wantArray);
    nested->times_.SetCreateTime(kPlaceholderStamp);
    nested->times_.SetUpdateTime(kPlaceholderStamp);
    kv->value = nested->RootValue();
    doc->AddChild(kv, !wantArray);
    doc = nested;
  }
}

// Consumes one segment per level and recurses with the same iterator. Deleting something that is
// not there, or that lies under a value of another kind, returns 0; only a path that fails to
// parse gives an error.
int Document::Delete(FieldPathIterator *it) {
  PathSegment seg;
  int err = it->Next(&seg);
  if (err != 0) {
    std::printf("Failed to parse the fieldname in delete\n");
    return err;
  }
  int i = LocateChild(seg);
  if (i < 0) return 0;
  DocKeyValue *kv = children_[i];
  if (seg.kind == kPathEnd) {
    TakeChild(static_cast<uint32_t>(i));
    return 0;
  }
  uint32_t want = seg.kind == kPathDot ? TYPE_MAP : TYPE_ARRAY;
  if (kv->value == nullptr || kv->value->GetType() != want) return 0;
  Document *nested = kv->value->GetDocument();
  if (nested == nullptr) return 0;
  // Cached sizes are dropped at each level on the way down, because removing a descendant changes
  // the size of every ancestor.
  kv->cachedSize = 0;
  sizeCached_ = false;
  return nested->Delete(it);
}

// Builds a new array from the values, with associative indexes 0 to count - 1, and inserts it at
// the path in place of any value there. The value pointers are stored as given.
int Document::SetArrayAt(const char *path, uint32_t length, DocValue **values,
                         uint32_t count, bool keepRootDelete) {
  // A path of one zero byte marks the array as a root document.
  bool root = length == 1 && path[0] == '\0';
  Document *array = New(arena_, root, true);
  for (uint32_t i = 0; i < count; ++i) {
    DocKeyValue *kv = DocKeyValue::New(arena_, true);
    kv->index = ArrayIndexDescriptor::NewAssociative(arena_, i);
    kv->value = values[i];
    kv->times.SetCreateTime(kPlaceholderStamp);
    kv->times.SetUpdateTime(kPlaceholderStamp);
    // A map that becomes an element must lose its root flag, or it would be encoded with a row
    // header in the middle of the array.
    if (values[i] && values[i]->GetType() == TYPE_MAP && values[i]->GetDocument())
      values[i]->GetDocument()->root_ = false;
    array->AddChild(kv, false);
  }
  FieldPathIterator it(path, length);
  return Insert(&it, array->RootValue(), keepRootDelete);
}

int Document::SetValue(const char *path, uint32_t length, DocValue *value) {
  FieldPathIterator it(path, length);
  return Insert(&it, value, false);
}

// Like the typed setters below, allocates a value in this document's arena, gives it its type and
// content, and returns SetValue's result.
int Document::SetMap(const char *path, uint32_t length, Document *doc) {
  DocValue *v = DocValue::NewInArena(arena_);
  v->SetMap(doc);
  return SetValue(path, length, v);
}

int Document::SetString(const char *path, uint32_t length, DocBytes text) {
  DocValue *v = DocValue::NewInArena(arena_);
  v->SetString(arena_, text);
  return SetValue(path, length, v);
}

int Document::SetString(const char *path, uint32_t length,
                        const std::string &text) {
  DocValue *v = DocValue::NewInArena(arena_);
  v->SetString(arena_, text);
  return SetValue(path, length, v);
}

int Document::SetBoolean(const char *path, uint32_t length, bool value) {
  DocValue *v = DocValue::NewInArena(arena_);
  v->SetBoolean(value);
  return SetValue(path, length, v);
}

int Document::SetLong(const char *path, uint32_t length, int64_t value) {
  DocValue *v = DocValue::NewInArena(arena_);
  v->SetLong(value);
  return SetValue(path, length, v);
}

int Document::SetShort(const char *path, uint32_t length, int16_t value) {
  DocValue *v = DocValue::NewInArena(arena_);
  v->SetShort(value);
  return SetValue(path, length, v);
}

int Document::SetByte(const char *path, uint32_t length, int8_t value) {
  DocValue *v = DocValue::NewInArena(arena_);
  v->SetByte(value);
  return SetValue(path, length, v);
}

int Document::SetBinary(const char *path, uint32_t length, const uint8_t *bytes,
                        uint32_t size) {
  DocValue *v = DocValue::NewInArena(arena_);
  v->SetBinary(arena_, bytes, size);
  return SetValue(path, length, v);
}

int Document::SetArray(const char *path, uint32_t length, DocValue **values,
                       uint32_t count) {
  return SetArrayAt(path, length, values, count, false);
}

DocValue *Document::GetValue(const char *path, uint32_t length) {
  return FindValue(path, length);
}

// Returns null both for a missing field and for one of another type; no conversion is tried.
// GetString works the same way.
DocBytes *Document::GetBinary(const char *path, uint32_t length) {
  DocValue *v = FindValue(path, length);
  return v && v->GetType() == TYPE_BINARY ? v->GetBytesRecord() : nullptr;
}

DocBytes *Document::GetString(const char *path, uint32_t length) {
  DocValue *v = FindValue(path, length);
  return v && v->GetType() == TYPE_STRING ? v->GetBytesRecord() : nullptr;
}

// The stored type must be exactly TYPE_LONG, with no widening from smaller integers. On failure
// *out is left untouched, as in the other getters with an out parameter.
int Document::GetLong(const char *path, uint32_t length, int64_t *out) {
  DocValue *v = FindValue(path, length);
  if (v == nullptr || v->GetType() != TYPE_LONG) return kDocMalformed;
  *out = v->GetInteger();
  return 0;
}

int Document::GetByte(const char *path, uint32_t length, int8_t *out) {
  DocValue *v = FindValue(path, length);
  if (v == nullptr || v->GetType() != TYPE_BYTE) return kDocMalformed;
  *out = static_cast<int8_t>(v->GetInteger());
  return 0;
}

int Document::GetBoolean(const char *path, uint32_t length, bool *out) {
  DocValue *v = FindValue(path, length);
  if (v == nullptr || v->GetType() != TYPE_BOOLEAN) return kDocMalformed;
  *out = v->GetBoolean();
  return 0;
}

// Counts slots, including emptied ones: an array of 3 with one element deleted still reports 3.
// CountFields gives the number of live children.
int Document::GetArraySize(const char *path, uint32_t length, uint32_t *out) {
  DocValue *v = FindValue(path, length);
  if (v == nullptr || v->GetType() != TYPE_ARRAY || v->GetDocument() == nullptr)
    return kDocMalformed;
  *out = v->GetDocument()->count_;
  return 0;
}

Document *Document::GetArrayDocument(const char *path, uint32_t length) {
  DocValue *v = FindValue(path, length);
  return v && v->GetType() == TYPE_ARRAY ? v->GetDocument() : nullptr;
}

int Document::Delete(const char *path, uint32_t length) {
  FieldPathIterator it(path, length);
  return Delete(&it);
}

// Requires associative indexes in every array of the tree, so positional elements made by path
// inserts would trip it. The check is an assert and disappears when NDEBUG is defined.
void Document::CheckArrayIndexes() const {
  for (uint32_t i = 0; i < count_; ++i) {
    const DocKeyValue *kv = children_[i];
    if (kv == nullptr) continue;
    if (array_)
      assert(kv->isArrayElement && kv->index &&
             kv->index->indexType == ArrayIndexTypeAssociative);
    if (kv->value && kv->value->IsContainer() && kv->value->GetDocument())
      kv->value->GetDocument()->CheckArrayIndexes();
  }
}

// Returns 1 if two members of the same map share a fieldOrder, at any depth. Arrays are not
// checked for order themselves but are searched for nested maps.
int Document::HasDuplicateFieldOrder() const {
  std::vector<uint8_t> seen;
  for (uint32_t i = 0; i < count_; ++i) {
    const DocKeyValue *kv = children_[i];
    if (kv == nullptr) continue;
    if (!array_) {
      // The table grows to the highest order met. With orders 0, 1, 1 the third member finds a
      // count of 1 and ends the search.
      if (kv->fieldOrder >= seen.size()) seen.resize(kv->fieldOrder + 1u, 0);
      if (seen[kv->fieldOrder]++ != 0) return 1;
    }
    if (kv->value && kv->value->IsContainer() && kv->value->GetDocument() &&
        kv->value->GetDocument()->HasDuplicateFieldOrder())
      return 1;
  }
  return 0;
}

void Document::PrintKeys() const {
  if (array_) return;
  for (uint32_t i = 0; i < count_; ++i) {
    const DocKeyValue *kv = children_[i];
    if (kv == nullptr) continue;
    // Prints first byte, name length and order, so a member "name" with order 2 shows as (n/4 2).
    // An empty name prints a space, as its key may be null.
    std::printf(" (%c/%d %d)", kv->keyLength ? kv->key[0] : ' ',
                static_cast<int>(kv->keyLength), static_cast<int>(kv->fieldOrder));
  }
}

// Copies into the given arena. The root value is not copied, because New has already pointed it at
// the new document.
Document *Document::Clone(Arena *arena) const {
  Document *copy = New(arena, root_, array_);
  copy->encodedSize_ = encodedSize_;
  copy->rowHeader_ = rowHeader_;
  copy->times_ = times_;
  copy->uncompressedSize_ = uncompressedSize_;
  copy->sorted_ = sorted_;
  copy->sizeCached_ = false;
  copy->materialized_ = materialized_;
  if (!materialized_) {
    // A lazy document is cloned by copying its encoded bytes, so the clone stays lazy and does not
    // depend on the source's buffer.
    auto *buffer = static_cast<uint8_t *>(arena->AllocateUnaligned(keptLength_));
    if (keptLength_ > 0) std::memcpy(buffer, keptBuffer_, keptLength_);
    copy->keptBuffer_ = buffer;
    copy->keptLength_ = keptLength_;
    copy->headerLength_ = headerLength_;
    return copy;
  }
  if (count_ > 0) {
    copy->children_ = static_cast<DocKeyValue **>(
        arena->Allocate(sizeof(DocKeyValue *) * count_));
    copy->capacity_ = count_;
    // Holes are copied as holes, which keeps slot numbers the same in both documents.
    for (uint32_t i = 0; i < count_; ++i)
      copy->children_[i] = children_[i] ? children_[i]->CopyEntry(arena) : nullptr;
    copy->count_ = count_;
  }
  return copy;
}

// Compares slot by slot, so member order and holes matter while timestamps do not. Sort both sides
// first to compare maps regardless of order, and materialize them, since a lazy root has no
// children to compare.
bool Document::Equals(const Document *other) const {
  if (other == nullptr || other->count_ != count_ || other->array_ != array_)
    return false;
  for (uint32_t i = 0; i < count_; ++i) {
    const DocKeyValue *a = children_[i], *b = other->children_[i];
    if ((a == nullptr) != (b == nullptr)) return false;
    if (a == nullptr) continue;
    if (!array_ && !BytesEqual(a->key, a->keyLength, b->key, b->keyLength))
      return false;
    if (a->value == nullptr || !a->value->Equals(b->value)) return false;
  }
  return true;
}

// Arrays are left alone because their slot order carries meaning. The sort is stable, so members
// that compare equal keep their relative order; slot indexes taken earlier are stale afterwards.
void Document::SortChildren() {
  if (array_ || sorted_) return;
  std::stable_sort(children_, children_ + count_, EntryLess);
  sorted_ = true;
}

// Descends even if this level was already sorted, because a nested document tracks its own sorted_
// flag.
void Document::SortChildrenRecursive() {
  SortChildren();
  for (uint32_t i = 0; i < count_; ++i) {
    DocKeyValue *kv = children_[i];
    if (kv && kv->value && kv->value->IsContainer() && kv->value->GetDocument())
      kv->value->GetDocument()->SortChildrenRecursive();
  }
}

uint32_t Document::CountFields() const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count_; ++i) n += children_[i] != nullptr;
  return n;
}

void Document::Print(bool verbose) {
  char buffer[4000];
  uint32_t offset = 0;
  // Dump may append nothing, so the buffer must already be a valid empty string.
  buffer[0] = '\0';
  Dump(buffer, sizeof(buffer), &offset, verbose);
  std::printf("%s", buffer);
}

}  // namespace tesk
