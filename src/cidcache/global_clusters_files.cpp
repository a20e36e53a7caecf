/*
 * Builds the paths of the global clusters file and the global trust store under a given home, or
 * under GetTeskHome() when that is empty, and removes both files through the same paths.
 */
#include "cidcache/global_clusters_files.h"

#include <cstdio>

#include "config/client_services.h"

namespace tesk {

namespace {

std::string UnderHome(const std::string &home, const char *file) {
  return (home.empty() ? std::string(GetTeskHome()) : home) + "/" + file;
}

}  // namespace

std::string GlobalClustersConfPathIn(const std::string &home) {
  return UnderHome(home, "/conf/global-tesk-clusters.conf");
}

std::string GlobalTrustStorePathIn(const std::string &home) {
  return UnderHome(home, "/conf/global-ssl-truststore");
}

int RemoveGlobalClustersConf(const std::string &home) {
  std::remove(GlobalClustersConfPathIn(home).c_str());
  return std::remove(GlobalTrustStorePathIn(home).c_str());
}

}  // namespace tesk
