// Connections: connect variants, the builder, disconnect, the per-call
// thread user and the process-wide switches.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "config/client_init_params.h"
#include "fs/cache/id_name_tables.h"
#include "fs/cache/uid_cache.h"
#include "fs/client/fenn_client.h"
#include "fs/client/library_startup.h"
#include "fs/client/thread_user.h"
#include "hdfs/client_registry.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/retired_handles.h"
#include "hdfs/working_directory.h"
#include "platform/trace.h"
#include "tesk/hdfs.h"

// Makes, checks and retires the handles through which the rest of the API reaches a client. The
// connect variants and hdfsBuilderConnect all go through ConnectCommon, which gets a client from
// ConnectToCluster and lets MakeFsHandle wrap it with a user's identity. Later calls pass CheckFs,
// which refuses an unusable handle and puts the handle's user on the calling thread.
// hdfsDisconnect marks the handle as disconnected, retires it and then lets go of the client. A
// builder stores the caller's string pointers without copying them, so the name node string must
// stay valid until hdfsBuilderConnect has run.
struct hdfsBuilder {
  struct ConfPair {
    const char *key;
    const char *value;
    ConfPair *next;
  };
  int32_t forceNewInstance = 0;
  const char *nameNode = nullptr;
  uint16_t nameNodePort = 0;
  ConfPair *confPairs = nullptr;
};

namespace tesk {
namespace {

// The handle for `user` on `parts`, or null. A named user
// other than the client's own is acted for only when the client may act
// for other users; otherwise the connection fails with EACCES.
hdfsFS MakeFsHandle(HdfsClient *parts, const char *user) {
  FennClient *client = parts->client;
  uint32_t uid = 0;
  std::vector<uint32_t> gids;
  std::string bytes;
  int err = 0;
  // Without a name the handle takes the client's own uid and groups, and bytes stays empty, so no
  // credential bytes are stored.
  if (user == nullptr) {
    const DefaultIdentity identity = client->Identity();
    uid = identity.uid;
    gids = identity.gids;
  } else {
    err = client->ResolveUserByName(user, &uid, &gids, &bytes);
    // Naming the client's own user skips both permission tests; for another uid both of them must
    // pass.
    if (err == 0 && uid != client->Identity().uid &&
        (!client->ImpersonationAllowed() || !client->UserValidForOperation(uid, user))) {
      TESK_TRACE(LibHdfsApi, Error, "User %s may not be acted for by this client", user);
      errno = EACCES;
      return nullptr;
    }
  }
  if (err != 0) {
    // No errno of its own: the caller sees what the resolution left.
    TESK_TRACE(LibHdfsApi, Error, "Unable to add creds of user %s / uid %d, to the client",
               user != nullptr ? user : "[]", -1);
    return nullptr;
  }
  hdfsFS fs = new (std::nothrow) hdfs_internal;
  if (fs == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  fs->client = client;
  fs->parts = parts;
  fs->uid = static_cast<int32_t>(uid);
  fs->ngids = static_cast<int32_t>(gids.size());
  if (!gids.empty()) {
    fs->gids = new uint32_t[gids.size()];
    memcpy(fs->gids, gids.data(), gids.size() * sizeof(uint32_t));
  }
  if (!bytes.empty()) {
    fs->credBytes = new char[bytes.size()];
    memcpy(fs->credBytes, bytes.data(), bytes.size());
    fs->credBytesLen = static_cast<int32_t>(bytes.size());
  }
  // Set once the other fields are filled in, because CheckFs takes a nonzero value to mean that
  // the handle is ready for use.
  fs->connected = 1;
  return fs;
}

// Returns a connected handle or null. When the handle cannot be made, the client obtained here is
// given back before returning, so the caller has nothing to release.
hdfsFS ConnectCommon(const char *host, tPort port, const char *user, bool newInstance) {
  HdfsClient *parts = ConnectToCluster(host, port, newInstance);
  TESK_TRACE(LibHdfsApi, Debug, "Address of the connect client %p",
             parts != nullptr ? parts->client : nullptr);
  if (parts == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Could not connect to the cluster with host %s, port %d",
               host != nullptr ? host : "(nil)", static_cast<int>(port));
    return nullptr;
  }
  hdfsFS fs = MakeFsHandle(parts, user);
  if (fs == nullptr) {
    // Saved because the cleanup calls below may change errno, and the caller should see why the
    // handle was not made.
    const int err = errno;
    if (newInstance) {
      // A new-instance client is removed outright after its count is lowered, whereas a shared one
      // goes through ReleaseClient because other handles may still use it.
      parts->client->refCount_.fetch_sub(1);
      RemoveClient(parts);
    } else {
      ReleaseClient(parts);
    }
    errno = err;
  }
  return fs;
}

}  // namespace

// Returns the handle's own pointer, which the caller must not free. clientCheck changes only how a
// refusal is reported: EBADF instead of EINVAL, and one more trace line. Success has a side
// effect, as SetFsThreadUser runs, so an entry point should call this before work that depends on
// the thread's user.
HdfsClient *CheckFs(hdfsFS fs, bool clientCheck) {
  if (fs == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "NULL fs");
    if (clientCheck) TESK_TRACE(LibHdfsApi, Error, "Invalid FennClient object");
    errno = clientCheck ? EBADF : EINVAL;
    return nullptr;
  }
  if (fs->client == nullptr || fs->parts == nullptr || fs->connected == 0) {
    if (clientCheck) TESK_TRACE(LibHdfsApi, Error, "Invalid FennClient object");
    errno = clientCheck ? EBADF : EINVAL;
    return nullptr;
  }
  SetFsThreadUser(fs);
  return fs->parts;
}

