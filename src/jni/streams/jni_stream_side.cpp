#include "jni/streams/jni_stream_side.h"

#include <string>

#include "fs/client/java_vm_link.h"
#include "jni/jni_java_vm.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "jni/jni_user_info.h"
#include "platform/trace.h"
#include "table/common/api_common_user.h"

namespace tesk {
namespace jni {

JNIEnv *StreamThreadEnv() {
  int error = 0;
  return static_cast<JNIEnv *>(AttachThreadToJVM(&error));
}

void CaptureJavaVm(JNIEnv *env) { SetGlobalJavaVM(JavaVmLinkOf(env)); }

JniStreamSide::JniStreamSide(JNIEnv *env, jobject userInfo, jobject producer) {
  if (userInfo != nullptr) userInfo_ = env->NewGlobalRef(userInfo);
  if (producer != nullptr) {
    producer_ = env->NewGlobalRef(producer);
    jclass cls = env->GetObjectClass(producer);
    report_ = env->GetMethodID(cls, "handleJniTopicMetadata", "(Ljava/lang/String;[I[II)V");
    if (report_ == nullptr) ClearPendingException(env);
    env->DeleteLocalRef(cls);
  }
}

JniStreamSide::~JniStreamSide() {
  JNIEnv *env = StreamThreadEnv();
  if (env == nullptr) return;
  if (userInfo_ != nullptr) env->DeleteGlobalRef(userInfo_);
  if (producer_ != nullptr) env->DeleteGlobalRef(producer_);
}

int JniStreamSide::ResolveUser(FennClient *client) {
  JNIEnv *env = StreamThreadEnv();
  if (env == nullptr || userInfo_ == nullptr) return ApiCommonSetThreadUser(client, nullptr);
  const UGIFieldsInfo *fields = GetUGIFieldsInfo(env, userInfo_);
  if (fields == nullptr) return -1;
  TeskJniUserInfo info(env, userInfo_, fields);
  const int err = ApiCommonGetUserInfo(client, &info);
  TESK_TRACE(StreamsClient, Debug, "TolvanClient: usrInfo uname(%s) uid(%u)",
             info.userName() != nullptr ? info.userName() : "", info.GetUserID());
  return info.Failed() ? -1 : err;
}

int JniStreamSide::SetThreadUser(FennClient *client) {
  JNIEnv *env = StreamThreadEnv();
  if (env == nullptr) return ApiCommonSetThreadUser(client, nullptr);
  return jni::SetThreadUser(env, client, userInfo_);
}

void JniStreamSide::ReportTopics(const std::vector<std::pair<std::string, int32_t>> &topics) {
  JNIEnv *env = StreamThreadEnv();
  if (env == nullptr || producer_ == nullptr || report_ == nullptr) return;
  if (env->PushLocalFrame(8) != 0) {
    ClearPendingException(env);
    return;
  }
  std::string names;
  std::vector<jint> lengths, counts;
  for (const auto &[name, count] : topics) {
    names += name;
    lengths.push_back(static_cast<jint>(name.size()));
    counts.push_back(count);
  }
  const jsize n = static_cast<jsize>(topics.size());
  jstring text = env->NewStringUTF(names.c_str());
  jintArray lengthArray = env->NewIntArray(n);
  jintArray countArray = env->NewIntArray(n);
  if (text != nullptr && lengthArray != nullptr && countArray != nullptr) {
    env->SetIntArrayRegion(lengthArray, 0, n, lengths.data());
    env->SetIntArrayRegion(countArray, 0, n, counts.data());
    env->CallVoidMethod(producer_, report_, text, lengthArray, countArray, n);
  }
  ClearPendingException(env);
  env->PopLocalFrame(nullptr);
}

}  // namespace jni
}  // namespace tesk
