// Native hooks of com.tesk.jnitest.TestHooks (see TestHooks.java).
#include "com_tesk_jnitest_TestHooks.h"

#include <dlfcn.h>
#include <google/protobuf/implicit_weak_message.h>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "fileserver.pb.h"
#include "fs/client/fenn_client.h"
#include "fs/client/java_vm_link.h"
#include "fs/inode/file_attr.h"
#include "fs/inode/inode.h"
#include "fs/inode/inode_table.h"
#include "fs/ops/namespace_client.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_result_objects.h"
#include "jni/jni_row_fields.h"
#include "jni/jni_shared_routines.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_user_group.h"
#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "security/security.h"
#include "testcluster/cluster.h"
#include "testcluster/root_volume.h"
#include "jni_test_cluster.h"
#include "platform/build_info.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "testcluster/programs/echo.h"
#include "testcluster/programs/file_server.h"

using namespace tesk;

namespace {

// Never destroyed at exit: a driver that fails before stopCluster exits
// with its cluster running, whose models other statics hold.
std::unique_ptr<testcluster::Cluster> &g_cluster = *new std::unique_ptr<testcluster::Cluster>();
std::atomic<bool> g_failDigests{false};
std::unique_ptr<ManualClock> g_manualClock;
std::unique_ptr<ScopedClockOverride> g_clockOverride;
// The output being captured: its descriptor, the saved original, the file.
struct {
  int fd = -1;
  int saved = -1;
  int file = -1;
} g_capture;

jstring Text(JNIEnv *env, const std::string &text) { return env->NewStringUTF(text.c_str()); }

// A client of cluster "jni.status" that is never opened: its path prefix
// and default text are all the status builders read of it.
FennClient *StatusClient() {
  static FennClient *client = new FennClient("jni.status", nullptr);
  return client;
}

void SetFid(fs::FidMsg *fid, uint32_t cid, uint32_t cinum, uint32_t uniq) {
  fid->set_cid(cid);
  fid->set_cinum(cinum);
  fid->set_uniq(uniq);
}

// Attribute records of the status tests, by kind: 0 a regular file as a
// file server describes it, 1 a table, 2 a volume link, 3 a directory entry
// of a listing.
FileAttr StatusAttr(int kind) {
  fs::AttrMsg msg;
  msg.set_type(fs::FTRegular);
  msg.set_mode(0100644);
  msg.set_nlink(3);
  msg.set_uid(geteuid());
  msg.set_gid(getegid());
  msg.set_filesize((1ULL << 40) + 5);
  msg.set_nblocks(134217729);
  msg.set_compress(true);
  msg.set_compressiontype(2);
  msg.set_chunksize(1ULL << 33);
  msg.mutable_atime()->set_seconds(1700000000);
  msg.mutable_mtime()->set_seconds(1700000001);
  msg.mutable_mtime()->set_tenthmillis(1230);
  msg.mutable_ctime()->set_seconds(1700000002);
  SetFid(msg.mutable_parent(), 2049, 16, 2);
  msg.set_replication(3);
  msg.set_major(8);
  msg.set_minor(17);
  msg.set_wiresecurityenabled(true);
  msg.set_flag33(true);
  msg.set_flag36(true);
  msg.set_diskflushenabled(true);
  if (kind == 1) {
    msg.set_type(fs::FTKvstore);
    msg.set_subtype(static_cast<fs::FileSubType>(10));
  }
  if (kind == 2) {
    msg.set_type(fs::FTVolLink);
    msg.mutable_vollinkattr()->set_type(static_cast<fs::VolLinkAttributeType>(1));
  }
  FileAttr attr;
  AttrMsgToFileAttr(msg, &attr);
  attr.fid = PlainFid{4000000000u, 0x80000001u, 4294967295u};
  if (kind == 2) {
    std::strcpy(attr.volLinkName, "vol.a");
    attr.volLinkTarget = PlainFid{3001, 16, 7};
  }
  attr.direntCookie = 0x7fffffff00000001LL;
  return attr;
}

// A global reference of the default text for the time of one build.
struct DefaultText {
  DefaultText(JNIEnv *env, jstring text) : env(env) {
    ref = text ? env->NewGlobalRef(text) : nullptr;
    StatusClient()->SetJavaDefaultText(ref);
  }
  ~DefaultText() {
    StatusClient()->SetJavaDefaultText(nullptr);
    if (ref) env->DeleteGlobalRef(ref);
  }
  JNIEnv *env;
  jobject ref;
};

std::string Utf(JNIEnv *env, jstring text) {
  if (!text) return std::string();
  const char *chars = env->GetStringUTFChars(text, nullptr);
  std::string copy(chars ? chars : "");
  if (chars) env->ReleaseStringUTFChars(text, chars);
  return copy;
}

// The open file of the inode tests: size 2^40 + 5, chunk size 2^33,
// compressed, named "open.dat".
Inode *OpenInode() {
  static InodeTable *table = new InodeTable();
  static Inode *inode = [] {
    FileAttr attr;
    attr.type = 1;
    attr.fileSize = (1ULL << 40) + 5;
    attr.chunkSize = 1ULL << 33;
    attr.compress = true;
    attr.SetName("open.dat");
    const PlainFid fid{4000000000u, 77, 4294967295u};
    attr.fid = fid;
    return table->CreateOrUpdate(fid, &attr, nullptr, true, false, true, nullptr, false);
  }();
  return inode;
}

// Cluster "jni.open" (see TestHooks.startLocatedCluster), secure or not,
// with its install folder made and named in the environment (TESK_HOME; on
// a secure cluster the process user's ticket file in
// TESK_TICKETFILE_LOCATION) before any node serves.
int MakeOpenCluster(bool secure, bool filesFromCreates = false) {
  testcluster::ClusterOptions options;
  options.files_from_creates = filesFromCreates;
  options.name = "jni.open";
  options.node_count = 2;
  options.grix_count = 1;
  options.secure = secure;
  // A user only the location server knows.
  options.users = {testcluster::ProcessUser(), {"jni.lsonly", 52525, {52526, 52527}, false}};
  g_cluster.reset(new testcluster::Cluster(options));
  if (g_cluster->folder().Create() != 0) return -1;
  if (!testcluster::UseClusterFolderAsClientHome(g_cluster.get())) return -1;
  if (secure) {
    const std::string ticket = g_cluster->folder().TicketFilePath(testcluster::ProcessUser().name);
    setenv("TESK_TICKETFILE_LOCATION", ticket.c_str(), 1);
  }
  return 0;
}

// Starts the nodes of the cluster MakeOpenCluster made: the root volume on
// the second node, found through the location server of the first.
int StartOpenCluster() {
  if (g_cluster->Start() != 0) return -1;
  testcluster::SimFileServer server;
  server.id = 2002;
  server.address = "127.0.0.2";
  server.port = g_cluster->node(1).port();
  server.hostname = "fs2.sim";
  server.topology = "/rack1/node2";
  g_cluster->grix().AddFileServer(server);
  g_cluster->grix().AddContainer({3001, 1, 2002, {2002}, false, 0, 0});
  g_cluster->grix().AddVolume({"tesk.cluster.root", 1, 3001, false, true});
  g_cluster->grix().SetMasterGrix(0);
  g_cluster->grix().AddGroup("jni.lsgroup", 52528);
  const testcluster::User user = testcluster::ProcessUser();
  g_cluster->fs_namespace().AddContainer(3001, user.uid, user.gids.front());
  return g_cluster->node(0).port();
}

}  // namespace

