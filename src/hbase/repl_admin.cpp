// hb_admin_repl_*: the checks on the caller's thread and the submission
// of the request to the client worker pool through the admin handle.
// Refusals reach the callback on the calling thread.
#include <new>

#include "hbase/admin_handles.h"
#include "hbase/repl_handle.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

using namespace tesk;

namespace {

// A null handle and one whose connection is gone both give null, so the callers refuse them alike
// with kInvalid.
TeskDBAdminHandle *UsableAdmin(hb_admin_t handle) {
  auto *admin = reinterpret_cast<TeskDBAdminHandle *>(handle);
  return admin != nullptr && admin->ConnectionAlive() ? admin : nullptr;
}

// The one refusal told by the return value, as there is no callback to carry it. The other
// refusals in this code call the callback with the error and return 0, so a return of 0 does not
// mean that the request was accepted.
int32_t NullCallback() {
  TESK_TRACE(LibHdfsApi, Error, "callback is NULL");
  return kInvalid;
}

// Add replica, edit and auto setup: the program's descriptor is the
// request; it stays the program's.
int32_t SubmitDescriptor(hb_admin_t handle, hb_repl_t d, hb_repl_desc_cb cb, void *extra,
                         ReplOpKind kind, const char *busyText) {
  if (cb == nullptr) return NullCallback();
  TeskDBAdminHandle *admin = UsableAdmin(handle);
  if (admin == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "admin handle is NULL");
    cb(kInvalid, handle, d, extra);
    return 0;
  }
  if (d == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "replication handle is NULL");
    cb(kInvalid, handle, nullptr, extra);
    return 0;
  }
  TeskDBReplHandle *desc = AsRepl(d);
  desc->admin = admin;
  // Add, edit and auto setup all need both names; when both are missing, the trace names the
  // source.
  if (desc->srcTable.text == nullptr || desc->replicaTable.text == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "%s",
               desc->srcTable.text == nullptr ? "src table is NULL" : "replica table is NULL");
    cb(kInvalid, handle, d, extra);
    return 0;
  }
  // Checked for auto setup only: add and edit go on with the same two flags set.
  if (kind == kAutoSetup && desc->multiMaster.value && desc->useExistingReplica.value) {
    TESK_TRACE(LibHdfsApi, Error, "cannot use multi-master option with pre-existing replica table");
    cb(kReplMultiMasterExisting, handle, d, extra);
    return 0;
  }
  // The descriptor has one slot each for kind, callback and user data, so a second request would
  // overwrite those of the one still running. This test has to stay before the three assignments.
  if (desc->busy) {
    TESK_TRACE(LibHdfsApi, Error, "%s", busyText);
    cb(kReplBusy, handle, d, extra);
    return 0;
  }
  desc->opKind = kind;
  desc->descCallback = cb;
  desc->userData = extra;
  // Set before the submission, because a worker may finish the request before SubmitReplOp
  // returns, and a late store would then leave an idle descriptor busy.
  desc->busy = true;
  if (!admin->SubmitReplOp(desc)) {
    // Cleared before the callback, so that the callback can submit the same descriptor again.
    desc->busy = false;
    cb(kNotAvailable, handle, d, extra);
  }
  return 0;
}

// The other kinds: a handle of the library's, deleted after its callback.
// `fill` stores the caller's arguments and callback; `refuse` calls the
// callback in its shape with an error.
template <typename Fill, typename Refuse>
int32_t SubmitOwned(hb_admin_t handle, const char *nullTable, const char *what, ReplOpKind kind,
                    void *extra, Fill fill, Refuse refuse) {
  TeskDBAdminHandle *admin = UsableAdmin(handle);
  // `nullTable` is the text for a missing table name, or null when the names are there; a bad
  // admin handle is reported first.
  if (admin == nullptr || nullTable != nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "%s", admin == nullptr ? "admin handle is NULL" : nullTable);
    refuse(kInvalid);
    return 0;
  }
  // The nothrow form turns a failed allocation into kNoMemory for the callback instead of an
  // exception passing through the C entry points.
  auto *op = new (std::nothrow) TeskDBReplHandle();
  if (op == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "memory allocation failed for %s", what);
    refuse(kNoMemory);
    return 0;
  }
  op->admin = admin;
  op->opKind = kind;
  op->userData = extra;
  // Everything is stored before the submission, since a worker may read the handle at once. After
  // a successful submission `op` is not touched here: it may already be deleted.
  fill(op);
  if (!admin->SubmitReplOp(op)) {
    // A handle that was not accepted gets no later callback to end it, so it is deleted here.
    // `refuse` works from the caller's arguments and can run after the delete.
    delete op;
    refuse(kNotAvailable);
  }
  return 0;
}

