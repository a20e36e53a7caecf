// The client's process-wide configuration: settings from core-site.xml,
// the table mapping rules and the list of known clusters with their Grix
// hosts and clients. The first cluster is the default one. Clusters are
// appended, never removed, so entry pointers stay valid while the
// configuration lives. Lock order: fileLock before clustersLock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/table_mapping_rules.h"
#include "rpc/address/ip_addr.h"
#include "security/cluster_conf_parser.h"

namespace tesk {

class FennClient;
class FcClusterConf;

class FcClusterEntry {
 public:
  FcClusterEntry() = default;
  ~FcClusterEntry();
  FcClusterEntry(const FcClusterEntry &) = delete;
  FcClusterEntry &operator=(const FcClusterEntry &) = delete;

  // The shared client; forgotten (null) once the reaper flagged it.
  FennClient *GetClient();

  std::string name;
  std::vector<fs::GrixHost *> hosts;  // owned, at most 12
  uint64_t hash = 0;
  FennClient *client = nullptr;
  FennClient *cidClient = nullptr;

 private:
  friend class FcClusterConf;
  std::vector<std::unique_ptr<char[]>> host_texts_;  // the hosts' names live here
  std::mutex *clusters_lock_ = nullptr;
};

// One cluster's Grix hosts, flattened for the client open.
struct GrixHostList {
  static constexpr int kMaxAddresses = 100;
  static constexpr int kMaxHosts = 50;
  IpAddr addresses[kMaxAddresses];
  IpAddr *firstAddress[kMaxHosts];
  int32_t addressCount[kMaxHosts];
  int32_t port[kMaxHosts];
  int32_t hostCount;
};

class FcClusterConf {
 public:
  static constexpr int kMaxHostsPerCluster = 12;
  static constexpr int kMaxHostListLength = 1024;

  explicit FcClusterConf(const char *core_site_hint);
  FcClusterConf(const char *clusters_file, bool init_trace, bool read_core_site,
                const char *core_site_hint);
  ~FcClusterConf();
  FcClusterConf(const FcClusterConf &) = delete;
  FcClusterConf &operator=(const FcClusterConf &) = delete;

  FcClusterEntry *GetDefaultCluster();
  const char *GetDefaultClusterName();
  // The clusters file this configuration reads.
  const std::string &clustersFilePath() const { return clustersFilePath_; }
  FcClusterEntry *FindCluster(const char *name);
  FcClusterEntry *FindClusterByHostPort(const char *host, uint16_t port);
  FcClusterEntry *FindClusterByHostList(const char *list);
  int QueryDns(const char *host);
  bool ClusterContainsIP(const char *name, const IpAddr *addr, int port);
  FcClusterEntry *AddClusterFromLine(const char *line);
  FcClusterEntry *AddClusterForHostPort(const char *host, int port);
  FcClusterEntry *AddClusterFromHostList(const char *list);
  int AddClusterFromUri(const char *uri);
  int GetGrixHostList(FcClusterEntry *entry, GrixHostList *list);
  void SetClusterClient(FcClusterEntry *entry, FennClient *client);
  // Forgets the entry's client when it is `client` (being destroyed).
  void ForgetClusterClient(FcClusterEntry *entry, FennClient *client);
  void SetClusterCidClient(FcClusterEntry *entry, FennClient *client);
  int UpdateClustersFromGNS();

  int RereadClustersFile();
  int GetClusterNames(char **names, int size, int *count);
  int RenameFile(const char *from, const char *to);
  bool SetClustersFile(const char *path);
  int ClustersFileChanged();
  std::string ClustersFilePath();
  size_t ClusterCount();

  // Settings, written by the loader only.
  bool namecacheDisabled = false;
  bool umaskSet = false;
  int umask = 18;
  std::string workingDir;
  bool hasWorkingDir = false;
  bool clustersLoaded = false;
  int64_t blockSize = 0;
  int64_t fuseShardChunkSize = 2097152;
  bool blockSizeSet = false;
  bool builtInMappingRules = true;
  bool hbaseAvailable = false;
  bool bailoutOnLibraryMismatch = true;
  std::unique_ptr<TableMappingRules> mappingRules;

 private:
  void Load(const char *clusters_file, bool init_trace, bool read_core_site,
            const char *core_site_hint);
  void ReadCoreSite(const char *path);
  void ApplyProperty(const char *name, const char *value);
  void AddFromDefaultName(const char *value);
  FcClusterEntry *ReadNextCluster(FILE *file);
  std::unique_ptr<FcClusterEntry> ParseClusterLine(const std::string &line);
  FcClusterEntry *Append(std::unique_ptr<FcClusterEntry> entry);
  FcClusterEntry *FindClusterLocked(const char *name);

  int64_t clustersFileMtime_ = 0;
  std::vector<std::unique_ptr<FcClusterEntry>> clusters_;
  std::mutex clustersLock_;
  std::mutex fileLock_;
  std::string clustersFilePath_;
};

// Reads one whole line (any length) without its newline; false at the end
// of the file. A last line without a newline is returned too.
bool ReadWholeLine(FILE *file, std::string *line);

// The process-wide configuration: null until the first library
// initialisation installs one. Installing takes ownership; when one is
// installed already, the new one is deleted and the installed one returned.
// It is never destroyed.
FcClusterConf *ProcessClusterConf();
FcClusterConf *InstallProcessClusterConf(FcClusterConf *conf);

}  // namespace tesk
