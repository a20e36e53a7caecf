// core-site.xml as the client configuration reads it at start-up.
#include <cstdint>
#include <string>

#include "config/fc_cluster_conf.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static tesk::fuzz::ScratchFile xml("core-site.xml");
  static tesk::fuzz::ScratchFile none("no-clusters.conf");
  const char *path = xml.Write(std::string(reinterpret_cast<const char *>(data), size));
  tesk::FcClusterConf conf(none.path(), false, true, path);
  // Read apart: a block size up to the largest 64-bit value is taken.
  volatile int64_t blockSize = conf.blockSize;
  volatile int64_t umask = conf.umask;
  (void)blockSize;
  (void)umask;
  return 0;
}
