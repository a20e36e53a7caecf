// The orders in which the C API sorts the column families of a row (by
// id) and the cells of a family (by qualifier, newest first among equal
// qualifiers): strict less-than predicates for a standard sort.
#pragma once

namespace tesk {

class TeskColumnFamily;
class TeskCKeyValue;

// By family id; a family without an id stops the process.
bool FamilyIdLess(const TeskColumnFamily *a, const TeskColumnFamily *b);
// By qualifier bytes (unsigned, a proper prefix first), then by time
// stamp, the larger first.
bool CellOrderLess(const TeskCKeyValue *a, const TeskCKeyValue *b);

}  // namespace tesk
