// The JVM of the routine tests: made once per test program (JDK 17,
// -Xcheck:jni, the library's Java classes and the drivers' classes on its
// class path) with the global class references a client's first open
// from Java sets up, used from the main thread. A fixture's local frame keeps
// each test's local references to itself.
#pragma once

#include <gtest/gtest.h>
#include <jni.h>

#include <string>

namespace tesk {
namespace jnitest {

JNIEnv *TestEnv();

class JvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = TestEnv();
    ASSERT_NE(env_, nullptr);
    ASSERT_EQ(env_->PushLocalFrame(256), 0);
  }
  void TearDown() override { env_->PopLocalFrame(nullptr); }

  // The class (test classes are under com/tesk/jnitest).
  jclass Class(const char *name);
  // A new object of the class from its no-argument constructor.
  jobject New(const char *name);
  jstring Text(const std::string &text) { return env_->NewStringUTF(text.c_str()); }

  // Fields of an object by name.
  int64_t Long(jobject object, const char *name);
  int32_t Int(jobject object, const char *name);
  int32_t Short(jobject object, const char *name);
  bool Bool(jobject object, const char *name);
  // A String field, or "<null>".
  std::string String(jobject object, const char *name);
  void SetInt(jobject object, const char *name, int32_t value);
  void SetLong(jobject object, const char *name, int64_t value);

  JNIEnv *env_ = nullptr;

 private:
  jfieldID Field(jobject object, const char *name, const char *signature);
};

}  // namespace jnitest
}  // namespace tesk
