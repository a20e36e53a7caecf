// The calling thread's user identity, set by the front ends before they call
// a client and read when requests get their credentials. One record per
// thread in a thread-local store, shared by all clients; touched only by
// its own thread and destroyed when the thread ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tesk {

class FennClient;

struct ThreadUserInfo {
  uint32_t uid = 0;
  int32_t gid = -1;  // -1: none given (the first group is the primary one)
  std::vector<uint32_t> gids;
  uint32_t extraValue = 0;
  bool hasBytes = false;
  std::string userBytes;
  bool hasName = false;
  std::string userName;
};

// Creates the store of the records (once; the client's initialisation
// calls it).
void InitThreadUserStore();

// The calling thread's record, or null when it has none.
ThreadUserInfo *ThreadUser();

void SetThreadLocalUserInfo(uint32_t uid, const uint32_t *gids, int count, int32_t gid,
                            const void *bytes, int length, uint32_t extraValue);
void SetThreadLocalDefaultUserInfo(const FennClient &client);

// A copy of the thread's identity taken before work done as `uid`; null
// when the thread has no record.
std::unique_ptr<ThreadUserInfo> SaveThreadLocalUserInfo(uint32_t uid);
// Puts a saved identity back; null removes the thread's record.
void RestoreThreadLocalUserInfo(std::unique_ptr<ThreadUserInfo> saved);

}  // namespace tesk
