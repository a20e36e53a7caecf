// table/mask: the built-in data masks of document fields (their table, the
// seven masking routines and the look-ups by id and by name) and the
// client's forwarders to them. Uses no other table folder; the hash mask
// uses the SHA-256 of security/.
//
// A mask turns one value of a document field into its disguised form. The
// ids are the values of the wire enum DdmMaskType (1 to 7).
#pragma once

#include <cstdint>
#include "platform/error_numbers.h"

namespace tesk {

// Document value types, by number.
enum DataMaskValueType : int {
  kMaskTypeEnd = 0,
  kMaskTypeNull = 1,
  kMaskTypeBoolean = 2,
  kMaskTypeString = 3,
  kMaskTypeByte = 4,
  kMaskTypeShort = 5,
  kMaskTypeInt = 6,
  kMaskTypeLong = 7,
  kMaskTypeFloat = 8,
  kMaskTypeDouble = 9,
  kMaskTypeDecimal = 10,
  kMaskTypeDate = 11,  // days since 1970-01-01
  kMaskTypeTime = 12,
  kMaskTypeTimestamp = 13,  // milliseconds since 1970-01-01 00:00 UTC
  kMaskTypeInterval = 14,
  kMaskTypeBinary = 15,
  kMaskTypeDocument = 16,
  kMaskTypeArray = 17,
};
constexpr int kMaskValueTypes = 18;

// The name under which a value type is listed ("End of Document" .. "Array").
const char *DataMaskValueTypeName(int type);

// One value handed to a routine. String and Binary: `slot.bytes` points to
// the bytes and `length` counts them; for an output, `length` is the
// buffer's capacity on entry and the masked length on return, and a null
// `slot.bytes` asks only for the length. Scalars live in the slot itself:
// b1 for Boolean and Byte, b2 Short, b4 Int and Float, b8 Long, Double,
// Date, Time and Timestamp.
struct DataMaskValue {
  union {
    void *bytes;
    uint8_t b1;
    uint16_t b2;
    uint32_t b4;
    int64_t b8;
  } slot;
  uint32_t length = 0;
};

// Routine results beside 0.
constexpr int kMaskNoInput = kInvalid;
constexpr int kMaskBufferTooSmall = kNoSpace;
constexpr int kMaskNotHandled = -1;

using DataMaskFunction = int (*)(int type, const DataMaskValue *in, DataMaskValue *out);

struct DataMaskInfo {
  int64_t id;
  const char *name;
  const char *description;
  bool appliesTo[kMaskValueTypes];
  DataMaskFunction mask;
};

// The seven built-in masks in id order; always 0.
int DataMaskListBuiltins(const DataMaskInfo **table, int *count);
// 0 with the entry, or -1.
int DataMaskLookupById(int64_t id, const DataMaskInfo **entry);
// Exact, case-sensitive name: 0 with the entry, or -1.
int DataMaskLookupByName(const char *name, const DataMaskInfo **entry);
// A malloc'ed copy of the mask's name (the caller frees it), or null.
char *DataMaskNameFromId(int64_t id);
bool IsBuiltinDataMaskId(int64_t id);
bool IsBuiltinDataMaskName(const char *name);

int DataMaskRedact(int type, const DataMaskValue *in, DataMaskValue *out);
int DataMaskLast4(int type, const DataMaskValue *in, DataMaskValue *out);
int DataMaskFirst4(int type, const DataMaskValue *in, DataMaskValue *out);
int DataMaskFirst6Last4(int type, const DataMaskValue *in, DataMaskValue *out);
int DataMaskEmail(int type, const DataMaskValue *in, DataMaskValue *out);
int DataMaskHash(int type, const DataMaskValue *in, DataMaskValue *out);
int DataMaskDate(int type, const DataMaskValue *in, DataMaskValue *out);

}  // namespace tesk
