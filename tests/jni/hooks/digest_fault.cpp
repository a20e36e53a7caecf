// A fault of the library's digest dependency for the JVM tests, preloaded
// into the JVM (LD_PRELOAD) so that the library's calls of OpenSSL's
// EVP_Digest reach it first: while the switch of
// com.tesk.jnitest.DigestFault is on, every digest fails; otherwise the
// call goes on to OpenSSL's own, found in the OpenSSL the library loaded.
#include "com_tesk_jnitest_DigestFault.h"

#include <dlfcn.h>
#include <link.h>
#include <openssl/evp.h>

#include <atomic>

namespace {

using Digest = int (*)(const void *, size_t, unsigned char *, unsigned int *, const EVP_MD *,
                       ENGINE *);

std::atomic<bool> g_failing{false};
std::atomic<Digest> g_real{nullptr};

// The first EVP_Digest among the loaded objects that is not this one.
Digest RealDigest(Digest ours) {
  struct Search {
    Digest ours;
    Digest found;
  } search{ours, nullptr};
  dl_iterate_phdr(
      [](struct dl_phdr_info *info, size_t, void *data) {
        auto *s = static_cast<Search *>(data);
        if (s->found != nullptr || info->dlpi_name[0] == '\0') return 0;
        void *handle = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr) return 0;
        auto candidate = reinterpret_cast<Digest>(dlsym(handle, "EVP_Digest"));
        if (candidate != nullptr && candidate != s->ours) s->found = candidate;
        dlclose(handle);
        return 0;
      },
      &search);
  return search.found;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tesk_jnitest_DigestFault_failDigests(JNIEnv *, jclass,
                                                                    jboolean on) {
  g_failing.store(on == JNI_TRUE);
}

__attribute__((visibility("default"))) int EVP_Digest(const void *data, size_t count,
                                                      unsigned char *md, unsigned int *size,
                                                      const EVP_MD *type, ENGINE *impl) {
  if (g_failing.load()) return 0;
  Digest real = g_real.load();
  if (real == nullptr) {
    real = RealDigest(&EVP_Digest);
    if (real == nullptr) return 0;
    g_real.store(real);
  }
  return real(data, count, md, size, type, impl);
}

}  // extern "C"
