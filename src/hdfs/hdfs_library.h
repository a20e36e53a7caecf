// The one start of the library for the file-system C API, once per
// process: trace, client properties from core-site.xml, the client
// configuration, the RPC layer, the process-wide settings, the default
// working directory and, when configured, the stale-client cleaner.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace tesk {

class GTrace;
class TableMappingRules;
struct FennClientInitParams;
using ClientOptions = FennClientInitParams;

// 0 or an error number; safe to call any number of times from any thread.
int InitLibrary(int32_t numRpcThreads, const char *coreSitePath);

// What an embedding program (the stream client base) settles before the
// first start: its JNI environment, its trace object (its set-up failing is
// a programming error that stops the process), the default writer-thread
// count, the put-buffer threshold in MiB and the RPC time-out in seconds
// (each when not 0), the hard-mount switch and whether the properties are
// loaded already (each when given; loaded properties are not read again).
void SetLibraryParams(void *jniEnv, GTrace *traceObject, int32_t defaultWriters,
                      int32_t putThresholdMB, int32_t rpcTimeoutSec, const bool *hardMount,
                      const bool *propertiesLoaded);
// The environment SetLibraryParams gave (null unless one was given).
void *LibraryJniEnv();
bool HdfsLibraryInitialised();

// The library lock: guards the once-only start and the client registry.
std::mutex &LibraryLock();

// Reads core-site.xml into the process-wide options record and the C
// API's own settings: 0, -1 when no property file can be located, or the
// result of the last working-directory property applied.
int ReadClientProperties(const char *coreSitePath);
// The client options of the core-site.xml at `path` into `params`: false
// when the file does not load.
bool ReadClientPropertiesInto(const char *path, FennClientInitParams *params);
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
  // Table names: "hbase.mappingrule.impl" switches the rules, whose set
  // "hbase.table.namespace.mappings" builds (null: none).
  bool tableMappingRulesOn = true;
  bool hbaseAvailable = false;
  std::shared_ptr<const TableMappingRules> tableMappingRules;
};
HdfsSettings &HdfsLibrarySettings();

uint32_t ApplyUmask(uint32_t mode);
uint32_t GetTableThresholdSeconds();

}  // namespace tesk
