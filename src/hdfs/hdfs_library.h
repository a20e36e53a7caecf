// The one start of the library for the file-system C API, once per
// process: trace, client properties from core-site.xml, the client
// configuration, the RPC layer, the process-wide settings, the default
// working directory and, when configured, the stale-client cleaner.
#pragma once

#include <cstdint>
#include <mutex>

namespace tesk {

struct FennClientInitParams;
using ClientOptions = FennClientInitParams;

// 0 or an error number; safe to call any number of times from any thread.
int InitLibrary(int32_t numRpcThreads, const char *coreSitePath);
bool HdfsLibraryInitialised();

// The library lock: guards the once-only start and the client registry.
std::mutex &LibraryLock();

// Reads core-site.xml into the process-wide options record and the C
// API's own settings: 0, -1 when no property file can be located, or the
// result of the last working-directory property applied.
int ReadClientProperties(const char *coreSitePath);
// Reads "$TESK_HOME/conf/dbclient.conf": 0 or -1.
int ReadDbClientConf();

// The C API's own settings (written by the property reader).
struct HdfsSettings {
  int32_t umask = 18;  // decimal: the mode bits 022
  bool umaskSet = false;
  int64_t defaultBlockSize = 0;
  bool blockSizeSet = false;
  int32_t staleClientInterval = 0;  // seconds; 0: no cleaner
  bool disableNameCache = false;
};
HdfsSettings &HdfsLibrarySettings();

uint32_t ApplyUmask(uint32_t mode);
uint32_t GetTableThresholdSeconds();

}  // namespace tesk
