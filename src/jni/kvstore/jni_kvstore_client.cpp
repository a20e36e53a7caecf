// The natives of KvStoreClient that open and close its client, set the
// trace level and keep a container's cached servers.
#include "com_tesk_kvstore_KvStoreClient.h"

#include <mutex>
#include <string>

#include "common.pb.h"
#include "config/client_init_params.h"
#include "config/fc_cluster_conf.h"
#include "fs/client/client_creation_lock.h"
#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/client/library_startup.h"
#include "hdfs/client_registry.h"
#include "hdfs/hdfs_library.h"
#include "jni/jni_client_open.h"
#include "jni/jni_java_vm.h"
#include "jni/jni_strings.h"
#include "jni/kvstore/jni_kvstore_root.h"
#include "platform/trace.h"
#include "platform/trace/gtrace.h"

using namespace tesk;
using namespace tesk::jni;

namespace {

FennClient *ClientOf(jlong handle) {
  return reinterpret_cast<FennClient *>(static_cast<uintptr_t>(handle));
}

// The server information of a new client: false when it cannot be parsed.
// With a port, every request goes to the first address at that port (false
// when there is none); without one the server is left empty.
bool ServerOf(const std::string &info, int port, RootServer *server) {
  fs::Server message;
  if (!message.ParseFromString(info)) return false;
  if (port == 0) return true;
  if (message.ips_size() == 0) return false;
  const fs::IPAddress &first = message.ips(0);
  if (first.has_hostipaddr()) {
    server->address.FromIpAddrMsg(first.hostipaddr());
  } else {
    server->address = IpAddr(static_cast<uint32_t>(first.host()));
  }
  server->port = static_cast<uint16_t>(port);
  return true;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesk_kvstore_KvStoreClient_OpenClientWithCid(
    JNIEnv *env, jclass, jstring clusterName, jint cid, jbyteArray serverInfo, jint port,
    jint rpcSetting, jstring coreSiteXmlPath) {
  // The defaults: the spoofed user and group are "root".
  FennClientInitParams params;
  InitTrace(nullptr, nullptr, 64);
  // The first open fixes the key-value container; later ones keep it.
  SetKvStoreRoot(static_cast<uint32_t>(cid));
  Utf8 site(env, coreSiteXmlPath);
  if (site.get() != nullptr && site.size() > 0 && !ReadClientPropertiesInto(site.get(), &params)) {
    TESK_TRACE(JniCommon, Error, "parseOptions Failed for coreSiteXmlPath: %s", site.get());
  }
  const int threads = rpcSetting > 0 ? rpcSetting : 1;
  int error = JavaInit(&params, JavaVmLinkOf(env), threads);
  if (error != 0) {
    TESK_TRACE(JniCommon, Error, "OpenClientWithCid: JavaInit failed with err %lld",
               (long long)error);
    return 0;
  }
  Utf8 name(env, clusterName);
  FcClusterConf *conf = ProcessClusterConf();
  FcClusterEntry *entry = LookUpCluster(conf, name.get());
  if (entry == nullptr) {
    TESK_TRACE(JniCommon, Debug, "OpenClientWithCid: LookupCluster failed to find cluster entry %s",
               name.get() != nullptr ? name.get() : "");
    return 0;
  }
  // Every open takes a reference under the creation lock, and CloseClient
  // gives it back: a client another user still holds is never destroyed,
  // and an entry never keeps a closed client.
  std::lock_guard<std::mutex> lock(ClientCreationLock());
  FennClient *client = entry->GetClient();
  if (client == nullptr) {
    RootServer server;
    if (!ServerOf(BytesOf(env, serverInfo), port, &server)) {
      TESK_TRACE(JniCommon, Error, "OpenClientWithCid: invalid server Server info");
      return 0;
    }
    client = NewJavaClient(entry, port != 0 ? static_cast<uint32_t>(cid) : 0,
                           port != 0 ? &server : nullptr, &params, threads, &error);
    if (client == nullptr) {
      TESK_TRACE(JniCommon, Error, "OpenClientWithCid: GetClient Failed cluster %s",
                 entry->name.c_str());
      return 0;
    }
    conf->SetClusterClient(entry, client);
    AddClient(client);
  }
  ++client->refCount_;
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(client));
}

JNIEXPORT void JNICALL Java_com_tesk_kvstore_KvStoreClient_CloseClient(JNIEnv *env, jclass,
                                                                       jlong client) {
  if (client != 0) ReleaseJavaClient(env, ClientOf(client));
}

JNIEXPORT void JNICALL Java_com_tesk_kvstore_KvStoreClient_setLogLevel(JNIEnv *env, jclass,
                                                                       jstring level) {
  Utf8 text(env, level);
  SetClientTraceLevel(text.get());
}

JNIEXPORT jlong JNICALL Java_com_tesk_kvstore_KvStoreClient_setNoDelete(JNIEnv *, jclass,
                                                                        jlong client, jint cid,
                                                                        jboolean noDelete) {
  FennClient *fc = ClientOf(client);
  if (fc != nullptr && fc->locations() != nullptr) {
    fc->locations()->SetNoDelete(static_cast<uint32_t>(cid), noDelete != JNI_FALSE);
  }
  return 0;
}

}  // extern "C"
