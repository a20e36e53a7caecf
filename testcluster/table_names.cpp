#include "testcluster/table_names.h"

namespace tesk {
namespace testcluster {

void NameTablesInNamespace(TableModel *tables, FsNamespace *names) {
  tables->SetCreateHook([names](const SimTable &table, const SimCaller &caller) {
    SimInode inode;
    inode.type = kTableType;
    inode.subtype = kPrimaryTableSubtype;
    inode.mode = table.mode & 07777;
    inode.uid = table.uid;
    inode.gid = table.gid;
    inode.wireSecure = table.secure;
    inode.nlink = 0;  // the link below counts the name
    inode.parent = table.parent;
    names->Adopt(table.fid, inode);
    return table.name.empty() ? 0 : names->Link(caller, table.fid, table.parent, table.name);
  });
  tables->SetPresenceCheck([names](const SimFid &table) {
    SimInode inode;
    return names->Get(table, &inode);
  });
}

void SetTableSecure(TableModel *tables, FsNamespace *names, const SimFid &table, bool secure) {
  tables->SetSecure(table, secure);
  names->SetWireSecure(table, secure);
}

}  // namespace testcluster
}  // namespace tesk
