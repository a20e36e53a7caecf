#include "fs/client/thread_user.h"

#include <new>

#include "fs/client/fenn_client.h"
#include "platform/thread_local_store.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// A thread's block of the store: its identity and the identity stamp of
// the client whose default user it holds as that client set it (0 once
// anything else set it).
struct ThreadUserBlock {
  ThreadUserInfo info;
  uint64_t defaultStamp = 0;
};

void DestroyThreadUserBlock(void *payload) {
  static_cast<ThreadUserBlock *>(payload)->~ThreadUserBlock();
}

ThreadLocalStore &Store() {
  static ThreadLocalStore *store = new ThreadLocalStore(DestroyThreadUserBlock);  // never freed
  return *store;
}

ThreadUserBlock *Block() { return static_cast<ThreadUserBlock *>(Store().GetLocal()); }

// The thread's block, created on first use; null when it cannot be made
// (the thread then works without a record of its own).
ThreadUserBlock *BlockOnFirstUse() {
  if (ThreadUserBlock *block = Block()) return block;
  void *payload = createLocalStore(&Store(), sizeof(ThreadUserBlock));
  return payload != nullptr ? new (payload) ThreadUserBlock : nullptr;
}

}  // namespace

void InitThreadUserStore() { Store(); }

ThreadUserInfo *ThreadUser() {
  ThreadUserBlock *block = Block();
  return block != nullptr ? &block->info : nullptr;
}

void SetThreadLocalUserInfo(uint32_t uid, const uint32_t *gids, int count, int32_t gid,
                            const void *bytes, int length, uint32_t extraValue) {
  ThreadUserBlock *block = BlockOnFirstUse();
  if (block == nullptr) return;
  block->defaultStamp = 0;
  ThreadUserInfo &info = block->info;
  if (uid != info.uid) {
    info.hasName = false;
    info.userName.clear();
  }
  info.uid = uid;
  info.gid = gid;
  info.gids.assign(gids, gids + (count > 0 ? count : 0));
  info.extraValue = extraValue;
  info.hasBytes = bytes != nullptr && length > 0;
  info.userBytes.assign(info.hasBytes ? static_cast<const char *>(bytes) : "",
                        info.hasBytes ? static_cast<size_t>(length) : 0);
  TESK_TRACE(Client, Debug, "SetThreadLocalUserInfo: set user ID to %lld in thread memory at %p",
             static_cast<long long>(uid), static_cast<void *>(&info));
}

void SetThreadLocalDefaultUserInfo(const FennClient &client) {
  // Read before the identity: a change meanwhile shows as a new stamp.
  const uint64_t stamp = client.IdentityStamp();
  const ThreadUserBlock *current = Block();
  if (current != nullptr && stamp == current->defaultStamp) return;
  const DefaultIdentity identity = client.Identity();
  TESK_TRACE(Client, Debug, "SetThreadLocalDefaultUserInfo: setting default user ID of %lld",
             static_cast<long long>(identity.uid));
  SetThreadLocalUserInfo(identity.uid, identity.gids.data(),
                         static_cast<int>(identity.gids.size()), -1, nullptr, 0, 0);
  if (ThreadUserBlock *block = Block()) block->defaultStamp = stamp;
}

std::unique_ptr<ThreadUserInfo> SaveThreadLocalUserInfo(uint32_t uid) {
  const ThreadUserInfo *current = ThreadUser();
  if (current == nullptr) return nullptr;
  auto saved = std::make_unique<ThreadUserInfo>();
  saved->uid = current->uid;
  if (uid != current->uid && !current->gids.empty()) {
    saved->gids = current->gids;
    saved->hasBytes = current->hasBytes;
    saved->userBytes = current->userBytes;
  }
  return saved;
}

void RestoreThreadLocalUserInfo(std::unique_ptr<ThreadUserInfo> saved) {
  if (!saved) {
    Store().DestroyLocal();
    return;
  }
  ThreadUserBlock *block = BlockOnFirstUse();
  if (block == nullptr) return;
  block->defaultStamp = 0;
  if (saved->uid != block->info.uid) block->info = std::move(*saved);
}

}  // namespace tesk
