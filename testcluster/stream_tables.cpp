/*
 * Turns a table into a stream table, creates one under a name and tells whether a name leads to
 * one.
 */
#include "testcluster/stream_tables.h"

namespace tesk {
namespace testcluster {

void MakeStreamOf(SimTable *table, const fs::TolvanTableAttr &attr) {
  table->stream = true;
  table->json = true;
  table->streamAttr = attr;
  // Each family takes the next free id and moves the counter on, so the three ids are consecutive
  // and clash with none given out from it before.
  for (const char *name : {"topicMeta", "cursors", "partitionAssigns"}) {
    fs::ColumnFamilyAttr &family = table->schema.families.emplace_back();
    family.mutable_schfamily()->set_id(table->schema.nextFamilyId++);
    family.mutable_schfamily()->set_name(name);
    family.set_jpath(name);
  }
  ++table->schemaVersion;
}

// A name that does not exist gives false, as a table that is no stream does.
bool HasStreamTable(Cluster *cluster, const SimFid &parent, const std::string &name) {
  SimFid fid;
  bool stream = false;
  if (cluster->fs_namespace().Lookup(parent, name, &fid)) {
    cluster->tables().WithTable(fid, [&](SimTable &t) { stream = t.stream; });
  }
  return stream;
}

int AddStreamTable(Cluster *cluster, const SimFid &parent, const std::string &name,
                   const User &owner, int32_t partitions) {
  SimFid taken;
  // Checked first, so a taken name creates nothing.
  if (cluster->fs_namespace().Lookup(parent, name, &taken)) return 17;
  const SimFid fid = cluster->tables().CreateTable(parent, name, parent.cid);
  fs::TolvanTableAttr attr;
  attr.set_autocreatetopics(true);
  attr.set_defaultpartitions(partitions);
  // The table gets its owner and stream form before Announce is called.
  cluster->tables().WithTable(fid, [&](SimTable &t) {
    t.mode = 0755;
    t.uid = owner.uid;
    t.gid = owner.gids.empty() ? owner.uid : owner.gids.front();
    MakeStreamOf(&t, attr);
  });
  SimCaller caller;
  caller.uid = owner.uid;
  caller.gids = owner.gids;
  return cluster->tables().Announce(fid, caller);
}

}  // namespace testcluster
}  // namespace tesk
