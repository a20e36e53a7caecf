/*
 * Stores one typed value as a type code plus an eight-byte payload, and reads it back under that
 * code. Setters write both parts together, and getters check the code before touching the payload,
 * because nothing else tells which union member is live. Text, binary, decimal and container
 * payloads are pointers, so setting one shares the caller's bytes or document, whereas Copy
 * duplicates what lies behind them into the target arena.
 */
#include "rowfmt/doc_value.h"

#include <cassert>
#include <cstring>
#include <new>

#include "platform/arena.h"
#include "rowfmt/document.h"

namespace tesk {

DocValue *DocValue::NewInArena(Arena *arena) {
  void *room = arena->Allocate(sizeof(DocValue));
  std::memset(room, 0, sizeof(DocValue));
  return new (room) DocValue();
}

// Clearing the whole payload first keeps RawPayload free of leftovers from an earlier, wider
// value. For example, a long -1 followed by SetShort(5) leaves raw bytes that hold only the 5.
void DocValue::SetInteger(uint32_t type, int64_t v) {
  type_ = type;
  payload_.raw = 0;
  switch (type) {
    case TYPE_BYTE:
      payload_.i8 = static_cast<int8_t>(v);
      break;
    case TYPE_SHORT:
      payload_.i16 = static_cast<int16_t>(v);
      break;
    case TYPE_INT:
      payload_.i32 = static_cast<int32_t>(v);
      break;
    // Long, date, time, timestamp and interval values all use the full 64 bits.
    default:
      payload_.i64 = v;
  }
}

// Only the small record comes from the arena; the bytes stay where they are and must outlive it.
static DocBytes *NewBytes(Arena *arena, const uint8_t *data, uint32_t length) {
  auto *bytes = new (arena->Allocate(sizeof(DocBytes))) DocBytes();
  bytes->data = data;
  bytes->length = length;
  return bytes;
}

DocBytes *DocValue::SetString(Arena *arena, DocBytes text) {
  payload_.bytes = NewBytes(arena, text.data, text.length);
  type_ = TYPE_STRING;
  return payload_.bytes;
}

// The record points into the string's own buffer, so the string must stay alive and unmodified
// while the value is in use.
DocBytes *DocValue::SetString(Arena *arena, const std::string &text) {
  return SetString(arena, DocBytes{reinterpret_cast<const uint8_t *>(text.data()),
                                   static_cast<uint32_t>(text.size())});
}

DocBytes *DocValue::SetBinary(Arena *arena, const uint8_t *bytes,
                              uint32_t length) {
  payload_.bytes = NewBytes(arena, bytes, length);
  type_ = TYPE_BINARY;
  return payload_.bytes;
}

void DocValue::SetArray(Document *document) {
  type_ = TYPE_ARRAY;
  payload_.document = document;
}

void DocValue::SetMap(Document *document) {
  type_ = TYPE_MAP;
  payload_.document = document;
}

void DocValue::SetBoolean(bool value) {
  type_ = TYPE_BOOLEAN;
  payload_.raw = 0;
  payload_.b = value ? 1 : 0;
}

void DocValue::SetFloat(float v) {
  type_ = TYPE_FLOAT;
  // A float fills four of the eight bytes, so the rest are zeroed; a double overwrites them all.
  payload_.raw = 0;
  payload_.f = v;
}

void DocValue::SetDouble(double v) {
  type_ = TYPE_DOUBLE;
  payload_.d = v;
}

void DocValue::SetDecimal(DocDecimal *decimal) {
  type_ = TYPE_DECIMAL;
  payload_.decimal = decimal;
}

// A getter on a value of another type is a caller's mistake; it answers
// with the neutral result.
bool DocValue::TypeIs(uint32_t a, uint32_t b) const {
  // TYPE_UNKNOWN as the second type means there is no alternative, so an unset value can't match
  // through it. With asserts compiled out, a mismatch returns false and the getter falls back to
  // zero, empty or null.
  bool ok = type_ == a || (b != TYPE_UNKNOWN && type_ == b);
  assert(ok && "value read as another type");
  return ok;
}

int64_t DocValue::GetInteger() const {
  switch (type_) {
    case TYPE_BYTE:
      return payload_.i8;
    case TYPE_SHORT:
      return payload_.i16;
    case TYPE_INT:
      return payload_.i32;
    case TYPE_LONG:
      return payload_.i64;
    default:
      assert(!"value read as an integer");
      return 0;
  }
}

bool DocValue::GetBoolean() const {
  return TypeIs(TYPE_BOOLEAN) && payload_.b != 0;
}

DocBytes DocValue::GetString() const {
  return TypeIs(TYPE_STRING) && payload_.bytes ? *payload_.bytes : DocBytes{};
}

DocBytes DocValue::GetBinary() const {
  return TypeIs(TYPE_BINARY) && payload_.bytes ? *payload_.bytes : DocBytes{};
}

// Unlike GetString and GetBinary, this accepts either type, doesn't assert on others, and hands
// out the live record: a change made through it changes the value.
DocBytes *DocValue::GetBytesRecord() const {
  return type_ == TYPE_STRING || type_ == TYPE_BINARY ? payload_.bytes : nullptr;
}

Document *DocValue::GetDocument() const {
  return TypeIs(TYPE_MAP, TYPE_ARRAY) ? payload_.document : nullptr;
}

int64_t DocValue::GetDate() const { return TypeIs(TYPE_DATE) ? payload_.i64 : 0; }
int64_t DocValue::GetTime() const { return TypeIs(TYPE_TIME) ? payload_.i64 : 0; }
int64_t DocValue::GetTimestamp() const {
  return TypeIs(TYPE_TIMESTAMP) ? payload_.i64 : 0;
}
int64_t DocValue::GetInterval() const {
  return TypeIs(TYPE_INTERVAL) ? payload_.i64 : 0;
}
float DocValue::GetFloat() const { return TypeIs(TYPE_FLOAT) ? payload_.f : 0; }

const DocDecimal *DocValue::GetDecimal() const {
  return TypeIs(TYPE_DECIMAL) ? payload_.decimal : nullptr;
}

double DocValue::GetDouble() const {
  switch (type_) {
    case TYPE_FLOAT:
      return payload_.f;
    case TYPE_DOUBLE:
      return payload_.d;
    case TYPE_BYTE:
    case TYPE_SHORT:
    case TYPE_INT:
    case TYPE_LONG:
      // Longs beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(GetInteger());
    default:
      assert(!"value read as a number");
      return 0;
  }
}

static const uint8_t *CopyBytes(Arena *arena, const uint8_t *bytes,
                                uint32_t length) {
  if (length == 0 || bytes == nullptr) return nullptr;
  auto *copy = static_cast<uint8_t *>(arena->AllocateUnaligned(length));
  std::memcpy(copy, bytes, length);
  return copy;
}

DocValue *DocValue::Copy(Arena *arena) const {
  DocValue *copy = NewInArena(arena);
  copy->type_ = type_;
  // This is enough for scalars; for pointer types it still aliases the source until the switch
  // replaces the pointer.
  copy->payload_ = payload_;
  switch (type_) {
    case TYPE_STRING:
    case TYPE_BINARY: {
      // A missing record is copied as an empty one, so the copy has a record either way.
      DocBytes src = payload_.bytes ? *payload_.bytes : DocBytes{};
      copy->payload_.bytes =
          NewBytes(arena, CopyBytes(arena, src.data, src.length),
                   src.data ? src.length : 0);
      break;
    }
    case TYPE_DECIMAL: {
      auto *d = new (arena->Allocate(sizeof(DocDecimal))) DocDecimal();
      if (payload_.decimal) {
        *d = *payload_.decimal;
        // The struct assignment brought over the source's pointer, which is swapped here for a
        // private copy of the digits.
        d->unscaled = CopyBytes(arena, d->unscaled, d->length);
        if (d->unscaled == nullptr) d->length = 0;
      }
      copy->payload_.decimal = d;
      break;
    }
    case TYPE_MAP:
    case TYPE_ARRAY:
      // Nested documents are cloned into the same target arena; a null link stays null.
      copy->payload_.document =
          payload_.document ? payload_.document->Clone(arena) : nullptr;
      break;
    default:
      break;
  }
  return copy;
}

}  // namespace tesk
