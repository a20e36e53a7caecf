// Natives of a table's column families (listed from the table server or
// from the schema the client holds, created, changed, removed) and of
// single tablets (split, merged, compacted; these keep the thread's
// identity and write only the result object's "error").
#include "com_tesk_fs_jni_TeskClient.h"

#include <string>

#include "dbserver.pb.h"
#include "error.pb.h"
#include "jni/files/jni_table_call.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/api_common_admin.h"
#include "table/admin/family_admin_rpc.h"
#include "table/admin/tablet_maintenance_rpc.h"
#include "table/table_handle.h"

namespace tesk {
namespace jni {
namespace {

// The texts of one tablet native.
struct RegionTexts {
  const char *noFid;
  const char *emptyFid;
  const char *enter;
  const char *exit;
};

// The shape of the three tablet natives: the fid text (null or empty: 22
// and nothing sent), then `op` with the tablet's fid.
template <typename Op>
void RegionNative(JNIEnv *env, jlong client, jstring fidText, jobject result,
                  const RegionTexts &texts, Op op) {
  CacheJniResultFieldIds(env, result);
  Utf8 text(env, fidText);
  int status = 0;
  if (text.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "%s", texts.noFid);
    status = kInvalid;
  } else if (text.size() == 0) {
    TESK_TRACE(JniCommon, Error, "%s", texts.emptyFid);
    status = kInvalid;
  } else {
    TESK_TRACE(JniCommon, Debug, texts.enter, text.get());
    PlainFid fid;
    status = JavaFidText(env, fidText, &fid, texts.noFid);
    if (status == 0)
      op(reinterpret_cast<FennClient *>(static_cast<uintptr_t>(client)), fid, &status);
    TESK_TRACE(JniCommon, Debug, texts.exit, text.get(),
               static_cast<long long>(status < 0 ? -status : status));
  }
  if (status != 0 && result != nullptr) SetJniResultErrorField(env, status, result);
}

// The attributes of a family from Java: 0, or 22 (logged with the
// native's texts) for no bytes or bytes that are not attributes.
int ReadFamilyAttr(JNIEnv *env, jbyteArray bytes, fs::ColumnFamilyAttr *attr,
                   const char *noAttr, const char *badAttr) {
  if (bytes == nullptr) {
    TESK_TRACE(JniCommon, Error, "%s", noAttr);
    return kInvalid;
  }
  if (!attr->ParseFromString(BytesOf(env, bytes))) {
    TESK_TRACE(JniCommon, Error, "%s", badAttr);
    return kInvalid;
  }
  return 0;
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_listcolumnfamily(
    JNIEnv *env, jobject, jlong client, jstring path, jboolean fromServer, jboolean useCached,
    jobject result, jobject user) {
  TableCall call(env, client, path);
  call.NoFlushOnClose();
  jbyteArray out = nullptr;
  if (call.path() == nullptr) {
    TESK_TRACE(JniCommon, Error, "ListColumnFamily failed, could not get path name ");
    call.Fail(kInvalid);
  } else if (call.Open(user) == 0) {
    std::string bytes;
    if (fromServer == JNI_TRUE) {
      fs::ColumnFamilyScanResponse reply;
      if (call.Fail(ListColumnFamily(call.client(), call.fid(), true, false, &reply)) == 0) {
        if (!reply.has_tablefid()) ToFidMsg(call.fid(), reply.mutable_tablefid());
        bytes = reply.SerializeAsString();
      }
    } else {
      // The schema the table holds, refreshed when missing or stale (or
      // always, without `useCached`).
      call.table()->info().GetSchemaBytes(call.client(), useCached == JNI_TRUE, &bytes);
    }
    if (call.status() == 0 && bytes.empty()) {
      call.Fail(kBadFile);
    } else if (call.status() == 0) {
      out = NewBytes(env, bytes.data(), bytes.size());
      if (out == nullptr) {
        ClearPendingException(env);
        call.Fail(kNoMemory);
      }
    }
  }
  call.Report(result);
  return out;
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_createcolumnfamily(
    JNIEnv *env, jobject, jlong client, jstring path, jstring familyText, jbyteArray attrBytes,
    jobject result, jobject user) {
  TableCall call(env, client, path);
  Utf8 family(env, familyText);
  fs::ColumnFamilyAttr attr;
  fs::ExtendedError extended;
  if (call.path() == nullptr) {
    TESK_TRACE(JniCommon, Error, "CreateColumnFamily failed, could not get path name ");
    call.Fail(kInvalid);
  } else if (family.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "CreateColumnFamily failed, could not get column name ");
    call.Fail(kInvalid);
  } else if (call.Fail(ReadFamilyAttr(env, attrBytes, &attr,
                                      "CreateColumnFamily failed, could not get SchemaFamily",
                                      "CreateColumnFamily failed, schemaFamily could not be "
                                      "parsed.")) == 0 &&
             call.Open(user) == 0) {
    call.Fail(ApiCommonCreateColumnFamily(call.client(), call.fid(), family.get(), attr,
                                          &extended));
  }
  call.Report(result, extended);
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_modifycolumnfamily(
    JNIEnv *env, jobject, jlong client, jstring path, jstring familyText, jbyteArray attrBytes,
    jint policyOp, jobject result, jobject user) {
  TableCall call(env, client, path);
  Utf8 family(env, familyText);
  fs::ColumnFamilyAttr attr;
  fs::ExtendedError extended;
  if (call.path() == nullptr) {
    TESK_TRACE(JniCommon, Error, "ModifyColumnFamily failed, could not get path name ");
    call.Fail(kInvalid);
  } else if (family.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "ModifyColumnFamily failed, could not get column name ");
    call.Fail(kInvalid);
  } else if (call.Fail(ReadFamilyAttr(env, attrBytes, &attr,
                                      "ModifyColumnFamily failed, could not get SchemaFamily",
                                      "ModifyColumnFamily failed, schemaFamily could not be "
                                      "parsed.")) == 0 &&
             call.Open(user) == 0) {
    call.Fail(ApiCommonModifyColumnFamily(call.client(), call.fid(), family.get(), attr,
                                          policyOp, &extended));
  }
  call.Report(result, extended);
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_deletecolumnfamily(
    JNIEnv *env, jobject, jlong client, jstring path, jstring familyText, jobject result,
    jobject user) {
  TableCall call(env, client, path);
  Utf8 family(env, familyText);
  if (call.path() == nullptr) {
    TESK_TRACE(JniCommon, Error, "DeleteColumnFamily failed, could not get path name ");
    call.Fail(kInvalid);
  } else if (family.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "DeleteColumnFamily failed, could not get column name ");
    call.Fail(kInvalid);
  } else if (call.Open(user) == 0) {
    call.Fail(ApiCommonDeleteColumnFamily(call.client(), call.fid(), family.get()));
  }
  call.Report(result);
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_splittableregion(JNIEnv *env, jobject,
                                                                       jlong client,
                                                                       jstring fid,
                                                                       jboolean ignoreTooSmall,
                                                                       jobject result) {
  RegionNative(env, client, fid, result,
               {"splittableregion failed, could not get fid",
                "splittableregion failed, invalid fid",
                " -- Enter JNI splittableregion -- fid = %s",
                "-- Exit JNI splittableregion-- %s, err %lld"},
               [&](FennClient *c, const PlainFid &tablet, int *status) {
                 *status = SplitTableRegion(c, tablet, ignoreTooSmall == JNI_TRUE);
               });
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_mergetableregion(JNIEnv *env, jobject,
                                                                       jlong client,
                                                                       jstring fid,
                                                                       jobject result) {
  RegionNative(env, client, fid, result,
               {"mergetableregion failed, could not get fid",
                "mergetableregion failed, invalid fid",
                " -- Enter JNI mergetableregion -- fid = %s",
                "-- Exit JNI mergetableregion-- %s, err %lld"},
               [](FennClient *c, const PlainFid &tablet, int *status) {
                 *status = MergeTableRegion(c, tablet);
               });
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_packtableregion(JNIEnv *env, jobject,
                                                                      jlong client,
                                                                      jstring fid,
                                                                      jint compactionType,
                                                                      jobject result) {
  RegionNative(env, client, fid, result,
               {"packtableregion failed, could not get fid",
                "packtableregion failed, invalid fid",
                " -- Enter JNI packtableregion -- fid = %s",
                "-- Exit JNI packtableregion-- %s, err %lld"},
               [&](FennClient *c, const PlainFid &tablet, int *status) {
                 *status = PackTableRegion(c, tablet, compactionType);
               });
}

}  // extern "C"
