// The client's uid cache: a uid is resolved at the location server when the
// client's resolution rule says so at the time of the lookup, else in the
// local user and group databases.
#pragma once

#include "fs/cache/uid_cache.h"

namespace tesk {

class FennClient;

class ClientUidResolver : public UidResolver {
 public:
  explicit ClientUidResolver(FennClient *client) : client_(client) {}
  bool AtGrix() const override;
  int ResolveUser(uint32_t uid, std::vector<uint32_t> *gids, std::string *name,
                  std::string *credBytes) override;

 private:
  FennClient *client_;
};

// The resolver is a base so that it is built before the cache that uses it.
class ClientUidCache : private ClientUidResolver, public UidCache {
 public:
  explicit ClientUidCache(FennClient *client)
      : ClientUidResolver(client), UidCache(static_cast<UidResolver *>(this)) {}
};

}  // namespace tesk