testcluster::Cluster *JniTestCluster() { return g_cluster.get(); }

void AdvanceTestClock(int64_t nanoseconds) { g_manualClock->Advance(nanoseconds); }

int StartLocatedFileCluster() {
  if (MakeOpenCluster(false, true) != 0) return -1;
  return StartOpenCluster();
}

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TestHooks_startCluster(JNIEnv *, jclass) {
  testcluster::ClusterOptions options;
  options.name = "jni.cluster";
  g_cluster.reset(new testcluster::Cluster(options));
  if (g_cluster->Start() != 0) return -1;
  return g_cluster->node(0).port();
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_TestHooks_stopCluster(JNIEnv *, jclass) {
  if (g_cluster) g_cluster->Stop();
  g_cluster.reset();
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TestHooks_echoProgram(JNIEnv *, jclass) {
  return testcluster::kEchoProgramId;
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TestHooks_libraryCall(JNIEnv *env, jclass, jint port,
                                                                   jint program, jint procedure,
                                                                   jbyteArray request_bytes,
                                                                   jobjectArray reply_out) {
  fs::RpcBindingRequest target;
  IpAddr loopback(0x7f000001u);
  loopback.ToIPAddress(target.add_ips());
  target.set_port(static_cast<uint32_t>(port));
  target.set_flags(kNoLocalBindingFlag);
  RpcBinding *binding = BindingTableOf(0, 0)->GetBindingTo(target);
  google::protobuf::internal::ImplicitWeakMessage request, reply;
  request.ParseFromString(jni::BytesOf(env, request_bytes));
  const int error = binding->SendRequest(static_cast<uint16_t>(program),
                                         static_cast<uint16_t>(procedure), &request, &reply);
  if (error == 0) {
    std::string bytes;
    reply.SerializeToString(&bytes);
    jbyteArray array = jni::NewBytes(env, bytes.data(), bytes.size());
    env->SetObjectArrayElement(reply_out, 0, array);
    env->DeleteLocalRef(array);
  }
  return error;
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_jnitest_TestHooks_cppDecrypt(JNIEnv *env, jclass,
                                                                        jbyteArray key,
                                                                        jbyteArray data) {
  const std::string k = jni::BytesOf(env, key), d = jni::BytesOf(env, data);
  std::string out(d.size(), '\0');
  int produced = 0;
  const int error = fs::Security::GetSecurityInstance()->Decrypt(
      reinterpret_cast<const unsigned char *>(k.data()), static_cast<int>(k.size()),
      reinterpret_cast<const unsigned char *>(d.data()), static_cast<int>(d.size()),
      reinterpret_cast<unsigned char *>(&out[0]), static_cast<int>(out.size()), &produced);
  if (error != 0) return nullptr;
  return jni::NewBytes(env, out.data(), static_cast<size_t>(produced));
}

JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_TestHooks_cppTicketCapabilityMask(JNIEnv *env, jclass,
                                                                               jbyteArray ticket) {
  fs::Ticket parsed;
  if (!parsed.ParseFromString(jni::BytesOf(env, ticket))) return -1;
  return static_cast<jlong>(parsed.usercreds().capabilities().capabilitymask());
}

JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_TestHooks_cppTicketUid(JNIEnv *env, jclass,
                                                                    jbyteArray ticket) {
  fs::Ticket parsed;
  if (!parsed.ParseFromString(jni::BytesOf(env, ticket))) return -1;
  return parsed.usercreds().uid();
}

JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_TestHooks_checkSupportLayer(JNIEnv *env, jclass,
                                                                           jobject result,
                                                                           jobject user) {
  using namespace tesk::jni;
  if (!GetGatewaySourceFieldsInfo(env) || !GetIPPortFieldsInfo(env) ||
      !GetDataMaskFieldsInfo(env) || !GetTeskSecurityPolicyFieldsInfo(env)) {
    return Text(env, "a record of a present class failed");
  }
  if (GetGatewaySourceFieldsInfo(env) != GetGatewaySourceFieldsInfo(env)) {
    return Text(env, "record built twice");
  }
  if (!GetUGIFieldsInfo(env, user)) return Text(env, "user-information record failed");
  if (InitJniGlobalClassRefs(env) != 0) return Text(env, "global class references failed");
  if (!JniGlobalClass(GlobalClass::kFsStatus)) return Text(env, "JNIFsStatus not held");
  fs::FidMsg parsed;
  const char kByFid[] = "/.tesk::fid::2049.16.2";
  if (!ParseFidPath(kByFid, sizeof kByFid - 1, &parsed) || parsed.cid() != 2049 ||
      parsed.cinum() != 16 || parsed.uniq() != 2) {
    return Text(env, "fid path");
  }
  if (ParseFidPath(kByFid, sizeof kByFid - 3, &parsed)) return Text(env, "short fid path");
  if (ParseFidText("1.2", &parsed) != 22 || ParseFidText("7.8.9", &parsed) != 0) {
    return Text(env, "fid text");
  }
  struct Names {
    int type, sub;
    const char *name;
  };
  for (const Names &n : {Names{1, 4, "FSTInval"}, Names{5, 10, "FSTKvIndexTable"},
                         Names{2, 0, "FSTInval"}, Names{11, 4, "FSTDevChar"}}) {
    if (std::string(StoreTypeName(n.type, n.sub)) != n.name) return Text(env, n.name);
  }
  // -2 is written as 2 with policy 0; 136 with a trail writes trailpath;
  // a fid is written whatever the error.
  fs::FidMsg fid;
  fid.set_cid(2049);
  fid.set_cinum(16);
  fid.set_uniq(4294967295u);
  SetJniResultError(env, -2, result, nullptr, nullptr);
  SetJniResultErrorAndPolicy(env, 136, result, strdup("/rest/of/path"), &fid, 7);
  return nullptr;
}

JNIEXPORT jobject JNICALL Java_com_tesk_jnitest_TestHooks_makeFsStatus(JNIEnv *env, jclass,
                                                                      jlong capacity, jlong used) {
  return jni::createJNIFsStatus(env, static_cast<uint64_t>(capacity), static_cast<uint64_t>(used));
}

JNIEXPORT jobject JNICALL Java_com_tesk_jnitest_TestHooks_makeBlockLocation(JNIEnv *env, jclass) {
  char a[] = "a", b[] = "b";
  char *hosts[] = {a, b};
  const uint32_t ports[] = {5660, 5661};
  return jni::createJNIBlockLocation(env, hosts, ports, 2, "a", 0, 65536, 2049, 16, 2, 0, false);
}

JNIEXPORT jobject JNICALL Java_com_tesk_jnitest_TestHooks_makeFileStatus(
    JNIEnv *env, jclass, jclass cls, jint kind, jstring path, jstring pass_through,
    jboolean full_path, jstring name, jstring link, jstring default_text) {
  DefaultText holder(env, default_text);
  const std::string name_text = Utf(env, name), link_text = Utf(env, link);
  return jni::createJNIFileStatus(env, StatusClient(), path, StatusAttr(kind), cls, pass_through,
                                  full_path, name ? name_text.c_str() : nullptr,
                                  link ? link_text.c_str() : nullptr);
}

JNIEXPORT jobject JNICALL Java_com_tesk_jnitest_TestHooks_makeFileStatusLite(
    JNIEnv *env, jclass, jclass cls, jint kind, jstring name, jstring link, jstring default_text) {
  DefaultText holder(env, default_text);
  const std::string link_text = Utf(env, link);
  return jni::createJNIFileStatusLite(env, StatusClient(), cls, StatusAttr(kind), name,
                                      link ? link_text.c_str() : nullptr);
}

JNIEXPORT jobject JNICALL Java_com_tesk_jnitest_TestHooks_makeInodeAttr(JNIEnv *env, jclass,
                                                                       jclass cls,
                                                                       jboolean null_inode) {
  return jni::createInodeAttr(env, cls, null_inode ? nullptr : OpenInode());
}

JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_TestHooks_fillInodeAttr(JNIEnv *env, jclass,
                                                                     jobject object) {
  return static_cast<jlong>(jni::GetInodeAttrFieldIDs(env, object, OpenInode()));
}

JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_TestHooks_openInodeAddress(JNIEnv *, jclass) {
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(OpenInode()));
}

JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_TestHooks_checkRowRecords(JNIEnv *env, jclass,
                                                                         jobject get, jobject put,
                                                                         jobject tracker) {
  using namespace tesk::jni;
  const JniGetFieldsInfo *g = GetJniGetFieldsInfo(env, get);
  if (!g || !g->key || !g->arenaAddr || !g->isEncodedResult) return Text(env, "get record");
  if (env->GetLongField(get, g->arenaAddr) != 0x123456789abcdefLL) return Text(env, "arenaAddr");
  if (GetJniGetFieldsInfo(env, get) != g) return Text(env, "get record built twice");
  const JniPutFieldsInfo *p = GetJniPutFieldsInfo(env, put);
  if (!p || !p->numCells || !p->encLimits) return Text(env, "put record");
  if (p->next) return Text(env, "put record found a member its class lacks");
  if (GetIndexSyncStateTrackerFieldsInfo(env, tracker)) return Text(env, "tracker without jniPtr accepted");
  if (GetIndexSyncStateTrackerFieldsInfo(env, tracker)) return Text(env, "tracker retried");
  return nullptr;
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TestHooks_startLocatedCluster(JNIEnv *, jclass,
                                                                          jstring) {
  if (MakeOpenCluster(false) != 0) return -1;
  return StartOpenCluster();
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TestHooks_prepareSecureCluster(JNIEnv *, jclass) {
  return MakeOpenCluster(true);
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TestHooks_startPreparedCluster(JNIEnv *, jclass) {
  return StartOpenCluster();
}

JNIEXPORT jintArray JNICALL Java_com_tesk_jnitest_TestHooks_callsOf(JNIEnv *env, jclass,
                                                                   jint program, jint procedure) {
  jint counts[2] = {0, 0};
  for (const testcluster::RequestRecord &call :
       g_cluster->switchboard().Requests(program, static_cast<uint16_t>(procedure))) {
    ++counts[0];
    if (call.secure) ++counts[1];
  }
  jintArray result = env->NewIntArray(2);
  if (result != nullptr) env->SetIntArrayRegion(result, 0, 2, counts);
  return result;
}

JNIEXPORT jobjectArray JNICALL Java_com_tesk_jnitest_TestHooks_nativeVersions(JNIEnv *env,
                                                                             jclass) {
  jclass string_class = env->FindClass("java/lang/String");
  jobjectArray versions = env->NewObjectArray(2, string_class, nullptr);
  env->DeleteLocalRef(string_class);
  const char *texts[] = {GetBuildVersionString(), GetVersionIdString()};
  for (int i = 0; i < 2; ++i) {
    jstring text = env->NewStringUTF(texts[i]);
    env->SetObjectArrayElement(versions, i, text);
    env->DeleteLocalRef(text);
  }
  return versions;
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TestHooks_clientUsers(JNIEnv *, jclass,
                                                                  jlong client) {
  return reinterpret_cast<FennClient *>(client)->refCount_.load();
}

JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_TestHooks_clientScanPrefetch(JNIEnv *, jclass,
                                                                          jlong client) {
  return static_cast<jlong>(reinterpret_cast<FennClient *>(client)->scanPrefetchBytes());
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TestHooks_clientCount(JNIEnv *, jclass) {
  return FennClientCount();
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TestHooks_getattrRoot(JNIEnv *, jclass,
                                                                  jlong handle) {
  auto *client = reinterpret_cast<FennClient *>(handle);
  fs::FidMsg fid;
  fid.set_cid(client->rootCid());
  fid.set_cinum(16);
  fid.set_uniq(2);
  fs::GetattrRequest request;
  *request.mutable_node() = fid;
  fs::GetattrResponse reply;
  return client->CallFileServer(
      "Getattr", 1, fid, false, false, &request, request.mutable_creds(), &reply,
      [](const google::protobuf::MessageLite &m) {
        return static_cast<const fs::GetattrResponse &>(m).status();
      });
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TestHooks_attachFromNativeThread(JNIEnv *, jclass) {
  // A thread the JVM never saw calls into Java through the captured machine.
  int outcome = -1;
  std::thread caller([&outcome] {
    int error = 0;
    auto *env = static_cast<JNIEnv *>(AttachThreadToJVM(&error));
    if (env == nullptr) {
      outcome = error != 0 ? error : -2;
      return;
    }
    jclass cls = env->FindClass("java/lang/String");
    outcome = cls != nullptr ? 0 : -3;
    if (cls != nullptr) env->DeleteLocalRef(cls);
    DetachThreadFromJVM();
  });
  caller.join();
  return outcome;
}

// The shared routines' fixture on "jni.open": "/x.dat" with attribute
// "user.color" (`color`), a symbolic link "/lnk" to it, the ZooKeeper text
// `zk`, 100 MiB of capacity with 40 MiB used. A second call replaces
// "/x.dat" by a new file.
JNIEXPORT void JNICALL Java_com_tesk_jnitest_TestHooks_prepareRoutines(JNIEnv *env, jclass,
                                                                      jstring color, jstring zk) {
  testcluster::FsNamespace &names = g_cluster->fs_namespace();
  const testcluster::User user = testcluster::ProcessUser();
  const testcluster::SimFid root = names.AddContainer(3001, user.uid, user.gids.front());
  const testcluster::SimCaller caller{user.uid, user.gids};
  names.Unlink(caller, root, "x.dat");
  testcluster::SimFid file, link;
  names.Make(caller, root, "x.dat", 1, 0644, "", 0, &file);
  names.SetXattr(file, "user.color", Utf(env, color));
  names.Make(caller, root, "lnk", 3, 0777, "/x.dat", 0, &link);
  g_cluster->grix().SetZkConnectString(Utf(env, zk));
  g_cluster->grix().SetClusterSpace(100, 40);
}

// "error:value" of the attribute by path through the shared routine.
JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_TestHooks_xattrByPath(JNIEnv *env, jclass,
                                                                     jlong client, jstring path,
                                                                     jstring name) {
  std::string value, trail;
  const int error = jni::GetXAttrByPath(reinterpret_cast<FennClient *>(client), Utf(env, path),
                                        Utf(env, name), &value, &trail);
  return env->NewStringUTF((std::to_string(error) + ":" + value).c_str());
}

// The link target of the symbolic link at `path` (not followed), or null.
JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_TestHooks_readlinkOfPath(JNIEnv *env, jclass,
                                                                        jlong client,
                                                                        jstring path) {
  auto *fennClient = reinterpret_cast<FennClient *>(client);
  NamespaceClient *ops = jni::JniNamespaceOf(fennClient);
  PlainFid fid;
  std::string trail;
  if (ops == nullptr || ops->Lookupfid(Utf(env, path), &fid, nullptr, false, nullptr, &trail)) {
    return nullptr;
  }
  fs::FidMsg msg;
  ToFidMsg(fid, &msg);
  return jni::JniReadlinkString(env, fennClient, msg);
}

JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_TestHooks_zkText(JNIEnv *env, jclass,
                                                                jlong client, jboolean useCache) {
  const std::string text =
      jni::GetZkConnectStringCached(reinterpret_cast<FennClient *>(client), useCache);
  return env->NewStringUTF(text.c_str());
}

// {error, capacity, used} of the cluster.
JNIEXPORT jlongArray JNICALL Java_com_tesk_jnitest_TestHooks_clusterSpace(JNIEnv *env, jclass,
                                                                         jlong client) {
  uint64_t capacity = 0, used = 0;
  const jlong values[3] = {
      jni::JniClusterCapacity(reinterpret_cast<FennClient *>(client), &capacity, &used),
      static_cast<jlong>(capacity), static_cast<jlong>(used)};
  jlongArray out = env->NewLongArray(3);
  env->SetLongArrayRegion(out, 0, 3, values);
  return out;
}

JNIEXPORT jintArray JNICALL Java_com_tesk_jnitest_TestHooks_policyUnion(JNIEnv *env, jclass,
                                                                       jintArray a, jintArray b) {
  auto ids = [env](jintArray array) {
    std::vector<uint32_t> out(static_cast<size_t>(env->GetArrayLength(array)));
    env->GetIntArrayRegion(array, 0, static_cast<jsize>(out.size()),
                           reinterpret_cast<jint *>(out.data()));
    return out;
  };
  const std::vector<uint32_t> first = ids(a), second = ids(b);
  const std::vector<uint32_t> both =
      jni::PolicyIdUnion(first.data(), static_cast<int>(first.size()), second.data(),
                         static_cast<int>(second.size()));
  jintArray out = env->NewIntArray(static_cast<jsize>(both.size()));
  env->SetIntArrayRegion(out, 0, static_cast<jsize>(both.size()),
                         reinterpret_cast<const jint *>(both.data()));
  return out;
}

// {total, directories, files, symlinks, volume links, devices, stores}
// after counting one entry of each type (and a null record).
JNIEXPORT jobjectArray JNICALL Java_com_tesk_jnitest_TestHooks_longTextRecords(JNIEnv *env,
                                                                              jclass,
                                                                              jstring text) {
  char dir[] = "/tmp/tesk-long-text-XXXXXX";
  if (mkdtemp(dir) == nullptr) return nullptr;
  const std::string log = std::string(dir) + "/trace.log";
  setenv("TESK_GTRACE_DEFAULT_PATH", log.c_str(), 1);
  if (InitTrace(nullptr, nullptr, 64) != 0) return nullptr;
  SetClientTraceLevel("DEFAULT");  // every record, as text
  jni::TraceLongText(false, "%s", Utf(env, text).c_str());
  CurrentTrace()->FlushAll(true, true);
  std::vector<std::string> lines;
  if (FILE *file = fopen(log.c_str(), "r")) {
    char line[8192];
    while (fgets(line, sizeof line, file) != nullptr) {
      if (std::strstr(line, "JniCommon") != nullptr) lines.emplace_back(line);
    }
    fclose(file);
  }
  unlink(log.c_str());
  rmdir(dir);
  jclass string_class = env->FindClass("java/lang/String");
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(lines.size()), string_class, nullptr);
  env->DeleteLocalRef(string_class);
  for (size_t i = 0; out != nullptr && i < lines.size(); ++i) {
    jstring line = Text(env, lines[i]);
    env->SetObjectArrayElement(out, static_cast<jsize>(i), line);
    env->DeleteLocalRef(line);
  }
  return out;
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_TestHooks_setEnv(JNIEnv *env, jclass, jstring name,
                                                              jstring value) {
  const std::string key = Utf(env, name);
  if (value) {
    setenv(key.c_str(), Utf(env, value).c_str(), 1);
  } else {
    unsetenv(key.c_str());
  }
}

JNIEXPORT jintArray JNICALL Java_com_tesk_jnitest_TestHooks_compressionId(JNIEnv *env, jclass,
                                                                         jstring name) {
  uint8_t type = 0xff;
  const jint out[2] = {jni::JniGetCompressionId(env, name, &type), type};
  jintArray array = env->NewIntArray(2);
  env->SetIntArrayRegion(array, 0, 2, out);
  return array;
}

JNIEXPORT jlongArray JNICALL Java_com_tesk_jnitest_TestHooks_parseFidText(JNIEnv *env, jclass,
                                                                         jstring text) {
  fs::FidMsg fid;
  const std::string chars = Utf(env, text);
  const jlong out[4] = {jni::ParseFidText(text ? chars.c_str() : nullptr, &fid), fid.cid(),
                        fid.cinum(), fid.uniq()};
  jlongArray array = env->NewLongArray(4);
  env->SetLongArrayRegion(array, 0, 4, out);
  return array;
}

JNIEXPORT jintArray JNICALL Java_com_tesk_jnitest_TestHooks_countTypes(JNIEnv *env, jclass,
                                                                      jintArray types) {
  jni::FileTypeCounts counts;
  jni::JniCountFileTypes(nullptr, &counts);
  const jsize n = env->GetArrayLength(types);
  std::vector<jint> values(static_cast<size_t>(n));
  env->GetIntArrayRegion(types, 0, n, values.data());
  for (jint type : values) {
    FileAttr attr;
    attr.type = type;
    attr.fid = PlainFid{2049, 16, 2};
    jni::JniCountFileTypes(&attr, &counts);
  }
  const jint out[7] = {static_cast<jint>(counts.total), static_cast<jint>(counts.directories),
                       static_cast<jint>(counts.files), static_cast<jint>(counts.symlinks),
                       static_cast<jint>(counts.volume_links), static_cast<jint>(counts.devices),
                       static_cast<jint>(counts.kv_stores)};
  jintArray array = env->NewIntArray(7);
  env->SetIntArrayRegion(array, 0, 7, out);
  return array;
}

// The default text the client holds (a new local reference), or null.
JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_TestHooks_clientDefaultText(JNIEnv *env, jclass,
                                                                           jlong client) {
  void *ref = reinterpret_cast<FennClient *>(client)->javaDefaultText();
  return ref ? static_cast<jstring>(env->NewLocalRef(static_cast<jobject>(ref))) : nullptr;
}

JNIEXPORT jboolean JNICALL Java_com_tesk_jnitest_TestHooks_clientSeparateAuditPath(JNIEnv *,
                                                                                  jclass,
                                                                                  jlong client) {
  return reinterpret_cast<FennClient *>(client)->separateAuditPath() ? JNI_TRUE : JNI_FALSE;
}

// "compressed start len id capacity" of a Java page object, or null for a
// null object.
JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_TestHooks_readPage(JNIEnv *env, jclass,
                                                                  jobject page) {
  jni::JavaPage read;
  if (!jni::JniReadPageObject(env, page, &read)) return nullptr;
  const jlong capacity = read.buffer ? env->GetDirectBufferCapacity(read.buffer) : -1;
  if (read.buffer) env->DeleteLocalRef(read.buffer);
  const std::string text = std::to_string(read.compressed) + " " +
                           std::to_string(read.validStart) + " " + std::to_string(read.validLen) +
                           " " + std::to_string(read.pageId) + " " + std::to_string(capacity);
  return env->NewStringUTF(text.c_str());
}

// A volume of "jni.open" whose root is container 3001.
JNIEXPORT void JNICALL Java_com_tesk_jnitest_TestHooks_addVolume(JNIEnv *env, jclass,
                                                                jint volumeId, jstring name,
                                                                jboolean mounted) {
  g_cluster->grix().AddVolume({Utf(env, name), volumeId, 3001, false, mounted == JNI_TRUE});
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TestHooks_grixCalls(JNIEnv *, jclass,
                                                                jint procedure) {
  return static_cast<jint>(
      g_cluster->switchboard().Count(2345, static_cast<uint16_t>(procedure)));
}

JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_TestHooks_volumeName(JNIEnv *env, jclass,
                                                                    jlong client, jint volumeId,
                                                                    jobject user,
                                                                    jboolean useCache) {
  return jni::JniGetVolumeName(env, reinterpret_cast<FennClient *>(client),
                               static_cast<uint32_t>(volumeId), user, useCache == JNI_TRUE);
}

// "error:value" of the attribute read from the replica at `serverIndex`.
JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_TestHooks_xattrByPathAt(JNIEnv *env, jclass,
                                                                       jlong client,
                                                                       jstring path,
                                                                       jstring name,
                                                                       jint serverIndex) {
  std::string value, trail;
  const int error = jni::GetXAttrByPath(reinterpret_cast<FennClient *>(client), Utf(env, path),
                                        Utf(env, name), &value, &trail, serverIndex);
  return env->NewStringUTF((std::to_string(error) + ":" + value).c_str());
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_TestHooks_invalidatePaths(JNIEnv *env, jclass,
                                                                      jlong client,
                                                                      jobjectArray paths) {
  const jsize n = env->GetArrayLength(paths);
  std::vector<std::string> texts;
  for (jsize i = 0; i < n; ++i) {
    auto *text = static_cast<jstring>(env->GetObjectArrayElement(paths, i));
    texts.push_back(Utf(env, text));
    env->DeleteLocalRef(text);
  }
  std::vector<const char *> pointers;
  for (const std::string &text : texts) pointers.push_back(text.c_str());
  jni::JniInvalidatePaths(reinterpret_cast<FennClient *>(client), static_cast<int>(n),
                          pointers.data());
}

// Whether the client's fid cache holds `path` for the process user.
JNIEXPORT jboolean JNICALL Java_com_tesk_jnitest_TestHooks_fidCached(JNIEnv *env, jclass,
                                                                    jlong client, jstring path) {
  NamespaceClient *ops = jni::JniNamespaceOf(reinterpret_cast<FennClient *>(client));
  PlainFid fid;
  const uint32_t uid = geteuid();
  return ops != nullptr && ops->caches().fidCache().Lookup(Utf(env, path), &fid, &uid)
             ? JNI_TRUE
             : JNI_FALSE;
}

// The library's clock: a manual one (installed), moved on, and the system
// clock back.
JNIEXPORT void JNICALL Java_com_tesk_jnitest_TestHooks_useManualClock(JNIEnv *, jclass) {
  g_manualClock = std::make_unique<ManualClock>();
  g_clockOverride = std::make_unique<ScopedClockOverride>(*g_manualClock);
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_TestHooks_advanceClock(JNIEnv *, jclass,
                                                                   jlong seconds) {
  AdvanceTestClock(seconds * 1000000000LL);
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_TestHooks_useSystemClock(JNIEnv *, jclass) {
  g_clockOverride.reset();
  g_manualClock.reset();
}

JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_TestHooks_addressOf(JNIEnv *env, jclass,
                                                                 jobject buffer) {
  return reinterpret_cast<jlong>(env->GetDirectBufferAddress(buffer));
}

// Established connections of a binding, read on its RPC thread.
JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TestHooks_bindingConnections(JNIEnv *, jclass,
                                                                          jlong handle) {
  struct Read {
    WorkItemHeader item{};
    RpcBinding *binding;
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    int connections = 0;
  } read;
  read.binding = reinterpret_cast<RpcBinding *>(handle);
  PostToSlot(read.binding->instance(), read.binding->rpc_cpu(), &read.item,
             [](void *data, int32_t) {
               auto *self = static_cast<Read *>(data);
               std::lock_guard<std::mutex> lock(self->mutex);
               self->connections = self->binding->ips_connected();
               self->done = true;
               self->done_cv.notify_all();
             },
             &read, 0);
  std::unique_lock<std::mutex> lock(read.mutex);
  read.done_cv.wait(lock, [&] { return read.done; });
  return read.connections;
}

// What the process writes to `fd` (1 or 2) between the two calls.
JNIEXPORT void JNICALL Java_com_tesk_jnitest_TestHooks_startCapture(JNIEnv *, jclass, jint fd) {
  std::fflush(nullptr);
  char path[] = "/tmp/tesk-capture-XXXXXX";
  const int file = mkstemp(path);
  unlink(path);
  g_capture.fd = fd;
  g_capture.saved = dup(fd);
  g_capture.file = file;
  dup2(file, fd);
}

JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_TestHooks_endCapture(JNIEnv *env, jclass) {
  std::fflush(nullptr);
  if (GTrace *trace = CurrentTrace()) trace->FlushAll(true, true);
  dup2(g_capture.saved, g_capture.fd);
  close(g_capture.saved);
  std::string text;
  char buffer[4096];
  lseek(g_capture.file, 0, SEEK_SET);
  for (ssize_t n; (n = read(g_capture.file, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(g_capture.file);
  return Text(env, text);
}

// The JNI layer's trace at DEBUG (on) or at its default level, as text on
// standard error (the trace is set up so when the process has none).
JNIEXPORT void JNICALL Java_com_tesk_jnitest_TestHooks_traceJniDebug(JNIEnv *, jclass,
                                                                    jboolean on) {
  if (!CurrentTrace()) {
    InitTrace(nullptr, nullptr, 64);
    CurrentTrace()->SetOutputModeAll(kTraceTextWithDate);
  }
  CurrentTrace()->SetModuleLevel(static_cast<int>(TraceModule::JniCommon),
                                 on == JNI_TRUE ? static_cast<int>(TraceLevel::Debug)
                                                : kTraceLevelDefault);
}

JNIEXPORT jobject JNICALL Java_com_tesk_jnitest_TestHooks_makeTierStatus(
    JNIEnv *env, jclass, jint tops, jstring gw, jlong sha_high, jlong sha_low, jlong uniq,
    jstring msg, jint completed, jint failed, jint total, jint last) {
  return jni::createFileTierStatus(env, tops, gw ? Utf(env, gw).c_str() : nullptr,
                                   static_cast<uint64_t>(sha_high), static_cast<uint64_t>(sha_low),
                                   static_cast<uint64_t>(uniq), msg ? Utf(env, msg).c_str() : nullptr,
                                   completed, failed, total, last);
}

// {offset, cid, cinum, uniq} read from a Java file-id object into a record
// that starts as {7, 7, 7, 7}.
JNIEXPORT jlongArray JNICALL Java_com_tesk_jnitest_TestHooks_readFidObject(JNIEnv *env, jclass,
                                                                          jobject fid) {
  jni::JavaFid read;
  read.offset = 7;
  read.cid = read.cinum = read.uniq = 7;
  jni::JniReadFidObject(env, fid, &read);
  const jlong out[4] = {read.offset, read.cid, read.cinum, read.uniq};
  jlongArray array = env->NewLongArray(4);
  env->SetLongArrayRegion(array, 0, 4, out);
  return array;
}

// {result, uid, gid} of the Java user-name resolver; the ids start as -7.
JNIEXPORT jintArray JNICALL Java_com_tesk_jnitest_TestHooks_resolveJavaUserIds(JNIEnv *env,
                                                                              jclass,
                                                                              jstring name) {
  uint32_t uid = static_cast<uint32_t>(-7), gid = static_cast<uint32_t>(-7);
  const jint out[3] = {jni::ResolveJavaUserIds(env, name, &uid, &gid), static_cast<jint>(uid),
                       static_cast<jint>(gid)};
  jintArray array = env->NewIntArray(3);
  env->SetIntArrayRegion(array, 0, 3, out);
  return array;
}

// Digests of this library fail while the switch is on: OpenSSL's digest
// call, interposed (the library's own calls bind here first).
JNIEXPORT void JNICALL Java_com_tesk_jnitest_TestHooks_failDigests(JNIEnv *, jclass,
                                                                  jboolean on) {
  g_failDigests.store(on == JNI_TRUE);
}

int EVP_Digest(const void *data, size_t count, unsigned char *md, unsigned int *size,
               const EVP_MD *type, ENGINE *impl) {
  if (g_failDigests.load()) return 0;
  using Digest = int (*)(const void *, size_t, unsigned char *, unsigned int *, const EVP_MD *,
                         ENGINE *);
  static const auto real = reinterpret_cast<Digest>(dlsym(RTLD_NEXT, "EVP_Digest"));
  return real(data, count, md, size, type, impl);
}

}  // extern "C"
