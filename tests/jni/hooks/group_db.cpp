// A group of the system's database for the JVM tests, preloaded into the
// JVM (LD_PRELOAD) so that the library's getgrnam_r reaches it first: the
// group "jni.crowd" has 5000 members, "crowd0" to "crowd4999", far more
// than the first lookup buffer holds. Every other name goes on to the C
// library's own lookup.
#include <dlfcn.h>
#include <grp.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kCrowd = "jni.crowd";
constexpr gid_t kCrowdGid = 52600;
constexpr int kMembers = 5000;

using Lookup = int (*)(const char *, struct group *, char *, size_t, struct group **);

}  // namespace

extern "C" __attribute__((visibility("default"))) int getgrnam_r(const char *name,
                                                                 struct group *entry,
                                                                 char *buffer, size_t size,
                                                                 struct group **result) {
  if (std::strcmp(name, kCrowd) != 0) {
    static const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getgrnam_r"));
    return real(name, entry, buffer, size, result);
  }
  *result = nullptr;
  // The member pointers first (aligned), then the texts.
  const size_t skip = (alignof(char *) - reinterpret_cast<uintptr_t>(buffer) % alignof(char *)) %
                      alignof(char *);
  size_t texts = std::strlen(kCrowd) + 2;  // the name and an empty password
  for (int i = 0; i < kMembers; ++i) {
    texts += static_cast<size_t>(std::snprintf(nullptr, 0, "crowd%d", i)) + 1;
  }
  const size_t pointers = sizeof(char *) * (kMembers + 1);
  if (size < skip + pointers + texts) return ERANGE;
  char **members = reinterpret_cast<char **>(buffer + skip);
  char *text = buffer + skip + pointers;
  entry->gr_name = text;
  text += std::sprintf(text, "%s", kCrowd) + 1;
  entry->gr_passwd = text;
  *text++ = '\0';
  for (int i = 0; i < kMembers; ++i) {
    members[i] = text;
    text += std::sprintf(text, "crowd%d", i) + 1;
  }
  members[kMembers] = nullptr;
  entry->gr_gid = kCrowdGid;
  entry->gr_mem = members;
  *result = entry;
  return 0;
}
