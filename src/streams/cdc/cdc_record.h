// streams/cdc: change-data-capture records. A change-data topic receives,
// as message values, the changes made to a table: the changed row in the
// table store's compressed row form followed by its data. A consumer turns
// each into an extended JSON text with the row key under "_id", the
// operation and its time, and the new document ("$$document") or the list
// of field mutations ("$mutations"). Uses rowfmt, table/json and the
// consumer's column-family description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dbserver.pb.h"

namespace tesk {

class Arena;
class TeskCKeyValue;
struct CdcFamilies;

// The text of one change into `*text` (memory of `arena`): false when the
// change does not decode (the consumer then delivers an empty value).
// `families` may be null (no column families known).
bool MakeCdcRecordText(Arena *arena, const fs::RawChangeData &change, const CdcFamilies *families,
                       const uint8_t *data, size_t length, std::string_view *text);

// The "$fieldOp" of a wide-column table's cell: "$DELETE" for a deleted
// column or family (whatever else it is marked), else "$DELETE_EXACT" for
// an exact-version delete, else "$PUT".
const char *CellFieldOp(const TeskCKeyValue &cell);

}  // namespace tesk