void SetFsThreadUser(hdfsFS fs) {
  // A handle with neither groups nor credential bytes leaves the thread's user info untouched.
  if (fs->ngids == 0 && fs->credBytesLen == 0) return;
  SetThreadLocalUserInfo(static_cast<uint32_t>(fs->uid), fs->gids, fs->ngids, -1, fs->credBytes,
                         fs->credBytesLen, 0);
}

}  // namespace tesk

using namespace tesk;

hdfsFS hdfsConnect(const char *nn, tPort port) { return ConnectCommon(nn, port, nullptr, false); }

hdfsFS hdfsConnectAsUser(const char *nn, tPort port, const char *user) {
  return ConnectCommon(nn, port, user, false);
}

hdfsFS hdfsConnectNewInstance(const char *nn, tPort port) {
  return ConnectCommon(nn, port, nullptr, true);
}

hdfsFS hdfsConnectAsUserNewInstance(const char *nn, tPort port, const char *user) {
  return ConnectCommon(nn, port, user, true);
}

int hdfsDisconnect(hdfsFS fs) {
  if (fs == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "NULL fs");
    errno = EINVAL;
    return -1;
  }
  // Tested before the client pointers, so disconnecting a handle already marked as disconnected
  // gives ESTALE, while a handle without a client gives EINVAL.
  if (fs->connected == 0) {
    TESK_TRACE(LibHdfsApi, Error, "File system has been disconnected");
    errno = ESTALE;
    return -1;
  }
  if (fs->client == nullptr || fs->parts == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Client reference not present in file system handle");
    errno = EINVAL;
    return -1;
  }
  // Kept in a local because fs is not touched again once RetireFsHandle has taken it, yet the
  // client still has to be released.
  HdfsClient *parts = fs->parts;
  // The last handle of a new-instance client: nothing can reach the client
  // or its open files any more, so the files are flushed and closed and
  // the client goes. Nothing buffered is dropped: a flush that fails
  // leaves the handle connected, so that the caller can close its files
  // and learn the error. A shared client and its files stay.
  if (parts->newInstance && fs->client->refCount_.load() == 1) {
    if (const int err = FlushOpenWriters(parts)) {
      TESK_TRACE(LibHdfsApi, Error, "Disconnect: flushing open files failed, error %d", err);
      errno = err;
      return -1;
    }
    CloseOpenFiles(parts);
  }
  // From here on CheckFs refuses the handle. The uid cache is reached through the client, so it is
  // cleared before ReleaseHandleClient, after which the client may be gone.
  fs->connected = 0;
  // Happens on every successful disconnect, even when other handles still share this client and
  // its uid cache.
  fs->client->uidCache()->Clear();
  ApiCommonClearIdTables();
  RetireFsHandle(fs);
  ReleaseHandleClient(parts);
  return 0;
}

