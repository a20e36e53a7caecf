// Native hooks of com.tesk.jnitest.FileHooks (see FileHooks.java).
#include "com_tesk_jnitest_FileHooks.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "grix.pb.h"
#include "jni_test_cluster.h"
#include "testcluster/applied_status.h"
#include "tesk/hdfs.h"

using namespace tesk;

namespace {

// Copies the string's modified UTF-8 bytes so that the result outlives the JNI buffer, which is
// released here. When the JVM cannot supply the characters the result is "". The jstring itself
// must not be null.
std::string Utf(JNIEnv *env, jstring text) {
  const char *chars = env->GetStringUTFChars(text, nullptr);
  std::string copy = chars != nullptr ? chars : "";
  if (chars != nullptr) env->ReleaseStringUTFChars(text, chars);
  return copy;
}

// A client of its own, so that nothing the natives' client cached helps.
struct Connection {
  // Opened when a hook declares its Connection and closed by the destructor on whichever return
  // the hook takes. A return expression is evaluated before the destructor runs, so the disconnect
  // cannot disturb an errno that is being returned. fs may be null, and the hooks test it before
  // use.
  hdfsFS fs = hdfsConnectNewInstance("default", 0);
  ~Connection() {
    if (fs != nullptr) hdfsDisconnect(fs);
  }
};

// `message` read from the bytes a native handed to Java.
bool Parsed(JNIEnv *env, jbyteArray bytes, google::protobuf::MessageLite *message) {
  // GetByteArrayRegion copies the bytes out, so there is no array buffer to release afterwards.
  // False means that the bytes do not decode as the message type the caller passed in.
  const jsize length = env->GetArrayLength(bytes);
  std::string copy(static_cast<size_t>(length), '\0');
  env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte *>(&copy[0]));
  return message->ParseFromString(copy);
}

// The steady clock does not jump when the wall clock is set, so a measured span cannot turn
// negative.
int64_t NanosSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start)
      .count();
}

}  // namespace

