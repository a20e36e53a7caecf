// Native hooks of com.tesk.jnitest.ProcessHooks (see ProcessHooks.java):
// the process around the library, and the check that it holds one copy of
// the library.
#include "com_tesk_jnitest_ProcessHooks.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "hook_support.h"

using tesk_hooks::Utf;

namespace {

// The output being captured: its descriptor, the saved original, the file.
struct {
  int fd = -1;
  int saved = -1;
  int file = -1;
} g_capture;

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tesk_jnitest_ProcessHooks_setEnv(JNIEnv *env, jclass,
                                                                 jstring name, jstring value) {
  const std::string key = Utf(env, name);
  if (value != nullptr) {
    setenv(key.c_str(), Utf(env, value).c_str(), 1);
  } else {
    unsetenv(key.c_str());
  }
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_ProcessHooks_startCapture(JNIEnv *, jclass,
                                                                       jint fd) {
  std::fflush(nullptr);
  char path[] = "/tmp/tesk-capture-XXXXXX";
  const int file = mkstemp(path);
  unlink(path);
  g_capture.fd = fd;
  g_capture.saved = dup(fd);
  g_capture.file = file;
  dup2(file, fd);
}

JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_ProcessHooks_endCapture(JNIEnv *env, jclass) {
  std::fflush(nullptr);
  dup2(g_capture.saved, g_capture.fd);
  close(g_capture.saved);
  std::string text;
  char buffer[4096];
  lseek(g_capture.file, 0, SEEK_SET);
  for (ssize_t n; (n = read(g_capture.file, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(g_capture.file);
  return env->NewStringUTF(text.c_str());
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_ProcessHooks_flushOutput(JNIEnv *, jclass) {
  std::fflush(nullptr);
}

JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_ProcessHooks_addressOf(JNIEnv *env, jclass,
                                                                     jobject buffer) {
  return reinterpret_cast<jlong>(env->GetDirectBufferAddress(buffer));
}

// The distinct definitions of `symbol` among the loaded objects: each
// object's own lookup scope is searched, so a second copy of the library
// (in any object) shows as a second address.
JNIEXPORT jint JNICALL Java_com_tesk_jnitest_ProcessHooks_definitions(JNIEnv *env, jclass,
                                                                      jstring symbol) {
  struct Search {
    std::string symbol;
    std::set<void *> addresses;
  } search{Utf(env, symbol), {}};
  dl_iterate_phdr(
      [](struct dl_phdr_info *info, size_t, void *data) {
        auto *s = static_cast<Search *>(data);
        void *handle = dlopen(info->dlpi_name[0] != '\0' ? info->dlpi_name : nullptr,
                              RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr) return 0;
        if (void *address = dlsym(handle, s->symbol.c_str())) s->addresses.insert(address);
        dlclose(handle);
        return 0;
      },
      &search);
  return static_cast<jint>(search.addresses.size());
}

}  // extern "C"