// Serves the entry points that take a source and a replica name; they differ only in kind and
// trace text.
int32_t SubmitTablePair(hb_admin_t handle, const char *src, const char *replica,
                        hb_repl_tables_cb cb, void *extra, ReplOpKind kind, const char *what) {
  if (cb == nullptr) return NullCallback();
  const char *nullTable = src == nullptr       ? "source table is NULL"
                          : replica == nullptr ? "replica table is NULL"
                                               : nullptr;
  // Both lambdas capture by reference, which holds because SubmitOwned calls them only before it
  // returns; the handle keeps `cb` itself, not a lambda.
  return SubmitOwned(
      handle, nullTable, what, kind, extra,
      [&](TeskDBReplHandle *op) {
        op->srcTable = ReplText{src, true};
        op->replicaTable = ReplText{replica, true};
        op->tablesCallback = cb;
      },
      [&](int32_t err) { cb(err, handle, src, replica, extra); });
}

}  // namespace

extern "C" {

int32_t hb_admin_repl_add_replica(hb_admin_t admin, hb_repl_t desc, hb_repl_desc_cb cb,
                                  void *extra) {
  return SubmitDescriptor(admin, desc, cb, extra, kAddReplica, "add replica not finished");
}

int32_t hb_admin_repl_edit_replica(hb_admin_t admin, hb_repl_t desc, hb_repl_desc_cb cb,
                                   void *extra) {
  return SubmitDescriptor(admin, desc, cb, extra, kEditReplica, "edit replica not finished");
}

int32_t hb_admin_repl_auto_setup(hb_admin_t admin, hb_repl_t desc, hb_repl_desc_cb cb,
                                 void *extra) {
  return SubmitDescriptor(admin, desc, cb, extra, kAutoSetup,
                          "replication autosetup not finished");
}

int32_t hb_admin_repl_add_upstream(hb_admin_t admin, const char *src, const char *replica,
                                   hb_repl_tables_cb cb, void *extra) {
  return SubmitTablePair(admin, src, replica, cb, extra, kAddUpstream, "add upstream");
}

int32_t hb_admin_repl_remove_replica(hb_admin_t admin, const char *src, const char *replica,
                                     hb_repl_tables_cb cb, void *extra) {
  return SubmitTablePair(admin, src, replica, cb, extra, kRemoveReplica, "remove replica");
}

int32_t hb_admin_repl_remove_upstream(hb_admin_t admin, const char *src, const char *replica,
                                      hb_repl_tables_cb cb, void *extra) {
  return SubmitTablePair(admin, src, replica, cb, extra, kRemoveUpstream, "remove upstream");
}

int32_t hb_admin_repl_pause_replica(hb_admin_t admin, const char *src, const char *replica,
                                    hb_repl_tables_cb cb, void *extra) {
  return SubmitTablePair(admin, src, replica, cb, extra, kPauseReplica, "pause replica");
}

int32_t hb_admin_repl_resume_replica(hb_admin_t admin, const char *src, const char *replica,
                                     hb_repl_tables_cb cb, void *extra) {
  return SubmitTablePair(admin, src, replica, cb, extra, kResumeReplica, "resume replica");
}

int32_t hb_admin_repl_list_replica(hb_admin_t handle, const char *table, bool refreshNow,
                                   hb_repl_list_replica_cb cb, void *extra) {
  if (cb == nullptr) return NullCallback();
  // On a refusal the callback gets null in place of the list, with the table and `refreshNow` as
  // they were passed.
  return SubmitOwned(
      handle, table == nullptr ? "source table is NULL" : nullptr, "list replica", kListReplica,
      extra,
      [&](TeskDBReplHandle *op) {
        op->srcTable = ReplText{table, true};
        op->refreshNow = ReplFlag{refreshNow, true};
        op->listReplicaCallback = cb;
      },
      [&](int32_t err) { cb(err, handle, table, nullptr, refreshNow, extra); });
}

int32_t hb_admin_repl_list_upstream(hb_admin_t handle, const char *replica,
                                    hb_repl_list_upstream_cb cb, void *extra) {
  if (cb == nullptr) return NullCallback();
  return SubmitOwned(
      handle, replica == nullptr ? "replica table is NULL" : nullptr, "list upstream",
      kListUpstream, extra,
      [&](TeskDBReplHandle *op) {
        op->replicaTable = ReplText{replica, true};
        op->listUpstreamCallback = cb;
      },
      [&](int32_t err) { cb(err, handle, replica, nullptr, extra); });
}

}  // extern "C"
