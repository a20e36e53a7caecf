// What the hooks share: texts and bytes between Java and C. The hooks see
// the library only through its installed headers.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

namespace tesk_hooks {

// A null reference and an empty text both give "". The bytes are JNI's modified UTF-8, in which
// U+0000 takes two non-zero bytes, so the copy is not cut short at an embedded one.
inline std::string Utf(JNIEnv *env, jstring text) {
  if (text == nullptr) return std::string();
  const char *chars = env->GetStringUTFChars(text, nullptr);
  std::string copy = chars != nullptr ? chars : "";
  // Released only after the copy is made; the returned string owns its bytes.
  if (chars != nullptr) env->ReleaseStringUTFChars(text, chars);
  return copy;
}

// Keeps the exact length, zero bytes included. A null array and an empty one look the same to the
// caller.
inline std::string Bytes(JNIEnv *env, jbyteArray array) {
  if (array == nullptr) return std::string();
  std::string out(static_cast<size_t>(env->GetArrayLength(array)), '\0');
  if (!out.empty()) {
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(out.size()),
                            reinterpret_cast<jbyte *>(&out[0]));
  }
  return out;
}

// Returns a new local reference, or null with a Java exception pending when the allocation fails.
inline jbyteArray JavaBytes(JNIEnv *env, const std::string &bytes) {
  jbyteArray out = env->NewByteArray(static_cast<jsize>(bytes.size()));
  if (out != nullptr && !bytes.empty()) {
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(bytes.size()),
                            reinterpret_cast<const jbyte *>(bytes.data()));
  }
  return out;
}

inline jobjectArray JavaTexts(JNIEnv *env, const std::vector<std::string> &texts) {
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(texts.size()), stringClass, nullptr);
  env->DeleteLocalRef(stringClass);
  for (size_t i = 0; out != nullptr && i < texts.size(); ++i) {
    // Reads up to the first zero byte, so this suits texts only; JavaBytes is the way for
    // arbitrary data.
    jstring text = env->NewStringUTF(texts[i].c_str());
    env->SetObjectArrayElement(out, static_cast<jsize>(i), text);
    env->DeleteLocalRef(text);
  }
  return out;
}

}  // namespace tesk_hooks
