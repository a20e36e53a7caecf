// The natives of the Java stream administration class: a native admin
// handle opened with the Java identity, streams created from serialized
// descriptors, topics created, edited, deleted and compacted, and
// metadata and statistics returned serialized (null with "error" set on
// the result object on failure).
#include "com_tesk_fs_jni_TolvanJniAdmin.h"

#include <memory>
#include <string>

#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_user_info.h"
#include "jni/streams/jni_stream_side.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/handle_registry.h"
#include "streams/tolvan_admin.h"

using namespace tesk;
using namespace tesk::jni;

namespace {

// An admin this process opened and has not closed, or null.
TolvanAdmin *AdminOf(jlong address) {
  void *p = reinterpret_cast<void *>(static_cast<uintptr_t>(address));
  return p != nullptr && stream_handles::IsValid(p, stream_magic::kAdmin)
             ? static_cast<TolvanAdmin *>(p)
             : nullptr;
}

// The string's modified UTF-8, released at once; false when it cannot be
// read (logged with `what`).
bool Read(JNIEnv *env, jstring text, const char *what, std::string *out) {
  const Utf8 chars(env, text);
  if (chars.get() == nullptr) {
    ClearPendingException(env);
    TESK_TRACE(StreamsClient, Error, "Could not extract %s from java string", what);
    return false;
  }
  out->assign(chars.get(), chars.size());
  return true;
}

// The int field "error" of the result object, when it has one.
void SetError(JNIEnv *env, jobject result, int error) {
  if (result == nullptr) return;
  jclass cls = env->GetObjectClass(result);
  jfieldID field = env->GetFieldID(cls, "error", "I");
  env->DeleteLocalRef(cls);
  if (field == nullptr) {
    ClearPendingException(env);
    return;
  }
  env->SetIntField(result, field, error);
}

jbyteArray Serialized(JNIEnv *env, const google::protobuf::MessageLite &message, jobject result) {
  const std::string bytes = message.SerializeAsString();
  jbyteArray array = NewBytes(env, bytes.data(), bytes.size());
  if (array == nullptr) {
    ClearPendingException(env);
    SetError(env, result, kNoMemory);
  }
  return array;
}

// The common frame of the int natives that take a topic: 22 for a zero or
// unknown admin (a call that did nothing must not answer success) and for
// a name that cannot be read.
template <typename Op>
jint OnTopic(JNIEnv *env, jlong address, jstring name, Op op) {
  TolvanAdmin *admin = AdminOf(address);
  if (admin == nullptr) return kInvalid;
  std::string topic;
  if (!Read(env, name, "topic", &topic)) return kInvalid;
  return op(admin, topic);
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_TolvanJniAdmin_OpenAdmin(JNIEnv *env, jobject,
                                                                      jobject userInfo) {
  CaptureJavaVm(env);
  TolvanAdmin *admin =
      TolvanAdmin::Create(nullptr, std::make_unique<JniStreamSide>(env, userInfo, nullptr));
  if (admin != nullptr) stream_handles::Register(admin);
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(admin));
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TolvanJniAdmin_CloseAdmin(JNIEnv *, jobject,
                                                                      jlong address) {
  TolvanAdmin *admin = AdminOf(address);
  if (admin == nullptr) return;
  TESK_TRACE(StreamsClient, Debug, " -- Enter JNI CloseAdmin -- ");
  delete admin;
  TESK_TRACE(StreamsClient, Debug, " -- Exit JNI CloseAdmin -- ");
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniAdmin_CreateStream(
    JNIEnv *env, jobject, jlong address, jstring path, jbyteArray descriptor, jobject userInfo) {
  TolvanAdmin *admin = AdminOf(address);
  if (admin == nullptr) return kInvalid;
  if (path == nullptr) {
    TESK_TRACE(StreamsClient, Error, "Stream name cannot be null");
    return kInvalid;
  }
  if (descriptor == nullptr) {
    TESK_TRACE(StreamsClient, Error, "Streamdescriptor name cannot be null");
    return kInvalid;
  }
  std::string stream;
  if (!Read(env, path, "stream", &stream)) return kInvalid;
  const jsize length = env->GetArrayLength(descriptor);
  jbyte *bytes = env->GetByteArrayElements(descriptor, nullptr);
  if (bytes == nullptr) {
    ClearPendingException(env);
    return kInvalid;
  }
  fs::TolvanStreamDescriptor parsed;
  const bool ok = parsed.ParseFromArray(bytes, length);
  env->ReleaseByteArrayElements(descriptor, bytes, JNI_ABORT);
  if (!ok) {
    TESK_TRACE(StreamsClient, Error,
               "CreateStream failed, TolvanStreamDescriptor could not be parsed");
    return kInvalid;
  }
  const UGIFieldsInfo *fields = userInfo != nullptr ? GetUGIFieldsInfo(env, userInfo) : nullptr;
  if (userInfo != nullptr && fields == nullptr) {
    TESK_TRACE(StreamsClient, Error, "Unable to decode TeskUserInfo class");
    return kInvalid;
  }
  if (fields == nullptr) return admin->CreateStream(stream, &parsed, nullptr);
  TeskJniUserInfo caller(env, userInfo, fields);
  return admin->CreateStream(stream, &parsed, &caller);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniAdmin_CreateTopic(JNIEnv *env, jobject,
                                                                       jlong address,
                                                                       jstring name,
                                                                       jint numFeeds,
                                                                       jint timestampType) {
  return OnTopic(env, address, name, [&](TolvanAdmin *admin, const std::string &topic) {
    return admin->CreateTopic(topic, numFeeds, timestampType);
  });
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniAdmin_CreateTopicWithDefaultFeeds(
    JNIEnv *env, jobject, jlong address, jstring name, jint timestampType) {
  return OnTopic(env, address, name, [&](TolvanAdmin *admin, const std::string &topic) {
    return admin->CreateTopicWithDefaultFeeds(topic, timestampType);
  });
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniAdmin_DeleteTopic(JNIEnv *env, jobject,
                                                                       jlong address,
                                                                       jstring name) {
  return OnTopic(env, address, name, [](TolvanAdmin *admin, const std::string &topic) {
    return admin->DeleteTopic(topic);
  });
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniAdmin_EditTopic(JNIEnv *env, jobject,
                                                                     jlong address, jstring name,
                                                                     jint numFeeds,
                                                                     jint timestampType) {
  return OnTopic(env, address, name, [&](TolvanAdmin *admin, const std::string &topic) {
    return admin->EditTopic(topic, true, numFeeds, timestampType);
  });
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniAdmin_CompactTopic(JNIEnv *env, jobject,
                                                                        jlong address,
                                                                        jstring name) {
  return OnTopic(env, address, name, [](TolvanAdmin *admin, const std::string &topic) {
    return admin->CompactTopic(topic);
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TolvanJniAdmin_GetTopicMetaEntry(
    JNIEnv *env, jobject, jlong address, jstring name, jobject result) {
  TolvanAdmin *admin = AdminOf(address);
  std::string topic;
  if (admin == nullptr || !Read(env, name, "topic", &topic)) {
    SetError(env, result, kInvalid);
    return nullptr;
  }
  fs::TolvanTopicMetaEntry entry;
  const int err = admin->GetTopicMetaEntry(topic, &entry);
  if (err != 0) {
    SetError(env, result, err);
    return nullptr;
  }
  return Serialized(env, entry, result);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TolvanJniAdmin_StatFeedsOnTablet(
    JNIEnv *env, jobject, jlong address, jstring path, jint cid, jint cinum, jint uniq,
    jobject result, jobject userInfo) {
  TolvanAdmin *admin = AdminOf(address);
  std::string stream;
  if (admin == nullptr || !Read(env, path, "stream", &stream)) {
    SetError(env, result, kInvalid);
    return nullptr;
  }
  fs::FidMsg tablet;
  tablet.set_cid(static_cast<uint32_t>(cid));
  tablet.set_cinum(static_cast<uint32_t>(cinum));
  tablet.set_uniq(static_cast<uint32_t>(uniq));
  const UGIFieldsInfo *fields = userInfo != nullptr ? GetUGIFieldsInfo(env, userInfo) : nullptr;
  if (userInfo != nullptr && fields == nullptr) {
    SetError(env, result, kInvalid);
    return nullptr;
  }
  fs::TopicFeedStatResponse response;
  int err = 0;
  if (fields != nullptr) {
    TeskJniUserInfo caller(env, userInfo, fields);
    err = admin->StatFeedsOnTablet(stream, tablet, &response, &caller);
  } else {
    err = admin->StatFeedsOnTablet(stream, tablet, &response);
  }
  if (err != 0) {
    SetError(env, result, err);
    return nullptr;
  }
  return Serialized(env, response, result);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TolvanJniAdmin_StatTopicFeed(
    JNIEnv *env, jobject, jlong address, jstring name, jint partitionId, jboolean lastRowOnly,
    jobject result) {
  TolvanAdmin *admin = AdminOf(address);
  std::string topic;
  if (admin == nullptr || !Read(env, name, "topic", &topic)) {
    SetError(env, result, kInvalid);
    return nullptr;
  }
  fs::TopicFeedStatInfo info;
  const int err = admin->StatTopicFeed(topic, partitionId, lastRowOnly != JNI_FALSE, &info);
  if (err != 0) {
    SetError(env, result, err);
    return nullptr;
  }
  return Serialized(env, info, result);
}

}  // extern "C"
