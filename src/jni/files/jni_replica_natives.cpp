// Natives of a table's replication relations: the tables it feeds
// (replicas, secondary indexes, change logs) and the tables that feed it
// (upstreams), added, changed, listed and removed. Descriptions come from
// Java as serialized messages and go to the table server unchanged.
#include "com_tesk_fs_jni_TeskClient.h"

#include <functional>
#include <string>

#include "dbserver.pb.h"
#include "jni/files/jni_open_files.h"
#include "jni/files/jni_table_call.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/replication/replica_admin_rpc.h"
#include "table/replication/replication_rpc.h"
#include "table/rpc/table_rpc.h"
#include "table/table_handle.h"

namespace tesk {
namespace jni {
namespace {

// The texts of a native that takes a description.
struct DescTexts {
  const char *noPath;
  const char *noDesc;
  const char *badDesc;
};

// The path and the description from Java (22, logged, for either
// missing or bytes that are not the message), then the table opened as
// the caller: 0 or the status, kept in `call`.
int OpenWithDesc(JNIEnv *env, TableCall &call, jbyteArray bytes,
                 google::protobuf::MessageLite *desc, jobject user, const DescTexts &texts,
                 const std::function<int()> &beforeOpen = nullptr) {
  if (call.path() == nullptr) {
    TESK_TRACE(JniCommon, Error, "%s", texts.noPath);
    return call.Fail(kInvalid);
  }
  if (bytes == nullptr) {
    TESK_TRACE(JniCommon, Error, "%s", texts.noDesc);
    return call.Fail(kInvalid);
  }
  if (!desc->ParseFromString(BytesOf(env, bytes))) {
    TESK_TRACE(JniCommon, Error, "%s", texts.badDesc);
    return call.Fail(kInvalid);
  }
  if (beforeOpen) {
    if (const int error = beforeOpen()) return error;
  }
  return call.Open(user);
}

// The natives that send one description: `op` with the opened table and
// the parsed description, its status into the result object.
template <typename Desc, typename Op>
void WithDesc(JNIEnv *env, jlong client, jstring path, jbyteArray bytes, jobject result,
              jobject user, const DescTexts &texts, Op op) {
  TableCall call(env, client, path);
  Desc desc;
  if (OpenWithDesc(env, call, bytes, &desc, user, texts) == 0) call.Fail(op(call, desc));
  call.Report(result);
}

// The table at the path opened as the caller (22, logged, without a
// path): 0 or the status.
int OpenByPath(TableCall &call, jobject user, const char *noPath) {
  if (call.path() != nullptr) return call.Open(user);
  TESK_TRACE(JniCommon, Error, "%s", noPath);
  return call.Fail(kInvalid);
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_listtablereplicas(
    JNIEnv *env, jobject, jlong client, jstring path, jboolean wantStats, jboolean listFlag,
    jboolean refreshNow, jboolean getSindexes, jboolean listFlag2, jobject result,
    jobject user) {
  TableCall call(env, client, path);
  jbyteArray out = nullptr;
  if (OpenByPath(call, user, "ListtableReplicas failed, could not get path name ") == 0) {
    ReplicaListOptions options;
    options.wantStats = wantStats == JNI_TRUE;
    options.listFlag = listFlag == JNI_TRUE;
    options.refreshNow = refreshNow == JNI_TRUE;
    options.indexes = getSindexes == JNI_TRUE;
    options.listFlag2 = listFlag2 == JNI_TRUE;
    options.schemaVersion = call.table()->schemaVersion();
    fs::TableReplicaListResponse reply;
    if (call.Fail(ListTableReplicas(call.client(), call.fid(), nullptr, options, &reply)) == 0) {
      out = SerializedBytes(env, reply);
    }
  }
  call.Report(result);
  return out;
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_listtableupstreams(
    JNIEnv *env, jobject, jlong client, jstring path, jobject result, jobject user) {
  TableCall call(env, client, path);
  jbyteArray out = nullptr;
  if (OpenByPath(call, user, "ListtableUpstreams failed, could not get path name ") == 0) {
    fs::TableUpstreamListResponse reply;
    if (call.Fail(ListTableUpstreams(call.client(), call.fid(), &reply)) == 0) {
      out = SerializedBytes(env, reply);
    }
  }
  call.Report(result);
  return out;
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_removetablereplica(
    JNIEnv *env, jobject, jlong client, jstring path, jbyteArray bytes, jobject result,
    jobject user) {
  WithDesc<fs::TableReplicaDesc>(
      env, client, path, bytes, result, user,
      {"RemoveTableReplica failed, could not get path name ",
       "RemoveTableReplica failed, could not get TableReplicaDesc",
       "RemoveTableReplica failed: TableReplicaDesc could not be parsed."},
      [](TableCall &call, const fs::TableReplicaDesc &desc) {
        return RemoveTableReplica(call.client(), call.fid(), desc);
      });
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_removetableupstream(
    JNIEnv *env, jobject, jlong client, jstring path, jbyteArray bytes, jobject result,
    jobject user) {
  WithDesc<fs::TableUpstreamDesc>(
      env, client, path, bytes, result, user,
      {"RemoveTableUpstream failed, could not get path name ",
       "RemoveTableUpstream failed, could not get TableUpstreamDesc",
       "RemoveTableUpstream failed: TableUpstreamDesc could not be parsed."},
      [](TableCall &call, const fs::TableUpstreamDesc &desc) {
        return RemoveTableUpstream(call.client(), call.fid(), desc);
      });
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_addtableupstream(
    JNIEnv *env, jobject, jlong client, jstring path, jbyteArray bytes, jobject result,
    jobject user) {
  WithDesc<fs::TableUpstreamDesc>(
      env, client, path, bytes, result, user,
      {"AddTableUpstream failed, could not get path name ",
       "AddTableUpstream failed, could not get TableUpstreamDesc",
       "AddTableUpstream failed, TableUpstreamDesc could not be parsed."},
      [](TableCall &call, const fs::TableUpstreamDesc &desc) {
        uint64_t version = 0;
        return AddTableUpstream(call.client(), call.fid(), desc, &version);
      });
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_addtablereplica(
    JNIEnv *env, jobject, jlong client, jstring path, jbyteArray bytes, jbyteArray setupBytes,
    jobject result, jobject user) {
  TableCall call(env, client, path);
  fs::TableReplicaDesc desc;
  fs::TableReplAutoSetupInfo setup;
  // A status the add never set (it was not asked) is 0.
  int copyInfo = 0, changeLogInfo = 0, indexInfo = 0;
  // The auto-setup information is read after the description, before the
  // table is opened.
  const auto readSetup = [&] {
    if (setupBytes == nullptr) return 0;
    const std::string raw = BytesOf(env, setupBytes);
    if (ClearPendingException(env)) {
      TESK_TRACE(JniCommon, Error, "AddTableReplica failed, could not get TableRepAutoSetupInfo");
      return call.Fail(kInvalid);
    }
    if (!setup.ParseFromString(raw)) {
      TESK_TRACE(JniCommon, Error,
                 "AddTableReplica failed, TableReplAutoSetupInfo could not be parsed.");
      return call.Fail(kInvalid);
    }
    return 0;
  };
  if (OpenWithDesc(env, call, bytes, &desc, user,
                   {"AddTableReplica failed, could not get path name ",
                    "AddTableReplica failed, could not get TableReplicaDesc",
                    "AddTableReplica failed, TableReplicaDesc could not be parsed."},
                   readSetup) == 0) {
    uint64_t version = 0;
    if (call.Fail(AddTableReplica(call.client(), call.fid(), desc,
                                  setupBytes != nullptr ? &setup : nullptr, &version, &copyInfo,
                                  &changeLogInfo, &indexInfo)) == 0) {
      RefreshSchemaOnAllTablets(call.client(), call.table(), version);
    }
  }
  call.Report(result);
  const fs::DBInternalDefaults kinds;
  if (desc.replicatypename() == kinds.changelogreplicatype()) return changeLogInfo;
  if (desc.replicatypename() == kinds.sireplicatype()) return indexInfo;
  return copyInfo;
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_edittablereplica(
    JNIEnv *env, jobject, jlong client, jstring path, jstring clusterText, jstring replicaText,
    jstring topicText, jboolean allColumns, jbyteArray bytes, jobject result, jobject user) {
  TableCall call(env, client, path);
  Utf8 cluster(env, clusterText), replica(env, replicaText), topic(env, topicText);
  fs::TableReplicaDesc desc;
  if (call.path() == nullptr) {
    TESK_TRACE(JniCommon, Error, "EditTableReplica failed, could not get path name ");
    call.Fail(kInvalid);
  } else if (bytes == nullptr) {
    TESK_TRACE(JniCommon, Error, "EditTableReplica failed, could not get TableReplicaDesc");
    call.Fail(kInvalid);
  } else if (cluster.get() == nullptr || replica.get() == nullptr) {
    TESK_TRACE(JniCommon, Error,
               "EditTableReplica failed, either clustername or replica-path not provided");
    call.Fail(kInvalid);
  } else if (topic.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "EditTableReplica failed, topic name not provided");
    call.Fail(kInvalid);
  } else if (!desc.ParseFromString(BytesOf(env, bytes))) {
    TESK_TRACE(JniCommon, Error, "EditTableReplica failed, TableReplicaDesc could not be parsed.");
    call.Fail(kInvalid);
  } else if (call.Open(user) == 0) {
    uint64_t version = 0;
    // An empty topic name names none.
    if (call.Fail(EditTableReplica(call.client(), call.fid(), cluster.get(), replica.get(),
                                   topic.size() > 0 ? topic.get() : nullptr,
                                   allColumns == JNI_TRUE, desc, &version)) == 0) {
      RefreshSchemaOnAllTablets(call.client(), call.table(), version);
    }
  }
  call.Report(result);
}

}  // extern "C"
