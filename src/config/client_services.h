// What the client configuration needs from the file-system client, its
// data path, the libhdfs-style registry and the container location cache.
// Those subsystems install their functions here when they start; until
// then the defaults below answer (no clients exist, nothing is reclaimed,
// no location server can be asked).
#pragma once

#include <cstddef>

namespace tesk {

class FennClient;  // the per-cluster client object, owned by its subsystem
class FcClusterConf;

struct ClientServices {
  // Destroys a client (null accepted). Default: nothing to destroy.
  void (*delete_client)(FennClient *client);
  // True when the idle-client reaper flagged the client. Default: false.
  bool (*is_reclaimable)(FennClient *client);
  // The shared client of a cluster, or null with *error set. Default: null,
  // error 38 (ENOSYS).
  FennClient *(*get_client_for_cluster)(const char *cluster, int *error);
  // Fetches the cluster-group list through the client's location cache and,
  // on success, writes and installs the global clusters file on `conf`.
  // Returns the answer's status. Default: 38.
  int (*update_global_conf)(FennClient *client, FcClusterConf *conf);
  // The path of core-site.xml (0) or -1 when none can be opened.
  int (*get_core_site_xml_path)(char *buffer, size_t size, const char *hint);
};

// The services in use (defaults until SetClientServices).
const ClientServices &GetClientServices();
// Installs `services`; null members keep their defaults.
void SetClientServices(const ClientServices &services);

// The install folder: TESK_HOME as the process's first call found it, else
// "/opt/tesk/".
const char *GetTeskHome();
// The install folder followed by "/conf/tesk-clusters.conf"; 0, or
// ENAMETOOLONG when it does not fit.
int GetClusterConfPath(char *buffer, size_t size);
// The default core-site.xml lookup: without a hint the versioned path under
// the install folder ("/hadoop/hadoopversion", default 3.3.4), then the
// 3.3.4 path; with a hint the install folder followed by the hint, then the
// hint alone (0 even when neither opens).
int DefaultGetCoreSiteXmlPath(char *buffer, size_t size, const char *hint);

}  // namespace tesk
