#include "table/c/c_row_order.h"

#include <cstring>

#include "table/c/c_column_family.h"

namespace tesk {

bool FamilyIdLess(const TeskColumnFamily *a, const TeskColumnFamily *b) {
  return a->GetId() < b->GetId();
}

bool CellOrderLess(const TeskCKeyValue *a, const TeskCKeyValue *b) {
  const uint64_t la = a->qualifier != nullptr ? a->qualifierLength : 0;
  const uint64_t lb = b->qualifier != nullptr ? b->qualifierLength : 0;
  const uint64_t shorter = la < lb ? la : lb;
  const int order = shorter == 0 ? 0 : std::memcmp(a->qualifier, b->qualifier, shorter);
  if (order != 0) return order < 0;
  if (la != lb) return la < lb;
  return a->time > b->time;
}

}  // namespace tesk
