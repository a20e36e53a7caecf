// Native hooks of com.tesk.jnitest.AdminHooks (see AdminHooks.java).
#include "com_tesk_jnitest_AdminHooks.h"

#include <string>
#include <vector>

#include "fileserver.pb.h"
#include "jni_test_cluster.h"
#include "testcluster/root_volume.h"

using namespace tesk;

namespace {

// Copies the text so that the JVM's buffer can be released before returning. GetStringUTFChars
// gives null when it fails; the result is then empty and there is nothing to release.
std::string Utf(JNIEnv *env, jstring text) {
  const char *chars = env->GetStringUTFChars(text, nullptr);
  std::string copy = chars != nullptr ? chars : "";
  if (chars != nullptr) env->ReleaseStringUTFChars(text, chars);
  return copy;
}

// The array must not be null. Each jint keeps its 32 bits, so -1 becomes 4294967295; an empty
// array skips the copy and gives an empty vector.
std::vector<uint32_t> Ints(JNIEnv *env, jintArray array) {
  std::vector<uint32_t> out(static_cast<size_t>(env->GetArrayLength(array)));
  if (!out.empty()) {
    env->GetIntArrayRegion(array, 0, static_cast<jsize>(out.size()),
                           reinterpret_cast<jint *>(out.data()));
  }
  return out;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tesk_jnitest_AdminHooks_addPolicy(JNIEnv *env, jclass, jint id,
                                                                 jstring name) {
  JniTestCluster()->policies().AddPolicy(static_cast<uint32_t>(id), Utf(env, name));
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_AdminHooks_restrictPolicy(JNIEnv *, jclass, jint id,
                                                                      jlong uid) {
  // A jlong can carry uids above 2147483647, which a jint would hold as negative numbers; the cast
  // keeps the low 32 bits.
  JniTestCluster()->policies().RestrictTo(static_cast<uint32_t>(id), static_cast<uint32_t>(uid));
}

// Null means that the path, its inode or its policy list was not found; an entry without policies
// gives an empty array instead, so Java can tell the two apart.
JNIEXPORT jintArray JNICALL Java_com_tesk_jnitest_AdminHooks_policiesOf(JNIEnv *env, jclass,
                                                                       jstring path) {
  testcluster::SimFid fid;
  testcluster::SimInode inode;
  if (!SimFidOf(Utf(env, path), &fid) || !JniTestCluster()->fs_namespace().Get(fid, &inode)) {
    return nullptr;
  }
  std::vector<uint32_t> ids;
  // Composite id 0 stands for no policies, as setPolicies stores it, and is therefore not looked
  // up.
  if (inode.compositePolicyId != 0 &&
      !JniTestCluster()->policies().ListOf(inode.compositePolicyId, &ids)) {
    return nullptr;
  }
  jintArray out = env->NewIntArray(static_cast<jsize>(ids.size()));
  // NewIntArray returns null with an exception pending when memory runs out; the null is passed on
  // without filling it.
  if (out != nullptr && !ids.empty()) {
    env->SetIntArrayRegion(out, 0, static_cast<jsize>(ids.size()),
                           reinterpret_cast<const jint *>(ids.data()));
  }
  return out;
}

// Replaces the entry's whole policy list directly in the namespace. Returns 0, or 2 when the path
// is not found or the namespace does not take the id.
JNIEXPORT jint JNICALL Java_com_tesk_jnitest_AdminHooks_setPolicies(JNIEnv *env, jclass,
                                                                   jstring path, jintArray ids) {
  testcluster::SimFid fid;
  if (!SimFidOf(Utf(env, path), &fid)) return 2;
  const std::vector<uint32_t> list = Ints(env, ids);
  // The inode holds one id for the whole list, so the list is first turned into its composite id.
  // An empty list becomes 0, which policiesOf reads back as an empty array.
  const uint32_t composite = list.empty() ? 0 : JniTestCluster()->policies().CompositeOf(list);
  return JniTestCluster()->fs_namespace().SetCompositePolicy(fid, composite) ? 0 : 2;
}

// Creates the entry, then its key-value data, then puts the keys 1 to `count`. The first error
// ends the work and is returned; an error in the loop leaves the pairs already put in place. A
// `count` of 0 or less makes an empty store.
JNIEXPORT jint JNICALL Java_com_tesk_jnitest_AdminHooks_makeKvStore(JNIEnv *env, jclass,
                                                                   jstring path, jint count) {
  const std::string text = Utf(env, path);
  // Splits at the last slash: "/a/kv" gives the parent "/a" and the name "kv". A path without a
  // slash returns 2.
  const size_t slash = text.rfind('/');
  testcluster::SimFid parent, store;
  if (slash == std::string::npos || !SimFidOf(text.substr(0, slash), &parent)) return 2;
  const testcluster::User user = testcluster::ProcessUser();
  constexpr uint32_t kKvstoreType = 5;
  if (const int error = JniTestCluster()->fs_namespace().Make(
          {user.uid, user.gids}, parent, text.substr(slash + 1), kKvstoreType, 0644, "", 0,
          &store)) {
    return error;
  }
  testcluster::KvFiles &files = JniTestCluster()->kv_files();
  // Make has filled in `store`, the id under which the pairs are kept. The key type given here is
  // the one each key below carries.
  files.Create(store, fs::UintKey);
  for (int i = 1; i <= count; ++i) {
    fs::KvStoreKey key;
    key.set_keytype(fs::UintKey);
    key.set_uintkey(static_cast<uint32_t>(i));
    // The key is stored as a serialized message, not as a bare number; key 3 gets the value
    // "value3".
    if (const int32_t error =
            files.Put(store, key.SerializeAsString(), "value" + std::to_string(i))) {
      return error;
    }
  }
  return 0;
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_AdminHooks_setKvScanPage(JNIEnv *, jclass,
                                                                     jint pairs, jint bytes) {
  JniTestCluster()->kv_files().SetScanPage(static_cast<size_t>(pairs), static_cast<size_t>(bytes));
}

// Makes the second node (index 1) the tier gateway of volume 1 and scripts how transfers end. The
// container registered here is also the transfer target, so both calls must use the same id.
JNIEXPORT void JNICALL Java_com_tesk_jnitest_AdminHooks_useTierGateway(JNIEnv *, jclass,
                                                                      jint finalStatus) {
  testcluster::Cluster &cluster = *JniTestCluster();
  constexpr uint32_t kBackendCid = 2081;
  cluster.grix().AddContainer({kBackendCid, 5, 2002, {2002}, false, 0, 0});
  testcluster::SimVolumeTier tier;
  tier.gwid = 94;
  tier.gw_address = cluster.node(1).config().address;
  tier.gw_port = cluster.node(1).port();
  cluster.grix().SetVolumeTier(1, tier);
  cluster.file_store().tier().SetTransferScript(0, finalStatus);
  cluster.file_store().tier().SetTransferTarget(kBackendCid, 99);
  cluster.file_store().tier().SetBusyAnswers(0);
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_AdminHooks_markStream(JNIEnv *env, jclass,
                                                                  jstring path) {
  testcluster::SimFid fid;
  if (!SimFidOf(Utf(env, path), &fid)) return 2;
  // The lambda changes the table in place through its reference. A false result from WithTable
  // gives 2, the same answer as an unknown path.
  return JniTestCluster()->tables().WithTable(fid, [](testcluster::SimTable &t) { t.stream = true; })
             ? 0
             : 2;
}

JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_AdminHooks_fidOf(JNIEnv *env, jclass,
                                                                jstring path) {
  testcluster::SimFid fid;
  if (!SimFidOf(Utf(env, path), &fid)) return nullptr;
  // For example, cid 3001, cinum 16 and uniq 2 give "3001.16.2".
  const std::string text = std::to_string(fid.cid) + "." + std::to_string(fid.cinum) + "." +
                           std::to_string(fid.uniq);
  return env->NewStringUTF(text.c_str());
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_jnitest_AdminHooks_lastRequest(JNIEnv *env, jclass,
                                                                         jint program,
                                                                         jint procedure) {
  const auto requests =
      JniTestCluster()->switchboard().Requests(program, static_cast<uint16_t>(procedure));
  if (requests.empty()) return nullptr;
  // The reference points into the local `requests`, which must live until the bytes are copied. A
  // request with an empty message gives an empty array; null means that no request matched.
  const std::string &message = requests.back().message;
  jbyteArray out = env->NewByteArray(static_cast<jsize>(message.size()));
  if (out != nullptr && !message.empty()) {
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(message.size()),
                            reinterpret_cast<const jbyte *>(message.data()));
  }
  return out;
}

}  // extern "C"
