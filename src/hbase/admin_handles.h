// Administration handles: an admin handle bound to a connection (table
// operations run on the caller's thread; only its destruction is queued),
// and a column descriptor (a family name and its settings).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "dbserver.pb.h"
#include "hbase/handles.h"
#include "tesk/hbase.h"

namespace tesk {

class FennClient;
class TeskDBConnectionHandle;

class TeskDBAdminHandle : public TeskDBHandle {
 public:
  explicit TeskDBAdminHandle(TeskDBConnectionHandle *c);
  // The queued destruction: uncounts, calls back, deletes this handle;
  // with replication requests in flight, the last of them does it.
  void Run() override;
  bool ConnectionAlive() const { return alive->load(); }
  // Offers a replication request to the client worker pool without
  // waiting: true when taken (it then counts until ReplOpDone).
  bool SubmitReplOp(TeskDBHandle *op);
  // A replication request's callback has returned.
  void ReplOpDone();

  FennClient *fenn;
  TeskDBConnectionHandle *connection;
  hb_admin_destroy_cb destroyCallback = nullptr;
  void *userData = nullptr;
  std::shared_ptr<std::atomic<bool>> alive;
  std::mutex mutex;
  int32_t replOpsInFlight = 0;
  bool destroyPending = false;

 private:
  void Destroy();
};

class TeskDBColDescHandle : public TeskDBHandle {
 public:
  TeskDBColDescHandle(const unsigned char *name, size_t length)
      : TeskDBHandle(kColDescHandle), family(reinterpret_cast<const char *>(name), length) {}
  fs::SchemaFamily *Settings() { return attr.mutable_schfamily(); }

  std::string family;
  fs::ColumnFamilyAttr attr;
};

}  // namespace tesk

// Entry points of the object-store table code (C linkage, not exported):
// 0 for an OLT table, HB_ANSWER_NO for another; expiring the cached table.
extern "C" int32_t hb_admin_table_is_olt(hb_admin_t admin, const char *name_space,
                                         const char *table);
extern "C" int32_t hb_admin_table_invalidate(hb_admin_t admin, const char *name_space,
                                             const char *table);
