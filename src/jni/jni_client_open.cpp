// Natives of com.tesk.fs.jni.TeskClient that open a cluster's client for
// Java and close it again. A cluster's client is shared by every open that
// names it and counts its users; the last close destroys it.
#include "com_tesk_fs_jni_TeskClient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/fc_cluster_conf.h"
#include "fs/client/client_creation_lock.h"
#include "fs/client/fenn_client.h"
#include "fs/client/library_startup.h"
#include "hdfs/client_registry.h"
#include "jni/jni_client_open.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_init_params.h"
#include "jni/jni_java_vm.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "platform/build_info.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "security/cluster_conf_parser.h"

namespace tesk {
namespace jni {
namespace {

bool MismatchCheckDisabled() {
  const char *value = std::getenv("DISABLE_LIB_MISMATCH");
  if (value == nullptr || std::strcmp(value, "true") != 0) return false;
  TESK_TRACE(JniCommon, Info,
             "Skipping the library mismatch check as environment variable DISABLE_LIB_MISMATCH "
             "is true");
  return true;
}

void FormatAddress(const IpAddr &address, char *text, size_t size) {
  if (!address.IsValid()) {
    std::snprintf(text, size, "Invalid IP");
    return;
  }
  address.Format(text, size);
}

// The location servers the Java side names: one slot per address element
// (a bad one stays empty), hosts taking their addresses in order and the
// port of their first address. Lists longer than the table, and counts
// beyond the addresses given, are cut.
void BuildGrixIpPortInfo(JNIEnv *env, jobjectArray ips, jintArray ports, jlongArray counts,
                         GrixHostList *info) {
  info->hostCount = 0;
  const jsize numIps = ips != nullptr ? env->GetArrayLength(ips) : 0;
  const int slots = std::min<int>(numIps, GrixHostList::kMaxAddresses);
  for (int i = 0; i < slots; ++i) {
    info->addresses[i].Clear();
    auto element = static_cast<jbyteArray>(env->GetObjectArrayElement(ips, i));
    const std::string bytes = BytesOf(env, element);
    if (element != nullptr) env->DeleteLocalRef(element);
    if (!IpAddr::FromRawBytes(bytes.data(), bytes.size(), &info->addresses[i])) {
      info->addresses[i].Clear();
      TESK_TRACE(JniCommon, Error, "Ipport info: Invalid grix index=[%d]", i);
    }
  }
  const std::vector<uint32_t> portList = IntsOf(env, ports);
  const std::vector<uint64_t> countList = LongsOf(env, counts);
  TESK_TRACE(JniCommon, Debug, "Num grixs: %d, numIps: %d ", static_cast<int>(countList.size()),
             static_cast<int>(numIps));
  // Every count entry is a host; one with no addresses (a count of 0 or
  // less) leaves the positions of the hosts after it as they are.
  int first = 0;
  const size_t hosts = std::min<size_t>(countList.size(), GrixHostList::kMaxHosts);
  for (size_t h = 0; h < hosts; ++h) {
    const int32_t count =
        std::min(std::max(static_cast<int32_t>(countList[h]), 0), slots - first);
    info->firstAddress[h] = &info->addresses[first];
    info->addressCount[h] = count;
    info->port[h] = static_cast<size_t>(first) < portList.size()
                        ? static_cast<int32_t>(portList[first])
                        : 0;
    for (int a = first; a < first + count; ++a) {
      char text[64];
      FormatAddress(info->addresses[a], text, sizeof text);
      TESK_TRACE(JniCommon, Debug, "Ipport info: grix: [%s]:%u index=[%d] iport index=[%d]", text,
                 static_cast<unsigned>(info->port[h]), static_cast<int>(h), a);
    }
    first += count;
  }
  info->hostCount = static_cast<int32_t>(hosts);
}

// Location-server hosts for a client open, from a configuration entry or
// from the addresses the Java side gave.
class OpenHosts {
 public:
  explicit OpenHosts(FcClusterEntry *entry, const char *name) {
    if (entry != nullptr) entry_.set(entry->name.c_str(), &entry->hosts, entry->hash);
    else entry_.set(name, &hosts_, 0);
  }
  void AddFrom(const GrixHostList &info) {
    for (int h = 0; h < info.hostCount; ++h) {
      std::string token;
      for (int a = 0; a < info.addressCount[h]; ++a) {
        const IpAddr &address = info.firstAddress[h][a];
        if (!address.IsValid()) continue;
        char text[64];
        address.Format(text, sizeof text);
        char item[96];
        std::snprintf(item, sizeof item, address.IsIpv6() ? "[%s]:%d" : "%s:%d", text,
                      static_cast<int>(info.port[h]));
        if (!token.empty()) token += ';';
        token += item;
      }
      if (token.empty()) continue;
      texts_.push_back(std::make_unique<char[]>(token.size() + 1));
      std::memcpy(texts_.back().get(), token.c_str(), token.size() + 1);
      owned_.push_back(std::make_unique<fs::GrixHost>(texts_.back().get()));
      hosts_.push_back(owned_.back().get());
    }
  }
  const fs::ClusterConfEntry *entry() const { return &entry_; }

