/*
 * Forwards path-based reads and writes to the Document a record points to. A shared guard comes
 * first: a missing document or an empty path gives kInvalid, or null from the calls that return
 * pointers. Records are placed in an arena and hold their key and document by pointer, so a record
 * made for a nested map works on the same document as its parent. Delete and Print have checks of
 * their own.
 */
#include "table/json/json_record.h"

#include <cstdio>
#include <new>

#include "platform/arena.h"
#include "platform/error_numbers.h"

namespace tesk {

namespace {

bool EmptyPath(const char *path, uint32_t length) { return path == nullptr || length == 0; }

}  // namespace

// Keeps the key pointer without copying the bytes, so they must outlive the record. With
// `makeDocument` false the document stays null until someone assigns it, and path calls fail until
// then.
JsonRecord::JsonRecord(const uint8_t *k, uint64_t kLength, Arena *a, bool root, bool isArray,
                       bool makeDocument)
    : key(k), keyLength(kLength), arena(a) {
  if (makeDocument) document = Document::New(arena, root, isArray);
}

JsonRecord *JsonRecord::New(Arena *arena, const uint8_t *key, uint64_t keyLength,
                            bool makeDocument) {
  void *memory = arena->Allocate(sizeof(JsonRecord));
  if (memory == nullptr) return nullptr;
  return new (memory) JsonRecord(key, keyLength, arena, true, false, makeDocument);
}

// Wraps the body of a map value in a record without a key, so that path calls work on the nested
// map. The body is shared: a set through the view changes the parent's document as well. Other
// value types, arrays included, give null.
JsonRecord *DocValue::GetJsonRecord(Arena *arena) const {
  if (GetType() != TYPE_MAP) return nullptr;
  // A map body is a plain document: no record of its own to hand back.
  Document *body = GetDocument();
  if (arena == nullptr) return nullptr;
  void *memory = arena->Allocate(sizeof(JsonRecord));
  if (memory == nullptr) return nullptr;
  auto *view = new (memory) JsonRecord(nullptr, 0, arena, false, false, false);
  view->document = body;
  return view;
}

int JsonRecord::SetMap(const char *path, uint32_t length, Document *doc) {
  if (EmptyPath(path, length) || document == nullptr) return kInvalid;
  return document->SetMapAt(path, length, doc);
}

// Expands to two statements that use the names `path` and `length` of the enclosing method, so it
// has to be the whole body of a method with these parameters and cannot serve as the branch of an
// if.
#define TESK_FORWARD_SET(call)                                         \
  if (EmptyPath(path, length) || document == nullptr) return kInvalid; \
  return document->call

int JsonRecord::SetString(const char *path, uint32_t length, DocBytes text) {
  TESK_FORWARD_SET(SetString(path, length, text));
}
int JsonRecord::SetString(const char *path, uint32_t length, const std::string &text) {
  TESK_FORWARD_SET(SetString(path, length, text));
}
int JsonRecord::SetBoolean(const char *path, uint32_t length, bool value) {
  TESK_FORWARD_SET(SetBoolean(path, length, value));
}
int JsonRecord::SetLong(const char *path, uint32_t length, int64_t value) {
  TESK_FORWARD_SET(SetLong(path, length, value));
}
int JsonRecord::SetShort(const char *path, uint32_t length, int16_t value) {
  TESK_FORWARD_SET(SetShort(path, length, value));
}
int JsonRecord::SetByte(const char *path, uint32_t length, int8_t value) {
  TESK_FORWARD_SET(SetByte(path, length, value));
}
int JsonRecord::SetBinary(const char *path, uint32_t length, const uint8_t *bytes,
                          uint32_t size) {
  TESK_FORWARD_SET(SetBinary(path, length, bytes, size));
}
int JsonRecord::SetArray(const char *path, uint32_t length, DocValue **values, uint32_t count) {
  TESK_FORWARD_SET(SetArray(path, length, values, count));
}

#undef TESK_FORWARD_SET

DocValue *JsonRecord::GetValue(const char *path, uint32_t length) {
  if (EmptyPath(path, length) || document == nullptr) return nullptr;
  return document->GetValue(path, length);
}

DocBytes *JsonRecord::GetBinary(const char *path, uint32_t length) {
  if (EmptyPath(path, length) || document == nullptr) return nullptr;
  return document->GetBinary(path, length);
}

DocBytes *JsonRecord::GetString(const char *path, uint32_t length) {
  if (EmptyPath(path, length) || document == nullptr) return nullptr;
  return document->GetString(path, length);
}

int JsonRecord::GetLong(const char *path, uint32_t length, int64_t *out) {
  if (EmptyPath(path, length) || document == nullptr) return kInvalid;
  return document->GetLong(path, length, out);
}

int JsonRecord::GetBoolean(const char *path, uint32_t length, bool *out) {
  if (EmptyPath(path, length) || document == nullptr) return kInvalid;
  return document->GetBoolean(path, length, out);
}

int JsonRecord::GetArraySize(const char *path, uint32_t length, uint32_t *out) {
  if (EmptyPath(path, length) || document == nullptr) return kInvalid;
  return document->GetArraySize(path, length, out);
}

// The pointer array is new and lives in the arena, but the values it points to are those of the
// document. `*count` is written on success only.
DocValue **JsonRecord::GetArrayValues(const char *path, uint32_t length, uint32_t *count) {
  if (EmptyPath(path, length) || document == nullptr) return nullptr;
  Document *array = document->GetArrayDocument(path, length);
  uint32_t size = 0;
  if (array == nullptr || !array->IsArray() || GetArraySize(path, length, &size) != 0)
    return nullptr;
  uint32_t slots = array->ChildCount();
  // The extra slot keeps the request above zero bytes, so an empty array still gets a pointer and
  // a count of 0, while null stands for failure.
  auto **values = static_cast<DocValue **>(arena->Allocate(sizeof(DocValue *) * (slots + 1)));
  if (values == nullptr) return nullptr;
  for (uint32_t i = 0; i < slots; ++i) {
    DocKeyValue *child = array->GetChild(i);
    // A missing child gets a null slot, so that slot i still stands for child i.
    values[i] = child != nullptr ? child->value : nullptr;
  }
  if (count != nullptr) *count = slots;
  return values;
}

DocValue **JsonRecord::GetArrayValues(const char *path, uint32_t length) {
  return GetArrayValues(path, length, nullptr);
}

int JsonRecord::Delete(const char *path, uint32_t length) {
  // Unlike the setters, this accepts a null path if its length is 0; that pair stamps a delete
  // time on the document itself and leaves its children untouched.
  if (document == nullptr || (path == nullptr && length != 0)) return kInvalid;
  if (path != nullptr || length != 0) return document->Delete(path, length);
  document->Times().SetDeleteTime(kPlaceholderStamp);
  return 0;
}

void JsonRecord::Print(bool verbose) {
  if (document == nullptr) return;
  char buffer[4000];
  uint32_t offset = 0;
  // Terminated up front, so that the printf below has a valid string even if the dump writes
  // nothing. The "%s" keeps percent signs in the document's text from being read as formats.
  buffer[0] = '\0';
  document->Dump(buffer, sizeof buffer, &offset, verbose);
  std::printf("%s", buffer);
}

}  // namespace tesk
