/*
 * Keeps the process's single settings object, built on the first call and shared afterwards.
 */
#include "cidcache/cid_cache_settings.h"

namespace tesk {

CidCacheSettings &GetCidCacheSettings() {
  static CidCacheSettings settings;
  return settings;
}

int GetRpcServerSelectFuncType() { return GetCidCacheSettings().rpcServerSelectFuncType.load(); }

}  // namespace tesk
