#include "jni/jni_java_vm.h"

#include <mutex>

#include "fs/client/java_vm_link.h"

namespace tesk {
namespace jni {

namespace {

class JniJavaVm : public JavaVmLink {
 public:
  explicit JniJavaVm(JavaVM *vm) : vm_(vm) {}

  void *AttachCurrentThread(int *error) override {
    JNIEnv *env = nullptr;
    const jint result = vm_->AttachCurrentThreadAsDaemon(reinterpret_cast<void **>(&env), nullptr);
    *error = result;
    return result == JNI_OK ? env : nullptr;
  }

  int DetachCurrentThread() override { return vm_->DetachCurrentThread(); }

 private:
  JavaVM *vm_;
};

}  // namespace

JavaVmLink *JavaVmLinkOf(JNIEnv *env) {
  static std::once_flag once;
  static JniJavaVm *link = nullptr;
  std::call_once(once, [env] {
    JavaVM *vm = nullptr;
    if (env->GetJavaVM(&vm) == JNI_OK && vm != nullptr) link = new JniJavaVm(vm);
  });
  return link;
}

}  // namespace jni
}  // namespace tesk
