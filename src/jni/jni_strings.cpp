#include "jni/jni_strings.h"

namespace tesk {
namespace jni {

std::string BytesOf(JNIEnv *env, jbyteArray array) {
  if (!array) return std::string();
  const jsize length = env->GetArrayLength(array);
  std::string out(static_cast<size_t>(length), '\0');
  if (length > 0) env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte *>(&out[0]));
  return out;
}

std::vector<uint32_t> IntsOf(JNIEnv *env, jintArray array) {
  if (!array) return {};
  const jsize length = env->GetArrayLength(array);
  std::vector<uint32_t> out(static_cast<size_t>(length));
  if (length > 0) env->GetIntArrayRegion(array, 0, length, reinterpret_cast<jint *>(out.data()));
  return out;
}

std::vector<uint64_t> LongsOf(JNIEnv *env, jlongArray array) {
  if (!array) return {};
  const jsize length = env->GetArrayLength(array);
  std::vector<uint64_t> out(static_cast<size_t>(length));
  if (length > 0) env->GetLongArrayRegion(array, 0, length, reinterpret_cast<jlong *>(out.data()));
  return out;
}

jbyteArray NewBytes(JNIEnv *env, const void *bytes, size_t length) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(length));
  if (array && length > 0) {
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(length),
                            static_cast<const jbyte *>(bytes));
  }
  return array;
}

jintArray NewInts(JNIEnv *env, const uint32_t *ids, size_t count) {
  jintArray array = env->NewIntArray(static_cast<jsize>(count));
  if (array && count > 0) {
    env->SetIntArrayRegion(array, 0, static_cast<jsize>(count),
                           reinterpret_cast<const jint *>(ids));
  }
  return array;
}

void Throw(JNIEnv *env, const char *class_name, const char *message) {
  if (env->ExceptionCheck()) return;  // one exception at a time
  jclass cls = env->FindClass(class_name);
  if (!cls) return;
  env->ThrowNew(cls, message);
  env->DeleteLocalRef(cls);
}

}  // namespace jni
}  // namespace tesk