 private:
  fs::ClusterConfEntry entry_;
  std::vector<fs::GrixHost *> hosts_;
  std::vector<std::unique_ptr<fs::GrixHost>> owned_;
  std::vector<std::unique_ptr<char[]>> texts_;
};

FcClusterEntry *EntryOfClient(FcClusterConf *conf, FennClient *client) {
  if (conf == nullptr || client == nullptr || client->clusterName() == nullptr) return nullptr;
  return conf->FindCluster(client->clusterName());
}

int NumRpcThreadsFromEnvironment() {
  const char *value = std::getenv("TESK_CLIENT_NUM_RPC_THREADS");
  if (value == nullptr) return 0;
  const long count = std::strtol(value, nullptr, 10);
  return count > 0 && count < 1024 ? static_cast<int>(count) : 0;
}

jlong OpenClientInternal(JNIEnv *env, jstring clusterName, jobjectArray ips, jintArray ports,
                         jlongArray counts, jstring defaultText, jobject paramsObject,
                         jobject result) {
  FennClientInitParams params = JavaInitParams();
  ReadFennClientInitParams(&params, env, paramsObject);
  int error = 0;
  FennClient *client = nullptr;
  Utf8 name(env, clusterName);
  if (InitJniGlobalClassRefs(env) != 0) {
    TESK_TRACE(JniCommon, Error, "CacheAndRef failed during configuration init");
    ReleaseJniGlobalClassRefs(env);
    error = 1;
  } else {
    TESK_TRACE(JniCommon, Debug, " -- Enter JNI OpenClientInternal -- ");
    // The client keeps the first opener's default text; another opener's
    // reference is dropped again below.
    jobject defaultRef = defaultText != nullptr ? env->NewGlobalRef(defaultText) : nullptr;
    GrixHostList info;
    BuildGrixIpPortInfo(env, ips, ports, counts, &info);
    const int envThreads = NumRpcThreadsFromEnvironment();
    JavaVmLink *vm = JavaVmLinkOf(env);
    error = JavaInit(&params, vm, envThreads > 0 ? envThreads : 1);
    if (error != 0) {
      TESK_TRACE(JniCommon, Error, "OpenClientInternal: JavaInit failed with err %lld",
                 static_cast<long long>(error));
      ReleaseJniGlobalClassRefs(env);
    } else {
      FcClusterConf *conf = ProcessClusterConf();
      FcClusterEntry *entry = LookUpCluster(conf, name.get());
      if (entry == nullptr) {
        TESK_TRACE(JniCommon, Debug,
                   "OpenClientInternal: LookupCluster failed to find cluster entry %s",
                   name.get() != nullptr ? name.get() : "");
      }
      // Finding, creating and recording the shared client, and counting
      // its users, happen under the one creation lock, so that a close
      // never destroys a client an open is handing out.
      std::lock_guard<std::mutex> lock(ClientCreationLock());
      client = entry != nullptr ? entry->GetClient() : nullptr;
      if (client == nullptr) {
        OpenHosts hosts(entry, name.get());
        if (entry == nullptr) hosts.AddFrom(info);
        client = NewFennClient(name.get(), hosts.entry(), 0, nullptr, false, &params, &error,
                               envThreads > 0 ? envThreads : 1, false);
        if (client == nullptr) {
          TESK_TRACE(JniCommon, Error, "GetClient: Failed, numRpcThreads: %d", envThreads);
          if (error == 0) error = kInvalid;
        } else {
          if (entry != nullptr) conf->SetClusterClient(entry, client);
          AddClient(client);
        }
      }
      if (client != nullptr) {
        ++client->refCount_;
        std::lock_guard<std::mutex> support(JniSupportMutex());
        if (client->javaDefaultText() == nullptr) {
          client->SetJavaDefaultText(defaultRef);
          defaultRef = nullptr;
        }
        client->set_separateAuditPath(params.setSeperateAuditPath);
        client->set_asyncSubscriptionCallbackEnabled(params.asyncSubscriptionCallbackEnabled);
      }
    }
    if (defaultRef != nullptr) env->DeleteGlobalRef(defaultRef);
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI OpenClientInternal -- ");
  if (result != nullptr) SetJniResultErrorField(env, error, result);
  return reinterpret_cast<jlong>(client);
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_TeskClient_OpenClient2(
    JNIEnv *env, jobject, jstring clusterName, jobjectArray ips, jintArray ports,
    jlongArray counts, jstring defaultText, jboolean, jobject params, jstring javaBuild,
    jstring javaPatch,
    jboolean bailOut, jobject result) {
  InitTrace(nullptr, nullptr, 64);
  bool mismatch = true;
  if (javaBuild != nullptr && javaPatch != nullptr) {
    Utf8 build(env, javaBuild), patch(env, javaPatch);
    mismatch = build.get() == nullptr || patch.get() == nullptr ||
               std::strcmp(GetBuildVersionString(), build.get()) != 0 ||
               std::strcmp(GetVersionIdString(), patch.get()) != 0;
    if (mismatch) {
      TESK_TRACE(JniCommon, Error,
                 "Mismatch found for java and native libraries java build version %s, native "
                 "build version %s java patch version %s, native patch version %s",
                 build.get() ? build.get() : "", GetBuildVersionString(),
                 patch.get() ? patch.get() : "", GetVersionIdString());
    }
  } else {
    TESK_TRACE(JniCommon, Error,
               "Probable mismatch of java and native libraries as java build and patch version "
               "are unknown");
  }
  const bool bail = !MismatchCheckDisabled() && bailOut == JNI_TRUE;
  if (mismatch && bail) {
    TESK_TRACE(JniCommon, Error, "Client initialization failed.");
    return 0;
  }
  return OpenClientInternal(env, clusterName, ips, ports, counts, defaultText, params, result);
}

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_TeskClient_OpenClient(
    JNIEnv *env, jobject, jstring clusterName, jobjectArray ips, jintArray ports,
    jlongArray counts, jstring defaultText, jboolean, jobject params, jobject result) {
  bool bail = true;
  {
    FcClusterConf conf(nullptr);
    bail = conf.bailoutOnLibraryMismatch;
  }
  TESK_TRACE(JniCommon, Error,
             "Client initialization failed due to mismatch of libraries. Please make sure that "
             "the java library version matches the native build version %s and native patch "
             "version %s",
             GetBuildVersionString(), GetVersionIdString());
  if (!MismatchCheckDisabled() && bail) return 0;
  return OpenClientInternal(env, clusterName, ips, ports, counts, defaultText, params, result);
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_CloseClient(JNIEnv *env, jobject,
                                                                   jlong handle) {
  auto *client = reinterpret_cast<FennClient *>(handle);
  if (client == nullptr) return;
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI CloseClient -- ");
  ReleaseJavaClient(env, client);
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI CloseClient -- ");
}

}  // extern "C"

namespace tesk {
namespace jni {

FcClusterEntry *LookUpCluster(FcClusterConf *conf, const char *name) {
  if (conf == nullptr || name == nullptr) return nullptr;
  FcClusterEntry *entry = conf->FindCluster(name);
  if (entry != nullptr) return entry;
  conf->UpdateClustersFromGNS();
  conf->RereadClustersFile();
  entry = conf->FindCluster(name);
  if (entry != nullptr) return entry;
  conf->QueryDns(name);
  return conf->FindCluster(name);
}

FennClient *NewJavaClient(FcClusterEntry *entry, uint32_t rootCid, const RootServer *server,
                          FennClientInitParams *params, int numRpcThreads, int *error) {
  OpenHosts hosts(entry, entry->name.c_str());
  return NewFennClient(entry->name.c_str(), hosts.entry(), rootCid, server, false, params, error,
                       numRpcThreads, false);
}

void ReleaseJavaClient(JNIEnv *env, FennClient *client) {
  {
    // The last user destroys the client; until then the others keep it,
    // and once it is forgotten no open hands it out again.
    std::lock_guard<std::mutex> lock(ClientCreationLock());
    if (--client->refCount_ > 0) return;
    FcClusterConf *conf = ProcessClusterConf();
    if (conf != nullptr) conf->ForgetClusterClient(EntryOfClient(conf, client), client);
  }
  ForgetZkConnectString(client);
  if (client->javaDefaultText() != nullptr) {
    env->DeleteGlobalRef(static_cast<jobject>(client->javaDefaultText()));
    client->SetJavaDefaultText(nullptr);
  }
  // The registry's parts of the client (its namespace operations) go with
  // it; a client the registry never held is destroyed alone.
  if (HdfsClient *parts = HdfsClientOf(client)) {
    RemoveClient(parts);
  } else {
    DeleteFennClient(client);
  }
}

}  // namespace jni
}  // namespace tesk
