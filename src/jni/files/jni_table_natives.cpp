// Natives that open a table for Java and read or change its attributes and
// statistics: the table server's replies go back serialized, failures into
// the result object. Log compaction of a stream table is switched by adding
// or removing its log-compaction replica, never sent as an attribute.
#include "com_tesk_fs_jni_TeskClient.h"

#include <string>
#include <vector>

#include "config/fc_cluster_conf.h"
#include "dbserver.pb.h"
#include "error.pb.h"
#include "fs/inode/inode.h"
#include "jni/files/jni_open_files.h"
#include "jni/files/jni_table_call.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/api_common_admin.h"
#include "table/admin/tablet_maintenance_rpc.h"
#include "table/replication/replica_admin_rpc.h"
#include "table/rpc/table_rpc.h"
#include "table/stream/stream_server_calls.h"
#include "table/table_handle.h"
#include "table/table_layer.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace jni {
namespace {

jlong HandleOf(Inode *inode) { return static_cast<jlong>(reinterpret_cast<uintptr_t>(inode)); }

// The name of the cluster the library takes as its default ("" when
// none is configured).
std::string DefaultClusterName() {
  FcClusterConf *conf = ProcessClusterConf();
  const char *name = conf != nullptr ? conf->GetDefaultClusterName() : nullptr;
  return name != nullptr ? name : "";
}

// Log compaction C of a stream table: the stream server is told, and the
// table's log-compaction replica on the default cluster is added (C 1 or
// 2, for the stream's message family) or removed (C 0).
int SwitchLogCompaction(TableCall &call, int compaction) {
  fs::FidMsg fid;
  ToFidMsg(call.fid(), &fid);
  if (const int error =
          StreamServerCalls(call.client()).AddLogCompactionEvent(fid, compaction, nullptr, 0, 0)) {
    return error;
  }
  fs::TableReplicaDesc desc;
  desc.set_clustername(DefaultClusterName());
  desc.set_replicatypename(fs::DBInternalDefaults().lcindexreplicatype());
  if (compaction == fs::CompactionDisable) {
    return RemoveTableReplica(call.client(), call.fid(), desc);
  }
  desc.set_replicastate(fs::REPLICA_STATE_WAIT_TILL_BULKLOAD);
  int32_t family = 0;
  if (const int error = ApiCommonGetColumnFamilyId(
          call.client(), call.table(), fs::TolvanInternalDefaults().messagefamily().c_str(),
          &family)) {
    return error;
  }
  desc.add_columns()->set_familyid(family);
  desc.set_throttle(true);
  // The add carries an auto-setup record, an empty one.
  const fs::TableReplAutoSetupInfo setup;
  uint64_t version = 0;
  int copyInfo = 0;
  return AddTableReplicaWithSetup(call.client(), call.fid(), desc, &setup, &version, &copyInfo);
}

// The split keys of a new table, each element's bytes in order: false
// for a null element.
bool SplitKeysOf(JNIEnv *env, jobjectArray array, std::vector<std::string> *keys) {
  const jsize count = env->GetArrayLength(array);
  for (jsize i = 0; i < count; ++i) {
    auto element = static_cast<jbyteArray>(env->GetObjectArrayElement(array, i));
    if (element == nullptr) return false;
    keys->push_back(BytesOf(env, element));
    env->DeleteLocalRef(element);
  }
  return true;
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_TeskClient_opentable(JNIEnv *env, jobject,
                                                                 jlong client, jstring path,
                                                                 jobject result, jobject user) {
  TableCall call(env, client, path);
  if (call.path() == nullptr) {
    TESK_TRACE(JniCommon, Error, "OpenTable failed, could not get path name ");
    call.Fail(kInvalid);
    call.Report(result);
    return 0;
  }
  TraceLongText(false, " -- Enter JNI OpenTable -- %s", call.path());
  call.Open(user);
  call.Report(result);
  Inode *inode = call.KeepOpen();
  TraceLongText(false, "-- Exit JNI OpenTable -- %s, inode %p, err %d", call.path(),
                static_cast<void *>(inode), call.status() < 0 ? -call.status() : call.status());
  return HandleOf(inode);
}

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_TeskClient_opentablewithfid(JNIEnv *env, jobject,
                                                                        jlong client,
                                                                        jstring fidText,
                                                                        jobject result,
                                                                        jobject user) {
  TableCall call(env, client, nullptr);
  Utf8 text(env, fidText);
  if (text.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "OpenTable failed, could not get indexFid ");
    call.Fail(kInvalid);
    call.Report(result);
    return 0;
  }
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI OpenTable -- %s", text.get());
  call.OpenFidText(user, text.get());
  call.Report(result);
  Inode *inode = call.KeepOpen();
  TESK_TRACE(JniCommon, Debug, "-- Exit JNI OpenTable -- %s, inode %p, err %lld", text.get(),
             static_cast<void *>(inode),
             static_cast<long long>(call.status() < 0 ? -call.status() : call.status()));
  return HandleOf(inode);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_gettableattr(JNIEnv *env, jobject,
                                                                         jlong client,
                                                                         jstring path,
                                                                         jobject result,
                                                                         jobject user) {
  fs::GetTableSchemaResponse reply;
  TableCall call(env, client, path);
  jbyteArray out = nullptr;
  if (call.path() == nullptr) {
    TESK_TRACE(JniCommon, Error, "ListTableAttr failed, could not get path name ");
    call.Fail(kInvalid);
  } else if (call.Open(user) == 0 &&
             call.Fail(GetTableAttr(call.client(), call.fid(), 0, false, &reply)) == 0) {
    if (reply.ByteSizeLong() == 0) {
      call.Fail(kBadFile);
    } else {
      out = SerializedBytes(env, reply);
      if (out == nullptr) call.Fail(kNoMemory);
      // The table keeps the attributes it was just told.
      call.table()->info().SetTableAttr(reply.attr());
    }
  }
  call.Report(result);
  return out;
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_gettablebasicattrs(
    JNIEnv *env, jobject, jlong client, jstring path, jobject result, jobject user) {
  TableCall call(env, client, path);
  jbyteArray out = nullptr;
  if (call.PathRead(path, "GetTableBasicAttrs failed, table path cannot be null",
                    "GetTableBasicAttrs failed, could not get table path") &&
      call.Open(user) == 0) {
    fs::OpenBasicAttrs attrs;
    call.table()->info().OpenAttrs(&attrs);
    out = SerializedBytes(env, attrs);
  }
  call.Report(result);
  return out;
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_gettablestats(JNIEnv *env, jobject,
                                                                          jlong client,
                                                                          jstring path,
                                                                          jstring indexFid,
                                                                          jobject result,
                                                                          jobject user) {
  TableCall call(env, client, path);
  jbyteArray out = nullptr;
  if (call.PathRead(path, "GetTableStats failed, table path cannot be null",
                    "GetTableStats failed, could not get table path") &&
      OpenPathOrIndex(env, call, indexFid, user,
                      "GetTableStats failed, could not get index fid") == 0) {
    // What the table holds: the statistics the table server last sent.
    out = SerializedBytes(env, call.table()->info().GetTableBasicStats());
  }
  call.Report(result);
  return out;
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_modifytableattr(
    JNIEnv *env, jobject, jlong client, jstring path, jbyteArray attrBytes, jbyteArray acesBytes,
    jboolean requestFlag, jint policyOp, jobject result, jobject user) {
  TableCall call(env, client, path);
  fs::TableAttr attr;
  fs::TableAces aces;
  fs::ExtendedError extended;
  if (call.path() == nullptr) {
    TESK_TRACE(JniCommon, Error, "ModifyTableAttr failed, could not get path name ");
    call.Fail(kInvalid);
  } else if (attrBytes == nullptr) {
    TESK_TRACE(JniCommon, Error, "ModifyTableAttr failed, could not get AttrNameValue");
    call.Fail(kInvalid);
  } else if (!attr.ParseFromString(BytesOf(env, attrBytes))) {
    TESK_TRACE(JniCommon, Error, "ModifyTableAttr failed, Attr could not be parsed.");
    call.Fail(kInvalid);
  } else if (acesBytes == nullptr || !aces.ParseFromString(BytesOf(env, acesBytes))) {
    TESK_TRACE(JniCommon, Error, "ModifyTableAttr failed, Aces could not be parsed.");
    call.Fail(kInvalid);
  } else if (call.Open(user) == 0) {
    if (attr.has_tolvanattr() && attr.tolvanattr().has_compaction()) {
      // The server never receives the setting itself.
      if (call.Fail(SwitchLogCompaction(call, attr.tolvanattr().compaction())) == 0) {
        attr.mutable_tolvanattr()->clear_compaction();
      }
    }
    uint64_t version = 0;
    if (call.status() == 0 &&
        call.Fail(ModifyTableAttr(call.client(), call.fid(), &attr, &aces,
                                  requestFlag == JNI_TRUE, policyOp, &version, nullptr,
                                  &extended)) == 0) {
      RefreshSchemaOnAllTablets(call.client(), call.table(), version);
    }
  }
  call.Report(result, extended);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_tabletstat(JNIEnv *env, jobject,
                                                                       jlong client,
                                                                       jstring tabletFid,
                                                                       jobject result) {
  CacheJniResultFieldIds(env, result);
  Utf8 text(env, tabletFid);
  int status = 0;
  jbyteArray out = nullptr;
  if (text.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "tabletstat failed, could not extract fid");
    status = kInvalid;
  } else if (text.size() == 0) {
    TESK_TRACE(JniCommon, Error, "tabletstat failed, invalid fid, FID name length of 0");
    status = kInvalid;
  } else {
    TESK_TRACE(JniCommon, Debug, " -- Enter JNI tabletstat -- fid = %s", text.get());
    PlainFid fid;
    fs::TabletStatResponse reply;
    status = JavaFidText(env, tabletFid, &fid, "tabletstat failed, could not extract fid");
    if (status == 0) {
      status = TabletStat(reinterpret_cast<FennClient *>(static_cast<uintptr_t>(client)), fid,
                          &reply);
    }
    if (status == 0) out = SerializedBytes(env, reply);
    TESK_TRACE(JniCommon, Debug, "-- Exit JNI tabletstat-- %s, err %lld", text.get(),
               static_cast<long long>(status < 0 ? -status : status));
  }
  // The tablet natives keep the thread's identity and write only "error".
  if (status != 0 && result != nullptr) SetJniResultErrorField(env, status, result);
  return out;
}

JNIEXPORT jstring JNICALL Java_com_tesk_fs_jni_TeskClient_createtable(
    JNIEnv *env, jobject, jlong client, jstring path, jstring userText, jbyteArray attrBytes,
    jbyteArray acesBytes, jint mode, jobjectArray splitArray, jboolean wantServer,
    jint extraAttr, jobject result, jobject user) {
  TableCall call(env, client, path);
  if (call.path() == nullptr) {
    TESK_TRACE(JniCommon, Error, "CreateTable failed, could not get path name ");
    call.Fail(kInvalid);
    call.Report(result);
    return nullptr;
  }
  TraceLongText(false, " -- Enter JNI CreateTable -- %s", call.path());
  std::vector<std::string> splitKeys;
  bool keysRead = splitArray == nullptr || SplitKeysOf(env, splitArray, &splitKeys);
  fs::TableAttr attr;
  fs::TableAces aces;
  fs::ExtendedError extended;
  PlainFid table;
  Utf8 owner(env, userText);
  if (!keysRead) {
    TESK_TRACE(JniCommon, Error, "CreateTable failed, a split key is missing");
    call.Fail(kInvalid);
  } else if (call.ops() == nullptr ||
             call.Fail(SetThreadUser(env, call.client(), user)) != 0) {
    if (call.status() == 0) call.Fail(kInvalid);
  } else if (!attr.ParseFromString(BytesOf(env, attrBytes))) {
    TESK_TRACE(JniCommon, Error, "CreateTable failed, TableAttr could not be parsed.");
    call.Fail(kInvalid);
  } else if (!aces.ParseFromString(BytesOf(env, acesBytes))) {
    TESK_TRACE(JniCommon, Error, "CreateTable failed, TableAces could not be parsed.");
    call.Fail(kInvalid);
  } else {
    call.Fail(apiCommonCreateTable(call.client(), call.ops(), call.path(), &table, owner.get(),
                                   mode, &attr, &aces, splitArray != nullptr ? &splitKeys : nullptr,
                                   extraAttr, &extended));
  }
  jstring out = nullptr;
  if (call.status() != 0) {
    call.Report(result, extended);
  } else if (wantServer == JNI_TRUE) {
    std::string server;
    if (JniMasterServerText(call.client(), table.cid, &server) != 0 || server.empty()) {
      TESK_TRACE(JniCommon, Error, "CreateTable, Could not get server info for cid %u", table.cid);
    } else if ((out = env->NewStringUTF(server.c_str())) == nullptr) {
      ClearPendingException(env);
    }
  }
  TraceLongText(false, "-- Exit JNI CreateTable -- %s, err %d", call.path(),
                call.status() < 0 ? -call.status() : call.status());
  return out;
}

}  // extern "C"
