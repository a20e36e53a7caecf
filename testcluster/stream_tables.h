// Stream tables the cluster makes itself (teskcluster --stream), as a
// stream's creator would: a table of stream type named in a directory of
// the file system, whose rows are documents, with the families a stream
// keeps besides its messages.
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/cluster.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

// Makes `table` a stream with these attributes: every table has the family
// "default" (the messages, the document's root); "topicMeta", "cursors"
// and "partitionAssigns" hold their documents at their names.
void MakeStreamOf(SimTable *table, const fs::TolvanTableAttr &attr);

// A stream table `name` in directory `parent` (its tablet in the
// directory's container), owned by `owner`, whose topics are created on
// first use with `partitions` partitions: 0, or the file system's error
// (17 when the name is taken).
int AddStreamTable(Cluster *cluster, const SimFid &parent, const std::string &name,
                   const User &owner, int32_t partitions);

// Whether `name` in directory `parent` is a stream table (one a cluster
// on its data folder kept from an earlier start).
bool HasStreamTable(Cluster *cluster, const SimFid &parent, const std::string &name);

}  // namespace testcluster
}  // namespace tesk
