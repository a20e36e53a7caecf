// What a spill asks of its table's schema: a family's settings and whether
// family compression settings are to be left aside.
#pragma once

#include <cstdint>

#include "dbserver.pb.h"

namespace tesk {
namespace bulkload {

class TableSchemaBase {
 public:
  // The family's settings, or null when the schema has no such family.
  virtual const fs::SchemaFamily *GetSchemaFamily(int32_t familyId) = 0;
  virtual bool IgnoreCompression() = 0;
  virtual ~TableSchemaBase() = default;
};

}  // namespace bulkload
}  // namespace tesk