struct hdfsBuilder *hdfsNewBuilder(void) {
  hdfsBuilder *bld = new (std::nothrow) hdfsBuilder;
  if (bld == nullptr) errno = ENOMEM;
  return bld;
}

void hdfsBuilderSetForceNewInstance(struct hdfsBuilder *bld) {
  if (bld != nullptr) bld->forceNewInstance = 1;
}

void hdfsBuilderSetNameNode(struct hdfsBuilder *bld, const char *nn) {
  if (bld != nullptr) bld->nameNode = nn;
}

void hdfsBuilderSetNameNodePort(struct hdfsBuilder *bld, tPort port) {
  if (bld != nullptr) bld->nameNodePort = port;
}

void hdfsBuilderSetUserName(struct hdfsBuilder *, const char *) {}

void hdfsBuilderSetKerbTicketCachePath(struct hdfsBuilder *, const char *) {}

// Reports failure as a negative error number, not as -1. Only the pointers are stored, and a key
// given twice keeps both pairs.
int hdfsBuilderConfSetStr(struct hdfsBuilder *bld, const char *key, const char *val) {
  if (bld == nullptr) {
    errno = EINVAL;
    return -EINVAL;
  }
  // New pairs go to the front: adding a and then b leaves the list as b, a.
  auto *pair = new (std::nothrow) hdfsBuilder::ConfPair{key, val, bld->confPairs};
  if (pair == nullptr) return -ENOMEM;
  bld->confPairs = pair;
  return 0;
}

// Connects without a user name, so the handle gets the client's own identity. The builder is not
// freed here; the caller can use it again and must pass it to hdfsFreeBuilder.
hdfsFS hdfsBuilderConnect(struct hdfsBuilder *bld) {
  if (bld == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return ConnectCommon(bld->nameNode, bld->nameNodePort, nullptr, bld->forceNewInstance == 1);
}

void hdfsFreeBuilder(struct hdfsBuilder *bld) {
  if (bld == nullptr) return;
  while (bld->confPairs != nullptr) {
    // Read before the delete, since the pair cannot be touched afterwards.
    hdfsBuilder::ConfPair *next = bld->confPairs->next;
    delete bld->confPairs;
    bld->confPairs = next;
  }
  delete bld;
}

int hdfsSetRpcTimeout(int timeoutSeconds) { return SetRpcTimeout(timeoutSeconds); }

// Takes no handle: the count goes into the process-wide parameters and must be at least 1.
int hdfsSetThreads(int numThreads) {
  if (numThreads <= 0) {
    fprintf(stderr, "number of threads should be greater than 0 \n");
    errno = EINVAL;
    return -1;
  }
  return SetWriterThreadsFromApi(ProcessClientInitParams(), numThreads);
}

char *hdfsGetWorkingDirectory(hdfsFS fs, char *buffer, size_t bufferSize) {
  if (CheckFs(fs) == nullptr) return nullptr;
  if (buffer == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "NULL buffer");
    errno = EINVAL;
    return nullptr;
  }
  // The copy always carries its terminator: a buffer too small for it is
  // refused rather than left unterminated.
  if (!CopyWorkingDirectory(buffer, bufferSize)) {
    errno = ERANGE;
    return nullptr;
  }
  return buffer;
}

int hdfsSetWorkingDirectory(hdfsFS fs, const char *path) {
  if (CheckFs(fs) == nullptr) return -1;
  return SetWorkingDirectory(path);
}
