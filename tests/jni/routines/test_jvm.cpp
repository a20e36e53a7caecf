#include "test_jvm.h"

#include "jni/jni_support.h"


namespace tesk {
namespace jnitest {

JNIEnv *TestEnv() {
  static JNIEnv *env = [] {
    static std::string classPath = std::string("-Djava.class.path=") + TESK_JNI_CLASSPATH;
    JavaVMOption options[] = {{const_cast<char *>(classPath.c_str()), nullptr},
                              {const_cast<char *>("-Xcheck:jni"), nullptr},
                              {const_cast<char *>("-Xrs"), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = sizeof options / sizeof options[0];
    args.options = options;
    JavaVM *vm = nullptr;
    JNIEnv *made = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void **>(&made), &args) != JNI_OK) return made;
    // What a client's first open from Java sets up.
    if (jni::InitJniGlobalClassRefs(made) != 0) return static_cast<JNIEnv *>(nullptr);
    return made;
  }();
  return env;
}

jclass JvmTest::Class(const char *name) {
  jclass cls = env_->FindClass(name);
  if (cls == nullptr) {
    env_->ExceptionClear();
    ADD_FAILURE() << "no class " << name;
  }
  return cls;
}

jobject JvmTest::New(const char *name) {
  jclass cls = Class(name);
  if (cls == nullptr) return nullptr;
  jmethodID make = env_->GetMethodID(cls, "<init>", "()V");
  if (make == nullptr) {
    env_->ExceptionClear();
    ADD_FAILURE() << "no constructor of " << name;
    return nullptr;
  }
  return env_->NewObject(cls, make);
}

jfieldID JvmTest::Field(jobject object, const char *name, const char *signature) {
  jclass cls = env_->GetObjectClass(object);
  jfieldID field = env_->GetFieldID(cls, name, signature);
  env_->DeleteLocalRef(cls);
  if (field == nullptr) {
    env_->ExceptionClear();
    ADD_FAILURE() << "no field " << name << " " << signature;
  }
  return field;
}

int64_t JvmTest::Long(jobject object, const char *name) {
  jfieldID field = Field(object, name, "J");
  return field != nullptr ? env_->GetLongField(object, field) : 0;
}

int32_t JvmTest::Int(jobject object, const char *name) {
  jfieldID field = Field(object, name, "I");
  return field != nullptr ? env_->GetIntField(object, field) : 0;
}

int32_t JvmTest::Short(jobject object, const char *name) {
  jfieldID field = Field(object, name, "S");
  return field != nullptr ? env_->GetShortField(object, field) : 0;
}

bool JvmTest::Bool(jobject object, const char *name) {
  jfieldID field = Field(object, name, "Z");
  return field != nullptr && env_->GetBooleanField(object, field) == JNI_TRUE;
}

std::string JvmTest::String(jobject object, const char *name) {
  jfieldID field = Field(object, name, "Ljava/lang/String;");
  if (field == nullptr) return "<no field>";
  auto text = static_cast<jstring>(env_->GetObjectField(object, field));
  if (text == nullptr) return "<null>";
  const char *chars = env_->GetStringUTFChars(text, nullptr);
  std::string copy = chars != nullptr ? chars : "";
  env_->ReleaseStringUTFChars(text, chars);
  env_->DeleteLocalRef(text);
  return copy;
}

void JvmTest::SetInt(jobject object, const char *name, int32_t value) {
  if (jfieldID field = Field(object, name, "I")) env_->SetIntField(object, field, value);
}

void JvmTest::SetLong(jobject object, const char *name, int64_t value) {
  if (jfieldID field = Field(object, name, "J")) env_->SetLongField(object, field, value);
}

}  // namespace jnitest
}  // namespace tesk
