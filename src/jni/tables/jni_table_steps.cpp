/*
 * Turns the raw numbers Java passes as handles into checked native pointers, and keeps the
 * process-wide set of registered object addresses. A number from Java is looked up among the
 * handed-out objects before anything behind it is read, and a table pointer is filled in only
 * after every test has passed. The remaining helpers take that checked result and accept a null
 * table in it, so a native may call them after a refused check. Registered handles live from
 * RegisterJavaHandle to TakeJavaHandle, under one mutex.
 */
#include "jni/tables/jni_table_steps.h"

#include <cstdint>
#include <mutex>
#include <set>

#include "fs/data/data_path.h"
#include "fs/inode/inode.h"
#include "jni/files/jni_open_files.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_thread_user.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/rpc/tablet_entry.h"
#include "table/table_handle.h"
#include "table/table_open.h"
#include "table/tablet_cache.h"

namespace tesk {
namespace jni {

namespace {

// The mutex guards held, which stores bare addresses and owns none of the objects.
struct Handles {
  std::mutex mutex;
  std::set<const void *> held;
};
Handles &JavaHandles() {
  // Allocated once and not deleted, so the set stays usable for threads that still call in while
  // static objects are being destroyed at exit.
  static Handles *handles = new Handles();
  return *handles;
}

std::string FidText(const PlainFid &fid) {
  return std::to_string(fid.cid) + "." + std::to_string(fid.cinum) + "." +
         std::to_string(fid.uniq);
}

}  // namespace

// The inode is read only when held is true; otherwise the pointer is just a number from Java and
// is printed as one. A refused handle of 4096 gives "4096", while a held inode gives its
// three-part id even when it is no table.
std::string JavaTable::fid() const {
  if (table != nullptr) return FidText(table->fid());
  if (held) return FidText(inode->primaryFid());
  return std::to_string(reinterpret_cast<uintptr_t>(inode));
}

const char *JavaTable::path() const { return table != nullptr ? table->pathText() : "(nil)"; }

bool JavaTable::isJson() const { return table != nullptr && table->info().Flags().isJson; }

JavaTable CheckJavaTable(jlong client, jlong table) {
  JavaTable checked;
  checked.client = reinterpret_cast<FennClient *>(static_cast<uintptr_t>(client));
  checked.inode = reinterpret_cast<Inode *>(static_cast<uintptr_t>(table));
  // This lookup must precede every use of the inode, since the number may point anywhere. An early
  // return leaves table null, which makes ok() false.
  if (checked.inode == nullptr || !JavaInodeHeld(checked.inode)) return checked;
  checked.held = true;
  // Natives without a client handle check the table on its own client.
  if (checked.client == nullptr) checked.client = checked.inode->GetFennClient();
  DataPath *data = checked.client != nullptr ? JniDataPathOf(checked.client) : nullptr;
  if (data == nullptr) return checked;
  // Being held is not enough: the client's inode table must still count the inode as valid, and it
  // must be a table inode. Failing here leaves held true and table null, a state fid() can still
  // describe.
  if (!data->inodes().StateOf(checked.inode).valid || !checked.inode->IsTableInode()) {
    return checked;
  }
  checked.table = TableOf(checked.inode);
  return checked;
}

int SetTableUser(JNIEnv *env, FennClient *client, jobject user) {
  const int rc = SetThreadUser(env, client, user);
  if (rc != 0) {
    TESK_TRACE(JniCommon, Error, "Error setting thread user: %s(%lld)", ApiCommonErrorString(rc),
               (long long)rc);
  }
  return rc;
}

void ForgetIfStale(const JavaTable &table, int result) {
  if (result == kStale && table.table != nullptr) table.table->ForgetPath();
}

void SlowOperationLine(const SlowOpTimer &timer, SlowOperation op, const JavaTable &table,
                       const std::string &key) {
  const long long ms = timer.DueMs();
  // A negative DueMs means no line is due, and returning here spares quick operations the tablet
  // lookup below.
  if (ms < 0) return;
  const PlainFid fid = table.table != nullptr ? table.table->fid() : PlainFid{};
  const auto c = (unsigned long long)fid.cid, i = (unsigned long long)fid.cinum,
             u = (unsigned long long)fid.uniq;
  TabletEntry tablet;
  // The tests run left to right, so the lookup happens only with a key and a checked table. When
  // it does not succeed, the branches below pick a message without the tablet's id.
  const bool found = !key.empty() && table.table != nullptr &&
                     TabletCache::GetTablet(table.table, table.client, key, &tablet, false) == 0;
  const auto tc = (unsigned long long)tablet.fid.cid, ti = (unsigned long long)tablet.fid.cinum,
             tu = (unsigned long long)tablet.fid.uniq;
  if (op == SlowOperation::kGet && found) {
    TESK_TRACE(
        JniCommon, Error,
        "Get() operation for table %s with fid %llu.%llu.%llu tablet %llu.%llu.%llu took %lld ms",
        table.path(), c, i, u, tc, ti, tu, ms);
  } else if (op == SlowOperation::kGet) {
    TESK_TRACE(JniCommon, Error,
               "Get() operation for table %s with fid %llu.%llu.%llu took %lld ms", table.path(), c,
               i, u, ms);
  } else if (found) {
    TESK_TRACE(
        JniCommon, Error,
        "UpdateAndGet() operation for table %s with fid %llu.%llu.%llu, tablet %llu.%llu.%llu took %lld ms",
        table.path(), c, i, u, tc, ti, tu, ms);
  } else {
    TESK_TRACE(JniCommon, Error,
               "UpdateAndGet() operation for table %s with fid %llu.%llu.%llu took %lld ms",
               table.path(), c, i, u, ms);
  }
}

void RegisterJavaHandle(const void *object) {
  std::lock_guard<std::mutex> lock(JavaHandles().mutex);
  JavaHandles().held.insert(object);
}

bool JavaHandleHeld(const void *object) {
  std::lock_guard<std::mutex> lock(JavaHandles().mutex);
  return object != nullptr && JavaHandles().held.count(object) != 0;
}

// The test and the removal are one step under the lock, so of two threads releasing the same
// handle only one gets true and may free the object.
bool TakeJavaHandle(const void *object) {
  std::lock_guard<std::mutex> lock(JavaHandles().mutex);
  return object != nullptr && JavaHandles().held.erase(object) != 0;
}

}  // namespace jni
}  // namespace tesk
