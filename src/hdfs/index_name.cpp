#include "hdfs/index_name.h"

#include <atomic>
#include <cerrno>

namespace tesk {

namespace {

std::atomic<IndexNameLookup> installed{nullptr};

}  // namespace

void SetIndexNameLookup(IndexNameLookup lookup) { installed.store(lookup); }

int LookupIndexName(FennClient *client, const PlainFid &table, const PlainFid &index,
                    std::string *name) {
  const IndexNameLookup lookup = installed.load();
  return lookup != nullptr ? lookup(client, table, index, name) : EOPNOTSUPP;
}

void AppendIndexName(std::string *path, const std::string *name, size_t limit) {
  path->append(":").append(name != nullptr ? *name : "????");
  if (limit > 0 && path->size() > limit - 1) path->resize(limit - 1);
}

}  // namespace tesk
