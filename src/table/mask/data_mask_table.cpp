// The table of built-in data masks and the look-ups over it.
#include <cstdlib>
#include <cstring>

#include "table/mask/data_masks.h"

namespace tesk {

namespace {

// Indexed by DataMaskValueType, so the order must follow the enum: 0 is End of Document and 17 is
// Array.
constexpr const char *kTypeNames[kMaskValueTypes] = {
    "End of Document", "Null",    "Boolean", "String",    "Byte",     "Short",
    "Int",             "Long",    "Float",   "Double",    "Decimal",  "Date",
    "Time",            "Timestamp", "Interval", "Binary", "Document", "Array"};

// Flags in value-type order 0..17.
#define T true
#define F false
// The entry with id n must stand at index n - 1, since the look-up by id indexes the array
// directly. The flags are indexed by value type: the last row has them set at 11, 13 and 17, which
// are Date, Timestamp and Array. The look-ups ignore them, and each routine tests the type itself.
constexpr DataMaskInfo kBuiltins[] = {
    {1, "tkddm_redact", "Replaces all alpha chars with X and numeric chars with 0",
     {F, F, T, T, T, T, T, T, T, T, F, T, T, T, F, T, F, T}, DataMaskRedact},
    {2, "tkddm_last4", "Show only last 4 characters. Replaces all others with 'x'",
     {F, F, F, T, F, F, F, F, F, F, F, F, F, F, F, F, F, T}, DataMaskLast4},
    {3, "tkddm_first4", "Show only first 4 characters. Replaces all others with 'x'",
     {F, F, F, T, F, F, F, F, F, F, F, F, F, F, F, F, F, T}, DataMaskFirst4},
    {4, "tkddm_first6last4", "Show only first 6 and last 4 chars. Replaces others with 'x'",
     {F, F, F, T, F, F, F, F, F, F, F, F, F, F, F, F, F, T}, DataMaskFirst6Last4},
    {5, "tkddm_email", "Shows first and last 2 chars of username and part of domain",
     {F, F, F, T, F, F, F, F, F, F, F, F, F, F, F, F, F, T}, DataMaskEmail},
    {6, "tkddm_hash", "Show the hash of the data",
     {F, F, F, T, F, F, F, F, F, F, F, F, F, F, F, F, F, T}, DataMaskHash},
    {7, "tkddm_date",
     "Shows only the year portion of the date and will default everything else to Jan 1 and "
     "00:00:00",
     {F, F, F, F, F, F, F, F, F, F, F, T, F, T, F, F, F, T}, DataMaskDate},
};
#undef T
#undef F
// Counted from the array, so a new row also widens the range of valid ids.
constexpr int kBuiltinCount = sizeof(kBuiltins) / sizeof(kBuiltins[0]);

}  // namespace

const char *DataMaskValueTypeName(int type) {
  return type >= 0 && type < kMaskValueTypes ? kTypeNames[type] : nullptr;
}

// Hands out the static array itself, so the caller must not free it.
int DataMaskListBuiltins(const DataMaskInfo **table, int *count) {
  *table = kBuiltins;
  *count = kBuiltinCount;
  return 0;
}

// Id 7 gives index 6. The range test comes first, and on -1 the entry is left untouched.
int DataMaskLookupById(int64_t id, const DataMaskInfo **entry) {
  if (!IsBuiltinDataMaskId(id)) return -1;
  *entry = &kBuiltins[id - 1];
  return 0;
}

int DataMaskLookupByName(const char *name, const DataMaskInfo **entry) {
  // Tested first because strcmp needs a real string.
  if (name == nullptr) return -1;
  for (const DataMaskInfo &info : kBuiltins) {
    if (std::strcmp(info.name, name) == 0) {
      *entry = &info;
      return 0;
    }
  }
  return -1;
}

// Null also comes back when the copy cannot be allocated.
char *DataMaskNameFromId(int64_t id) {
  const DataMaskInfo *entry = nullptr;
  return DataMaskLookupById(id, &entry) == 0 ? strdup(entry->name) : nullptr;
}

bool IsBuiltinDataMaskId(int64_t id) { return id >= 1 && id <= kBuiltinCount; }

bool IsBuiltinDataMaskName(const char *name) {
  const DataMaskInfo *entry = nullptr;
  return DataMaskLookupByName(name, &entry) == 0;
}

}  // namespace tesk
