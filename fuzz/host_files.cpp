// The host files a registering POSIX client reads: the host-name file (its
// first line) and the host-id file (leading hexadecimal digits).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cidcache/cid_cache.h"
#include "cidcache/posix_client.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string home = [] {
    const char *dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/tesk-fuzz-host.XXXXXX";
    return mkdtemp(&pattern[0]) ? pattern : std::string();
  }();
  if (home.empty()) return 0;
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  for (const char *name : {"/hostname", "/hostid"}) {
    if (FILE *file = std::fopen((home + name).c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
    }
  }
  char buffer[tesk::kHostNameMax];
  if (tesk::CidCache::ReadHostNameFile((home + "/hostname").c_str(), buffer) == 0 &&
      std::string(buffer).size() >= size_t(tesk::kHostNameMax)) {
    std::abort();
  }
  uint64_t id = 0;
  tesk::ReadHostIdFile(home, &id);
  return 0;
}
