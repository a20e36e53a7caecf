/*
 * Makes an index in linked steps: a new table under the indexed one, an inode for it when the
 * indexed table has one, and a replica entry that lists it.
 */
#include "testcluster/table_indexes.h"

namespace tesk {
namespace testcluster {

SimFid AddSecondaryIndex(TableModel *tables, FsNamespace *names, const SimFid &table,
                         const char *name) {
  const SimFid index = tables->CreateTable(table, "", table.cid);
  SimInode inode;
  if (names->Get(table, &inode)) {
    inode.subtype = kIndexTableSubtype;
    inode.parent = table;
    inode.nlink = 0;  // no directory names an index
    names->Adopt(index, inode);
  }
  fs::TableReplicaDesc desc;
  desc.set_replicatypename("teskdb.si");
  fs::SIndexInfo *info = desc.mutable_siinfo();
  info->mutable_indexfid()->set_cid(index.cid);
  info->mutable_indexfid()->set_cinum(index.cinum);
  info->mutable_indexfid()->set_uniq(index.uniq);
  if (name != nullptr) info->set_indexname(name);
  fs::TableReplicaStatus status;
  // The model's counter gave the index this inode number, so two indexes of one table get
  // different replica ids.
  status.set_replicaid(index.cinum);
  tables->replication().AddReplica(table, desc, status, true);
  return index;
}

}  // namespace testcluster
}  // namespace tesk
