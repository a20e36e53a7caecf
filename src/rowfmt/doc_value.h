// One typed value of a JSON document: a scalar, or a link to a nested map or
// array document. Values, and the records they point to, live in an arena.
#pragma once

#include <cstdint>
#include <string>

namespace tesk {

class Arena;
class Document;
class JsonRecord;

enum DocValueType : uint32_t {
  TYPE_UNKNOWN = 0,
  TYPE_NULL = 1,
  TYPE_BOOLEAN = 2,
  TYPE_STRING = 3,
  TYPE_BYTE = 4,
  TYPE_SHORT = 5,
  TYPE_INT = 6,
  TYPE_LONG = 7,
  TYPE_FLOAT = 8,
  TYPE_DOUBLE = 9,
  TYPE_DECIMAL = 10,
  TYPE_DATE = 11,
  TYPE_TIME = 12,
  TYPE_TIMESTAMP = 13,
  TYPE_INTERVAL = 14,
  TYPE_BINARY = 15,
  TYPE_MAP = 16,
  TYPE_ARRAY = 17,
};

// Characters or bytes that belong to whoever supplied them.
struct DocBytes {
  const uint8_t *data = nullptr;
  uint32_t length = 0;
};

// Unscaled value: big-endian two's complement of `length` bytes.
struct DocDecimal {
  int32_t scale = 0;
  int32_t precision = 0;
  uint32_t length = 0;
  const uint8_t *unscaled = nullptr;
};

class JsonValue {
 public:
  virtual ~JsonValue() {}
  virtual void Clear() = 0;
  virtual bool IsArray() const = 0;
  virtual bool IsContainer() const = 0;
  virtual uint32_t GetType() const = 0;
  virtual void SetLong(int64_t value) = 0;
  virtual DocBytes *SetString(Arena *arena, DocBytes text) = 0;
  virtual DocBytes *SetString(Arena *arena, const std::string &text) = 0;
  virtual DocBytes *SetBinary(Arena *arena, const uint8_t *bytes,
                              uint32_t length) = 0;
  virtual void SetArray(Document *document) = 0;
  virtual void SetMap(Document *document) = 0;
  virtual void SetBoolean(bool value) = 0;
  virtual int64_t GetInteger() const = 0;
  virtual bool GetBoolean() const = 0;
  virtual DocBytes GetString() const = 0;
  virtual DocBytes GetBinary() const = 0;
  virtual Document *GetDocument() const = 0;
};

class DocValue : public JsonValue {
 public:
  // A cleared value (type 0) taken from the arena.
  static DocValue *NewInArena(Arena *arena);

  void Clear() override { type_ = TYPE_UNKNOWN; }
  bool IsArray() const override { return type_ == TYPE_ARRAY; }
  bool IsContainer() const override {
    return type_ == TYPE_MAP || type_ == TYPE_ARRAY;
  }
  uint32_t GetType() const override { return type_; }
  void SetLong(int64_t value) override { SetInteger(TYPE_LONG, value); }
  DocBytes *SetString(Arena *arena, DocBytes text) override;
  DocBytes *SetString(Arena *arena, const std::string &text) override;
  DocBytes *SetBinary(Arena *arena, const uint8_t *bytes,
                      uint32_t length) override;
  void SetArray(Document *document) override;
  void SetMap(Document *document) override;
  void SetBoolean(bool value) override;
  int64_t GetInteger() const override;
  bool GetBoolean() const override;
  DocBytes GetString() const override;
  DocBytes GetBinary() const override;
  Document *GetDocument() const override;

  void SetNull() { type_ = TYPE_NULL; }
  void SetByte(int8_t v) { SetInteger(TYPE_BYTE, v); }
  void SetShort(int16_t v) { SetInteger(TYPE_SHORT, v); }
  void SetInt(int32_t v) { SetInteger(TYPE_INT, v); }
  void SetFloat(float v);
  void SetDouble(double v);
  void SetDate(int64_t days) { SetInteger(TYPE_DATE, days); }
  void SetTime(int64_t millisOfDay) { SetInteger(TYPE_TIME, millisOfDay); }
  void SetTimestamp(int64_t millis) { SetInteger(TYPE_TIMESTAMP, millis); }
  void SetInterval(int64_t v) { SetInteger(TYPE_INTERVAL, v); }
  // Points at a decimal record (not copied).
  void SetDecimal(DocDecimal *decimal);
  // Stores type and raw payload as they are (the decoder's way in).
  void SetRaw(uint32_t type, uint64_t payload) {
    type_ = type;
    payload_.raw = payload;
  }

  int64_t GetDate() const;
  int64_t GetTime() const;
  int64_t GetTimestamp() const;
  int64_t GetInterval() const;
  float GetFloat() const;
  double GetDouble() const;
  const DocDecimal *GetDecimal() const;
  DocBytes *GetBytesRecord() const;
  // A record view of a map value for reading its fields: a new one in
  // `arena` on every call (not kept by the value); null for any other type
  // or without an arena. Built by the table layer, which owns the record.
  JsonRecord *GetJsonRecord(Arena *arena) const;
  uint64_t RawPayload() const { return payload_.raw; }

  bool IsScalar() const { return type_ >= TYPE_BOOLEAN && type_ <= TYPE_BINARY; }
  bool IsNumeric() const { return type_ >= TYPE_BYTE && type_ <= TYPE_DOUBLE; }
  DocValue *Copy(Arena *arena) const;

  // Order and equality of values.
  int Compare(const DocValue *other) const;
  int CompareNumeric(const DocValue *other) const;
  bool Equals(const DocValue *other) const;
  bool IsComparableWith(const DocValue *other) const;

 private:
  friend class Document;
  void SetInteger(uint32_t type, int64_t v);
  bool TypeIs(uint32_t a, uint32_t b = TYPE_UNKNOWN) const;

  uint32_t type_ = TYPE_UNKNOWN;
  union Payload {
    uint64_t raw;
    int64_t i64;
    int32_t i32;
    int16_t i16;
    int8_t i8;
    uint8_t b;
    float f;
    double d;
    DocBytes *bytes;
    DocDecimal *decimal;
    Document *document;
  } payload_{0};
};

bool BytesEqual(const uint8_t *p, uint32_t n, const uint8_t *q, uint32_t m);

// Order of two decimals by their numeric value (scale taken into account).
int CompareDecimals(const DocDecimal &a, const DocDecimal &b);

}  // namespace tesk
