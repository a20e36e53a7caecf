/*
 * Builds an index table's path in place; a limit of 0 means no cut.
 */
#include "hdfs/index_name.h"

namespace tesk {

void AppendIndexName(std::string *path, const std::string *name, size_t limit) {
  path->append(":").append(name != nullptr ? *name : "????");
  // Limit 6 turns "/t:idx" into "/t:id".
  if (limit > 0 && path->size() > limit - 1) path->resize(limit - 1);
}

}  // namespace tesk