// The simulated fid of `path` (from the root volume's root).
bool SimFidOf(const std::string &path, testcluster::SimFid *fid) {
  testcluster::FsNamespace &names = JniTestCluster()->fs_namespace();
  *fid = testcluster::SimFid{3001, 16, 2};
  // For "/a/b" the first slash is at 0 and its empty part is skipped; start 1 gives "a", start 3
  // finds no further slash and gives "b", and start 5 ends the loop. The fid is both the directory
  // searched and the result, which is how each step goes one level deeper. After a false return it
  // may hold a directory from part of the way.
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start && !names.Lookup(*fid, path.substr(start, slash - start), fid)) {
      return false;
    }
    start = slash + 1;
  }
  return true;
}

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_FileHooks_startCluster(JNIEnv *, jclass) {
  return StartLocatedFileCluster();
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_FileHooks_cWrite(JNIEnv *env, jclass, jstring path,
                                                             jbyteArray data) {
  Connection c;
  // The fallback to -1 keeps a failure that left errno at 0 from being reported as 0, which means
  // success.
  if (c.fs == nullptr) return errno != 0 ? errno : -1;
  hdfsFile file = hdfsOpenFile(c.fs, Utf(env, path).c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
  if (file == nullptr) return errno != 0 ? errno : -1;
  const jsize length = env->GetArrayLength(data);
  std::vector<jbyte> bytes(static_cast<size_t>(length));
  env->GetByteArrayRegion(data, 0, length, bytes.data());
  int error = 0;
  // A short write counts as a failure. With no bytes the write is skipped, and opening and closing
  // alone leave the file behind.
  if (length > 0 && hdfsWrite(c.fs, file, bytes.data(), length) != length) error = errno;
  // The close runs even after a failed write, and its result matters because buffered data may
  // reach the server only now. The error of the write, being the earlier one, is kept over that of
  // the close.
  if (hdfsCloseFile(c.fs, file) != 0 && error == 0) error = errno;
  return error;
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_jnitest_FileHooks_cRead(JNIEnv *env, jclass,
                                                                  jstring path) {
  // Null stands for a failed connect or open; an empty file gives an array of length 0.
  Connection c;
  if (c.fs == nullptr) return nullptr;
  hdfsFile file = hdfsOpenFile(c.fs, Utf(env, path).c_str(), O_RDONLY, 0, 0, 0);
  if (file == nullptr) return nullptr;
  std::vector<char> all;
  char buffer[100000];
  // A read may return fewer bytes than the buffer holds, so only the n bytes received are appended
  // and the loop goes on until a read returns none. A file of 250000 bytes takes at least three
  // reads.
  for (;;) {
    const tSize n = hdfsRead(c.fs, file, buffer, sizeof buffer);
    if (n <= 0) break;
    all.insert(all.end(), buffer, buffer + n);
  }
  hdfsCloseFile(c.fs, file);
  jbyteArray out = env->NewByteArray(static_cast<jsize>(all.size()));
  if (out != nullptr && !all.empty()) {
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(all.size()),
                            reinterpret_cast<const jbyte *>(all.data()));
  }
  return out;
}

JNIEXPORT jlongArray JNICALL Java_com_tesk_jnitest_FileHooks_cStat(JNIEnv *env, jclass,
                                                                  jstring path) {
  Connection c;
  // The four slots are status, kind, size and permissions. The status is -1 without a connection,
  // the errno of a failed lookup, or 0, and the other three stay 0 unless the lookup succeeds.
  jlong values[4] = {c.fs == nullptr ? -1 : 0, 0, 0, 0};
  if (c.fs != nullptr) {
    // Cleared so that the value stored after a null result comes from this lookup and not from an
    // earlier call.
    errno = 0;
    hdfsFileInfo *info = hdfsGetPathInfo(c.fs, Utf(env, path).c_str());
    if (info == nullptr) {
      values[0] = errno;
    } else {
      values[1] = info->mKind;
      values[2] = info->mSize;
      values[3] = info->mPermissions;
      // The info is one entry, hence the count of 1, and it is freed only after its fields have
      // been copied.
      hdfsFreeFileInfo(info, 1);
    }
  }
  jlongArray out = env->NewLongArray(4);
  if (out != nullptr) env->SetLongArrayRegion(out, 0, 4, values);
  return out;
}

JNIEXPORT jobjectArray JNICALL Java_com_tesk_jnitest_FileHooks_cList(JNIEnv *env, jclass,
                                                                    jstring path) {
  Connection c;
  if (c.fs == nullptr) return nullptr;
  int count = 0;
  hdfsFileInfo *infos = hdfsListDirectory(c.fs, Utf(env, path).c_str(), &count);
  // An empty directory may also be listed as null, with a count of 0. That case goes on and
  // returns an empty array, while null with another count returns null to Java.
  if (infos == nullptr && count != 0) return nullptr;
  jclass string_class = env->FindClass("java/lang/String");
  jobjectArray out = env->NewObjectArray(count, string_class, nullptr);
  env->DeleteLocalRef(string_class);
  // The test of out stops the loop before its first step when the array could not be allocated,
  // and the listing is still freed below.
  for (int i = 0; out != nullptr && i < count; ++i) {
    // The kind is a character code, so a 12-byte file reads as its name followed by " F 12".
    const std::string line = std::string(infos[i].mName) + " " + static_cast<char>(infos[i].mKind) +
                             " " + std::to_string(infos[i].mSize);
    jstring text = env->NewStringUTF(line.c_str());
    env->SetObjectArrayElement(out, i, text);
    // Dropped in every round, because local references otherwise pile up until the native method
    // returns and a large directory could exhaust them.
    env->DeleteLocalRef(text);
  }
  if (infos != nullptr) hdfsFreeFileInfo(infos, count);
  return out;
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_FileHooks_cMkdir(JNIEnv *env, jclass, jstring path) {
  Connection c;
  if (c.fs == nullptr) return -1;
  // 0 is success, another value the errno of the call, and -1 above means that no connection was
  // made. The temporary path string lives until the whole expression ends, so its pointer stays
  // valid during the call. cRename and cDelete follow the same pattern.
  return hdfsCreateDirectory(c.fs, Utf(env, path).c_str()) == 0 ? 0 : errno;
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_FileHooks_cRename(JNIEnv *env, jclass, jstring from,
                                                              jstring to) {
  Connection c;
  if (c.fs == nullptr) return -1;
  return hdfsRename(c.fs, Utf(env, from).c_str(), Utf(env, to).c_str()) == 0 ? 0 : errno;
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_FileHooks_cDelete(JNIEnv *env, jclass, jstring path,
                                                              jboolean recursive) {
  Connection c;
  if (c.fs == nullptr) return -1;
  return hdfsDelete(c.fs, Utf(env, path).c_str(), recursive == JNI_TRUE ? 1 : 0) == 0 ? 0 : errno;
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_FileHooks_cOpenRead(JNIEnv *env, jclass,
                                                                jstring path) {
  // Tells whether the file can be opened for reading, without reading a byte: 0 when it can,
  // otherwise the errno of the open.
  Connection c;
  if (c.fs == nullptr) return -1;
  hdfsFile file = hdfsOpenFile(c.fs, Utf(env, path).c_str(), O_RDONLY, 0, 0, 0);
  if (file == nullptr) return errno;
  hdfsCloseFile(c.fs, file);
  return 0;
}

JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_FileHooks_cWriteTimed(JNIEnv *env, jclass,
                                                                    jstring path, jlong total,
                                                                    jint chunk) {
  // Connecting and filling the buffer happen before the clock starts; the open, the writes and the
  // close are all timed. Errors come back negated, to keep them apart from a duration.
  Connection c;
  if (c.fs == nullptr) return -1;
  std::vector<char> data(static_cast<size_t>(chunk), 'w');
  const auto start = std::chrono::steady_clock::now();
  hdfsFile file = hdfsOpenFile(c.fs, Utf(env, path).c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
  if (file == nullptr) return -errno;
  // Only whole chunks are written, so the total is rounded up: a total of 10 with a chunk of 4
  // runs at 0, 4 and 8 and writes 12 bytes. The chunk must be above 0, since it is the step of the
  // loop.
  for (jlong done = 0; done < total; done += chunk) {
    if (hdfsWrite(c.fs, file, data.data(), chunk) != chunk) return -errno;
  }
  if (hdfsCloseFile(c.fs, file) != 0) return -errno;
  return NanosSince(start);
}

JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_FileHooks_cReadTimed(JNIEnv *env, jclass,
                                                                   jstring path, jint chunk) {
  Connection c;
  if (c.fs == nullptr) return -1;
  std::vector<char> data(static_cast<size_t>(chunk));
  const auto start = std::chrono::steady_clock::now();
  hdfsFile file = hdfsOpenFile(c.fs, Utf(env, path).c_str(), O_RDONLY, 0, 0, 0);
  if (file == nullptr) return -errno;
  // Each read overwrites the same buffer, as only the time counts. The span covers the open, the
  // reads up to the first that returns no data, and the close.
  while (hdfsRead(c.fs, file, data.data(), chunk) > 0) {
  }
  hdfsCloseFile(c.fs, file);
  return NanosSince(start);
}

JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_FileHooks_cGetattrTimed(JNIEnv *env, jclass,
                                                                      jstring path, jint count) {
  Connection c;
  if (c.fs == nullptr) return -1;
  // Converted once, ahead of the clock, so that the loop times the lookups and the freeing of
  // their results but not the JNI string copy. The result is the total for all rounds, not an
  // average.
  const std::string text = Utf(env, path);
  const auto start = std::chrono::steady_clock::now();
  for (jint i = 0; i < count; ++i) {
    hdfsFileInfo *info = hdfsGetPathInfo(c.fs, text.c_str());
    if (info == nullptr) return -errno;
    hdfsFreeFileInfo(info, 1);
  }
  return NanosSince(start);
}

// Written as cid.cinum.uniq, this is the fid from which SimFidOf starts its walk, so the two must
// change together.
JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_FileHooks_rootFid(JNIEnv *env, jclass) {
  // The root volume of the located cluster lives in container 3001.
  return env->NewStringUTF("3001.16.2");
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_FileHooks_failNext(JNIEnv *, jclass, jint program,
                                                               jint procedure, jint status,
                                                               jint count) {
  // Queues the same status count times for one procedure of one program. The count must not be
  // negative, because it becomes an unsigned size.
  std::vector<testcluster::Outcome> outcomes(static_cast<size_t>(count),
                                             testcluster::Outcome::Status(status));
  JniTestCluster()->switchboard().Script(program, static_cast<uint16_t>(procedure), outcomes);
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_FileHooks_appliedThenStatus(
    JNIEnv *, jclass, jint program, jint procedure, jint status, jint count) {
  testcluster::ScriptAppliedStatus(&JniTestCluster()->switchboard(), program,
                                   static_cast<uint16_t>(procedure), status,
                                   static_cast<size_t>(count));
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_FileHooks_makeLink(JNIEnv *env, jclass,
                                                               jstring name, jstring target) {
  testcluster::FsNamespace &names = JniTestCluster()->fs_namespace();
  const testcluster::User user = testcluster::ProcessUser();
  // The fid returned for the container serves as the parent directory, so the link lands directly
  // in the root and its name is passed on unsplit, not walked as a path. The process user needs at
  // least one group, since the first is taken.
  const testcluster::SimFid root = names.AddContainer(3001, user.uid, user.gids.front());
  testcluster::SimFid link;
  return names.Make({user.uid, user.gids}, root, Utf(env, name), 3, 0777, Utf(env, target), 0,
                    &link);
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_FileHooks_requests(JNIEnv *, jclass, jint program,
                                                               jint procedure) {
  return static_cast<jint>(
      JniTestCluster()->switchboard().Count(program, static_cast<uint16_t>(procedure)));
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_FileHooks_setClusterGroup(JNIEnv *env, jclass,
                                                                     jobjectArray names) {
  std::vector<testcluster::SimClusterGroupEntry> group;
  // The entries keep the order of the Java array and have only their name set here. An empty array
  // installs an empty group.
  for (jsize i = 0; i < env->GetArrayLength(names); ++i) {
    auto name = static_cast<jstring>(env->GetObjectArrayElement(names, i));
    testcluster::SimClusterGroupEntry entry;
    entry.name = Utf(env, name);
    env->DeleteLocalRef(name);
    group.push_back(entry);
  }
  JniTestCluster()->grix().SetClusterGroup(group);
}

JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_FileHooks_clusterGroupNames(JNIEnv *env, jclass,
                                                                          jbyteArray response) {
  // The text is the status, a colon and the names joined by commas: status 0 with a and b gives
  // "0:a,b", and without clusters "0:". Null is returned when the bytes do not parse.
  fs::grix::ClusterGroupListResponse decoded;
  if (!Parsed(env, response, &decoded)) return nullptr;
  std::string text = std::to_string(decoded.status()) + ":";
  for (int i = 0; i < decoded.clusters_size(); ++i) {
    text += (i > 0 ? "," : "") + decoded.clusters(i).clustername();
  }
  return env->NewStringUTF(text.c_str());
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_FileHooks_setLayout(JNIEnv *env, jclass,
                                                                jstring path, jlong chunkSize,
                                                                jboolean dataInPrimary) {
  testcluster::SimFid fid;
  // The layout is recorded under the file's fid, so the path must already exist in the namespace;
  // 2 reports that it does not.
  if (!SimFidOf(Utf(env, path), &fid)) return 2;
  JniTestCluster()->file_store().AddFile(fid, static_cast<uint64_t>(chunkSize),
                                         dataInPrimary == JNI_TRUE);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_FileHooks_moveChunk(JNIEnv *env, jclass,
                                                                jstring path, jint index) {
  constexpr uint32_t kCid = 3100;
  // Static, so the count runs on across calls and paths and no two imports in a process get the
  // same fid: the first call uses 3100.4097.1, the next 3100.4098.1.
  static uint32_t cinum = 4096;
  testcluster::Cluster &cluster = *JniTestCluster();
  // The server and the container on it are registered before the import, so that the chunk's new
  // fid points into a container the cluster knows. Address and port are read from node 0 itself.
  // This is repeated in every call, and also happens when the path then turns out to be missing.
  testcluster::SimFileServer server;
  server.id = 2001;
  server.address = cluster.node(0).config().address;
  server.port = cluster.node(0).port();
  server.hostname = "fs1.sim";
  server.topology = "/rack1/node1";
  cluster.grix().AddFileServer(server);
  cluster.grix().AddContainer({kCid, 1, 2001, {2001}, false, 0, 0});
  testcluster::SimFid fid;
  if (!SimFidOf(Utf(env, path), &fid)) return 2;
  return cluster.file_store().Import(fid, static_cast<uint64_t>(index),
                                     testcluster::SimFid{kCid, ++cinum, 1});
}

JNIEXPORT jlongArray JNICALL Java_com_tesk_jnitest_FileHooks_dataHandling(JNIEnv *env, jclass,
                                                                        jstring path) {
  testcluster::SimFid fid;
  testcluster::SimInode inode;
  // Null means that the path does not resolve or that its fid has no inode.
  if (!SimFidOf(Utf(env, path), &fid) || !JniTestCluster()->fs_namespace().Get(fid, &inode)) {
    return nullptr;
  }
  uint64_t chunkSize = 0;
  bool inPrimary = false;
  const bool kept = JniTestCluster()->file_store().Layout(fid, &chunkSize, &inPrimary);
  // The order is fixed for the Java side: five inode attributes, the carried flag, then the chunk
  // size from the file store's layout. Slot 2 is the inode's chunk size and slot 6 the file
  // store's, which is -1 when the store keeps no layout for the file.
  const jlong values[7] = {inode.compress,    inode.compressionType,
                           static_cast<jlong>(inode.chunkSize), inode.wireSecure,
                           inode.diskFlush,   inode.carriedFlag,
                           kept ? static_cast<jlong>(chunkSize) : -1};
  jlongArray out = env->NewLongArray(7);
  env->SetLongArrayRegion(out, 0, 7, values);
  return out;
}

JNIEXPORT jboolean JNICALL Java_com_tesk_jnitest_FileHooks_hasSnapshot(JNIEnv *env, jclass,
                                                                      jint volumeId,
                                                                      jstring name) {
  // Find needs somewhere to put the snapshot, but only whether there is one is returned.
  testcluster::SimSnapshot found;
  return JniTestCluster()->snapshots().Find(volumeId, Utf(env, name), &found) ? JNI_TRUE
                                                                               : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_FileHooks_containerInfoCids(JNIEnv *env, jclass,
                                                                          jbyteArray response) {
  // Same form as clusterGroupNames, with container ids: status 0 with containers 3001 and 3100
  // gives "0:3001,3100". Null again means that the bytes do not parse.
  fs::grix::ContainerLookupResponse decoded;
  if (!Parsed(env, response, &decoded)) return nullptr;
  std::string text = std::to_string(decoded.status()) + ":";
  for (int i = 0; i < decoded.containers_size(); ++i) {
    text += (i > 0 ? "," : "") + std::to_string(decoded.containers(i).cid());
  }
  return env->NewStringUTF(text.c_str());
}

}  // extern "C"
