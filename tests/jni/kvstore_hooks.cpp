// Native hooks of com.tesk.jnitest.KvHooks (see KvHooks.java).
#include "com_tesk_jnitest_KvHooks.h"

#include <string>

#include "admin/kvstore_files.h"
#include "common.pb.h"
#include "fs/inode/file_attr.h"
#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "jni/jni_strings.h"
#include "jni_test_cluster.h"
#include "testcluster/programs/grix.h"

using namespace tesk;

namespace {

constexpr uint64_t kSecondServer = 2002;

std::string Utf(JNIEnv *env, jstring text) {
  jni::Utf8 chars(env, text);
  return chars.get() != nullptr ? chars.get() : "";
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tesk_jnitest_KvHooks_addContainer(JNIEnv *, jclass, jint cid) {
  testcluster::Cluster *cluster = JniTestCluster();
  cluster->grix().AddContainer({static_cast<uint32_t>(cid), 1, kSecondServer, {kSecondServer},
                                false, 0, 0});
  const testcluster::User user = testcluster::ProcessUser();
  cluster->fs_namespace().AddContainer(static_cast<uint32_t>(cid), user.uid, user.gids.front());
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_jnitest_KvHooks_serverInfo(JNIEnv *env, jclass) {
  fs::Server server;
  server.set_serverid(kSecondServer);
  fs::IPAddress *address = server.add_ips();
  address->set_host(static_cast<int32_t>(0x7f000002));
  address->set_port(JniTestCluster()->node(1).port());
  address->set_hostname("fs2.sim");
  const std::string bytes = server.SerializeAsString();
  return jni::NewBytes(env, bytes.data(), bytes.size());
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_KvHooks_serverPort(JNIEnv *, jclass) {
  return JniTestCluster()->node(1).port();
}

JNIEXPORT jlongArray JNICALL Java_com_tesk_jnitest_KvHooks_inode(JNIEnv *env, jclass, jint cid,
                                                               jstring path) {
  const testcluster::FsNamespace &names = JniTestCluster()->fs_namespace();
  testcluster::SimFid fid{static_cast<uint32_t>(cid), 16, 2};
  const std::string text = Utf(env, path);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (end > start && !names.Lookup(fid, text.substr(start, end - start), &fid)) return nullptr;
    start = end + 1;
  }
  testcluster::SimInode inode;
  if (!names.Get(fid, &inode)) return nullptr;
  const jlong values[] = {inode.type, inode.mode & 07777, fid.cinum, fid.uniq};
  jlongArray out = env->NewLongArray(4);
  env->SetLongArrayRegion(out, 0, 4, values);
  return out;
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_KvHooks_makeTypedStore(JNIEnv *env, jclass,
                                                                    jlong client, jint cid,
                                                                    jstring name, jint keyType) {
  fs::FidMsg root, child;
  root.set_cid(static_cast<uint32_t>(cid));
  root.set_cinum(16);
  root.set_uniq(2);
  FileAttr attr;
  attr.mode = 0660;
  attr.keyType = keyType;
  return CreateKvstore(reinterpret_cast<FennClient *>(static_cast<uintptr_t>(client)), root,
                       Utf(env, name).c_str(), attr, &child);
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_KvHooks_forgetServers(JNIEnv *, jclass, jlong client,
                                                                   jint cid) {
  auto *fc = reinterpret_cast<FennClient *>(static_cast<uintptr_t>(client));
  fc->locations()->InvalidateCid(static_cast<uint32_t>(cid));
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_KvHooks_containerLookups(JNIEnv *, jclass) {
  return static_cast<jint>(
      JniTestCluster()->switchboard().Count(testcluster::kGrixProgramId, 4));
}

}  // extern "C"
