// The files the cluster group is written to under the install folder: the
// global clusters file and the global trust store beside it.
#pragma once

#include <string>

namespace tesk {

// "<home>//conf/global-tesk-clusters.conf" (home empty: the install folder).
std::string GlobalClustersConfPathIn(const std::string &home);
// "<home>//conf/global-ssl-truststore".
std::string GlobalTrustStorePathIn(const std::string &home);
// Removes both files; the result of removing the trust store (0 or -1 with
// errno).
int RemoveGlobalClustersConf(const std::string &home = std::string());

}  // namespace tesk
