#include "fs/client/java_vm_link.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "fs/client/library_startup.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {
std::atomic<JavaVmLink *> globalVm{nullptr};
}  // namespace

void SetGlobalJavaVM(JavaVmLink *link) {
  if (link == nullptr || globalVm.load() != nullptr) return;
  std::lock_guard<std::mutex> lock(GlobalInitLock());
  if (globalVm.load() != nullptr) return;
  globalVm = link;
  TESK_TRACE(Client, Debug, "Global jvm inited");
}

JavaVmLink *GlobalJavaVM() { return globalVm.load(); }

void *AttachThreadToJVM(int *error) {
  *error = 0;
  JavaVmLink *vm = globalVm.load();
  if (vm == nullptr) return nullptr;
  void *env = vm->AttachCurrentThread(error);
  if (env == nullptr) {
    if (*error == 0) *error = kEio;
    fprintf(stderr, "Failed to attach thread to JVM, error %d\n", *error);
  }
  return env;
}

void DetachThreadFromJVM() {
  JavaVmLink *vm = globalVm.load();
  if (vm == nullptr) return;
  if (const int error = vm->DetachCurrentThread()) {
    fprintf(stderr, "Failed to detach thread from JVM, error %d\n", error);
  }
}

}  // namespace tesk
