#include "hdfs/hdfs_library.h"

#include <strings.h>
#include <tinyxml.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/client_init_params.h"
#include "config/client_services.h"
#include "config/fc_cluster_conf.h"
#include "config/table_mapping_rules.h"
#include "fs/client/library_startup.h"
#include "hdfs/client_registry.h"
#include "hdfs/default_cluster_identity.h"
#include "hdfs/working_directory.h"
#include "fs/client/client_settings.h"
#include "platform/check.h"
#include "platform/trace.h"
#include "platform/trace/gtrace.h"
#include "table/common/api_common_user.h"

namespace tesk {
namespace {

std::atomic<bool> initialised{false};
std::atomic<bool> propertiesLoaded{false};
std::atomic<void *> libraryJniEnv{nullptr};
std::mutex confLock;

bool NonEmpty(const char *text) { return text != nullptr && *text != '\0'; }

// The text of the first child element `child`, or null.
const char *ChildText(const TiXmlElement *parent, const char *child) {
  const TiXmlElement *element = parent->FirstChildElement(child);
  if (element == nullptr) return nullptr;
  return element->GetText();
}

// Keys the C API keeps for itself; the result of a working-directory key
// goes to `*workingDirResult`.
void ApplyHdfsProperty(const char *name, const char *value, int *workingDirResult) {
  HdfsSettings &settings = HdfsLibrarySettings();
  auto is = [name](const char *key) { return strcasecmp(name, key) == 0; };
  if (is("fs.tesk.disable.namecache")) {
    if (value != nullptr && strcasecmp(value, "true") == 0) settings.disableNameCache = true;
  } else if (is("fs.tesk.block.size") || (is("dfs.block.size") && !settings.blockSizeSet)) {
    // A 64-bit number of bytes: blocks of 2 GiB and more are meant as given.
    const long long size = NonEmpty(value) ? std::strtoll(value, nullptr, 10) : 0;
    if (size > 0) {
      settings.defaultBlockSize = size;
      settings.blockSizeSet = true;
    }
  } else if (is("dfs.umaskmode") || (is("dfs.umask") && !settings.umaskSet)) {
    const int mask = NonEmpty(value) ? std::atoi(value) : 0;
    if (mask > 0) {
      settings.umask = mask;
      settings.umaskSet = true;
    }
  } else if (is("fs.tesk.working.dir")) {
    if (NonEmpty(value)) *workingDirResult = SetWorkingDirectory(value);
  } else if (is("fs.tesk.stale.client.cleanup.interval")) {
    const int seconds = NonEmpty(value) ? std::atoi(value) : 0;
    if (seconds > 0) settings.staleClientInterval = seconds;
  } else if (is("hbase.mappingrule.impl")) {
    // The table keys act also without a value: switched off, no rules.
    settings.tableMappingRulesOn =
        value != nullptr && strcasecmp(value, "com.tesk.fs.TeskTableMappingRules") == 0;
  } else if (is("hbase.available")) {
    settings.hbaseAvailable = value != nullptr && strcasecmp(value, "true") == 0;
  } else if (is("hbase.table.namespace.mappings")) {
    if (settings.tableMappingRulesOn && value != nullptr) {
      auto rules = std::make_shared<TableMappingRules>(value, std::strlen(value));
      rules->Dump();
      settings.tableMappingRules = std::move(rules);
    } else {
      settings.tableMappingRules.reset();
    }
  }
}

int EnsureClusterConf(const char *coreSitePath) {
  if (ProcessClusterConf() != nullptr) return 0;
  std::lock_guard<std::mutex> lock(confLock);
  if (ProcessClusterConf() != nullptr) return 0;
  FcClusterConf *conf = new (std::nothrow) FcClusterConf(coreSitePath);
  if (conf == nullptr) {
    errno = ENOMEM;
    return ENOMEM;
  }
  InstallProcessClusterConf(conf);
  return 0;
}

int PositiveEnv(const char *name) {
  const char *text = getenv(name);
  if (text == nullptr) return 0;
  const int value = std::atoi(text);
  return value > 0 ? value : 0;
}

int RunInitialisation(int32_t numRpcThreads, const char *coreSitePath) {
  if (const int err = InitTrace(nullptr, nullptr, 64)) return err;
  if (!propertiesLoaded.load()) {
    if (const int err = ReadClientProperties(coreSitePath)) return err;
  } else {
    // Without the file the debug-level variable and the writer-thread
    // count (hdfsSetThreads, the caller's default) are still settled.
    FinishClientInitParams(ProcessClientInitParams());
  }
  const FennClientInitParams &identity = *ProcessClientInitParams();
  if (const int err = ApiCommonSetSpoofedUser(
          identity.spoofedUser.c_str(), static_cast<uint32_t>(identity.spoofedUid),
          identity.spoofedGroup.c_str(), static_cast<uint32_t>(identity.spoofedGid))) {
    return err;
  }
  if (const int threads = PositiveEnv("TESK_CLIENT_NUM_RPC_THREADS")) numRpcThreads = threads;
  if (const int err = EnsureClusterConf(coreSitePath)) return err;
  FennClientInitParams &options = *ProcessClientInitParams();
  if (!LibraryInitialised()) {
    const bool debugTool = PositiveEnv("TESK_ENABLE_CLIENT_DEBUG_TOOL") == 1;
    const int err = InitRpcForLibhdfs(numRpcThreads, options.bindRetries, nullptr,
                                      ProcessClusterConf()->GetDefaultClusterName(), 0,
                                      debugTool);
    if (err != 0) return err;
    if (const int applied = InitLibraryFromParams(options)) return applied;
    MarkLibraryInitialised();
  }
  if (WorkingDirectoryEmpty()) {
    if (SetWorkingDirectory("/user/$USERNAME") != 0) return -1;
  }
  if (HdfsLibrarySettings().staleClientInterval > 0)
    StartStaleClientCleaner(HdfsLibrarySettings().staleClientInterval);
  return 0;
}

}  // namespace

std::mutex &LibraryLock() {
  static std::mutex lock;
  return lock;
}

HdfsSettings &HdfsLibrarySettings() {
  static HdfsSettings settings;
  return settings;
}

bool HdfsLibraryInitialised() { return initialised.load(); }

int InitLibrary(int32_t numRpcThreads, const char *coreSitePath) {
  UseDefaultClusterForIdentities();
  int result = 0;
  if (!initialised.load()) {
    std::lock_guard<std::mutex> lock(LibraryLock());
    if (!initialised.load()) {
      result = RunInitialisation(numRpcThreads, coreSitePath);
      if (result == 0) initialised = true;
    }
  }
  if (ProcessClusterConf() != nullptr) return result;
  const int err = EnsureClusterConf(coreSitePath);
  return result != 0 ? result : err;
}

void SetLibraryParams(void *jniEnv, GTrace *traceObject, int32_t defaultWriters,
                      int32_t putThresholdMB, int32_t rpcTimeoutSec, const bool *hardMount,
                      const bool *propertiesLoadedAlready) {
  libraryJniEnv.store(jniEnv);
  FennClientInitParams *options = ProcessClientInitParams();
  if (defaultWriters != 0) options->SetDefaultWriterThreads(defaultWriters);
  if (putThresholdMB != 0) {
    Settings().putBufferThresholdBytes = static_cast<uint64_t>(putThresholdMB) * 1048576;
  }
  if (rpcTimeoutSec != 0) {
    options->rpcTimeoutSec = rpcTimeoutSec;
    options->rpcTimeoutExplicit = true;
  }
  if (hardMount != nullptr) {
    options->hardMount = *hardMount;
    options->hardMountExplicit = true;
  }
  if (propertiesLoadedAlready != nullptr) propertiesLoaded.store(*propertiesLoadedAlready);
  if (traceObject != nullptr) {
    const int err = InitTrace(traceObject, nullptr, 64);
    TESK_CHECK_TEXT(err == 0, "!err");
  }
}

void *LibraryJniEnv() { return libraryJniEnv.load(); }

namespace {

// Calls `apply` (name, value) for each named property of the XML file at
// `path`: false when the file does not load.
template <class Apply>
bool ForEachProperty(const char *path, Apply apply) {
  TiXmlDocument document(path);
  if (!document.LoadFile()) return false;
  const TiXmlElement *root = document.FirstChildElement();
  for (const TiXmlElement *property = root != nullptr ? root->FirstChildElement() : nullptr;
       property != nullptr; property = property->NextSiblingElement()) {
    const char *name = ChildText(property, "name");
    if (NonEmpty(name)) apply(name, ChildText(property, "value"));
  }
  return true;
}

}  // namespace

int ReadClientProperties(const char *coreSitePath) {
  char path[4096];
  if (GetClientServices().get_core_site_xml_path(path, sizeof(path), coreSitePath) != 0) {
    return -1;
  }
  FennClientInitParams *options = ProcessClientInitParams();
  int result = 0;
  ForEachProperty(path, [&](const char *name, const char *value) {
    ApplyClientProperty(options, name, value);
    ApplyHdfsProperty(name, value, &result);
  });
  FinishClientInitParams(options);
  return result;
}

bool ReadClientPropertiesInto(const char *path, FennClientInitParams *params) {
  const bool loaded = ForEachProperty(
      path, [&](const char *name, const char *value) { ApplyClientProperty(params, name, value); });
  FinishClientInitParams(params);
  return loaded;
}

int ReadDbClientConf() {
  static const char *home = [] {
    const char *text = getenv("TESK_HOME");
    return text != nullptr ? text : "/opt/tesk/";
  }();
  char path[8192];
  snprintf(path, sizeof(path), "%s/%s", home, "conf/dbclient.conf");
  FILE *file = fopen(path, "r");
  if (file == nullptr) {
    const int err = errno;
    fprintf(stderr,
            "Open dbClientConfFile file %s failed: %s (%d).             Metrics will not be "
            "recorded into DB\n",
            path, strerror(err), err);
    return -1;
  }
  char line[8192];
  while (fgets(line, sizeof(line), file) != nullptr) {
    char *save = nullptr;
    const char *name = strtok_r(line, "=\n", &save);
    const char *value = name != nullptr ? strtok_r(nullptr, "=\n", &save) : nullptr;
    if (name == nullptr || value == nullptr) continue;
    ApplyDbClientConfProperty(ProcessClientInitParams(), name, value);
  }
  fclose(file);
  return 0;
}

uint32_t ApplyUmask(uint32_t mode) {
  return mode & ~static_cast<uint32_t>(HdfsLibrarySettings().umask);
}

uint32_t GetTableThresholdSeconds() {
  return static_cast<uint32_t>(ProcessClientInitParams()->dbTableThresholdSec);
}

}  // namespace tesk
