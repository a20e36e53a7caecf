// Replication: one handle class serves as the program's descriptor of a
// replication (source, replica, options, selected columns), as the request
// of a replication call run on a worker of the client pool, and as an
// entry read from a list of replicas or upstreams. Texts the program sets
// are referenced, never copied; whatever the handle hands out (column
// texts, the table and uuid texts, the statistics) lives until it goes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "hbase/handles.h"
#include "tesk/hbase.h"

namespace tesk {

class TeskDBAdminHandle;
class TeskDBReplHandle;

enum ReplOpKind : int32_t {
  kAddReplica = 0,
  kAddUpstream = 1,
  kRemoveReplica = 2,
  kRemoveUpstream = 3,
  kPauseReplica = 4,
  kResumeReplica = 5,
  kEditReplica = 6,
  kListReplica = 7,
  kListUpstream = 8,
  kAutoSetup = 9,
};

// The conditions replication reports of its own.
enum ReplError : int32_t {
  kReplSourceInvalid = -10020,
  kReplReplicaInvalid = -10021,
  kReplNoSuchUpstream = -10022,
  kReplNoSuchReplica = -10023,
  kReplNewReplicaInvalid = -10024,
  kReplNoSuchColumn = -10025,
  kReplReplicaExists = -10026,
  kReplUpstreamExists = -10027,
  kReplSameTable = -10029,
  kReplBulkLoadSource = -10030,
  kReplBusy = -10031,
  kReplMultiMasterExisting = -10034,
  kReplSetupIncomplete = -10035,
};

// The longest text of a table, column or cluster name (its buffer less
// the terminating zero).
constexpr size_t kReplMaxText = 4095;

// One column of a descriptor's column list: "family" or
// "family:qualifier"; its family and qualifier texts are made on demand.
struct ReplColumn {
  std::string text;
  TeskDBReplHandle *owner = nullptr;
  bool familyMade = false, qualifierMade = false;
  std::string family, qualifier;
  bool hasQualifier = false;
};

// What a list call received: a table's replicas (with their statistics)
// or upstreams, walked once by hb_repl_next_desc.
struct ReplDescList {
  uint8_t listKind = 0;  // 0 replicas, 1 upstreams
  std::string cluster, path;  // the listed table
  fs::TableReplicaListResponse replicas;
  fs::TableUpstreamListResponse upstreams;
  int32_t replicaCursor = 0, upstreamCursor = 0;
};

struct ReplText {
  const char *text = nullptr;
  bool set = false;
};
struct ReplFlag {
  bool value = false;
  bool set = false;
};

class TeskDBReplHandle : public TeskDBOpHandle {
 public:
  TeskDBReplHandle() : TeskDBOpHandle(kOpReplication) {}
  // The request, on a worker of the client pool; ends in the callback.
  void Run() override;

  ReplText srcTable, replicaTable, newReplica;
  ReplFlag paused, synchronous, throttle, multiMaster, encryption;
  int32_t compression = 0;
  bool compressionSet = false;
  bool allColumns = false;
  ReplFlag refreshNow, useExistingReplica;
  // Family -> qualifiers, in byte order; an empty set is the whole family.
  std::map<std::string, std::set<std::string>> columns;

  TeskDBAdminHandle *admin = nullptr;
  hb_repl_desc_cb descCallback = nullptr;
  hb_repl_tables_cb tablesCallback = nullptr;
  hb_repl_list_replica_cb listReplicaCallback = nullptr;
  hb_repl_list_upstream_cb listUpstreamCallback = nullptr;
  bool busy = false;
  bool fromList = false;
  void *userData = nullptr;
  int32_t opKind = kAddReplica;
  ReplDescList list;

  // A listed entry.
  uint8_t listKind = 0;  // 0 replica, 1 upstream
  std::string listedCluster, listedPath;
  fs::TableReplicaDesc replica;
  fs::TableReplicaStatus status;
  fs::TableUpstreamDesc upstream;
  std::deque<ReplColumn> columnList;
  std::deque<std::vector<ReplColumn *>> columnArrays;
  char tableText[kReplMaxText + 1] = {};
  char uuidText[40] = {};

 private:
  int32_t Perform(bool *listed);
  void Complete(int32_t err, bool listed);
};

inline TeskDBReplHandle *AsRepl(hb_repl_t desc) {
  return reinterpret_cast<TeskDBReplHandle *>(desc);
}
inline hb_repl_t AsC(TeskDBReplHandle *desc) { return reinterpret_cast<hb_repl_t>(desc); }

// The cluster and path of a table text: "/tesk/" cluster path, or a path
// of the default cluster. -1 when there is no cluster, or a part does not
// fit its 4095 bytes.
int SplitTablePath(const char *table, std::string *cluster, std::string *path);

}  // namespace tesk
