/*
 * Forwards calls to a function held in an atomic pointer; release and acquire ordering shows
 * callers what the installing thread wrote before storing it.
 */
#include "security/server_key_fetch.h"

#include <atomic>
#include <cerrno>

namespace tesk {

namespace {
std::atomic<ServerKeyFetch> g_fetch{nullptr};
}  // namespace

void SetServerKeyFetch(ServerKeyFetch fetch) { g_fetch.store(fetch, std::memory_order_release); }

int PopulateServerKeySync(RpcBinding *const *bindings, int count, const char *cluster) {
  ServerKeyFetch fetch = g_fetch.load(std::memory_order_acquire);
  return fetch ? fetch(bindings, count, cluster) : ENOSYS;
}

}  // namespace tesk
