// Native hooks of com.tesk.jnitest.FileHooks (see FileHooks.java): the
// file-system C API of the library on a connection of its own, what the
// file natives are compared with.
#include "com_tesk_jnitest_FileHooks.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "hook_support.h"
#include "tesk/hdfs.h"

using tesk_hooks::Utf;

namespace {

// A client of its own, so that nothing the natives' client cached helps.
struct Connection {
  // Stays null when the connect fails; the hooks that open a connection test it before any other
  // call.
  hdfsFS fs = hdfsConnectNewInstance("default", 0);
  ~Connection() {
    // Runs after a hook's return expression has been evaluated, so an errno read in a return
    // statement is taken before the disconnect can change it.
    if (fs != nullptr) hdfsDisconnect(fs);
  }
};

// The steady clock is not moved by changes of the system time, so the difference is never
// negative.
int64_t NanosSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start)
      .count();
}

}  // namespace

extern "C" {

// Returns 0 on success and otherwise the errno of the failing step, or -1 where the connect or the
// open fails and leaves errno at 0.
JNIEXPORT jint JNICALL Java_com_tesk_jnitest_FileHooks_cWrite(JNIEnv *env, jclass, jstring path,
                                                             jbyteArray data) {
  Connection c;
  if (c.fs == nullptr) return errno != 0 ? errno : -1;
  hdfsFile file = hdfsOpenFile(c.fs, Utf(env, path).c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
  if (file == nullptr) return errno != 0 ? errno : -1;
  const jsize length = env->GetArrayLength(data);
  // The native write works on a copy, so no Java array is pinned while the data goes out. An empty
  // array is valid here: a region of length 0 copies nothing.
  std::vector<jbyte> bytes(static_cast<size_t>(length));
  env->GetByteArrayRegion(data, 0, length, bytes.data());
  int error = 0;
  // An empty array skips the write, yet the file is still opened for creation and closed. A count
  // short of the full length is a failure too, not a reason to go on with the rest.
  if (length > 0 && hdfsWrite(c.fs, file, bytes.data(), length) != length) error = errno;
  // The close runs even after a failed write, since it also releases the handle, and its own
  // failure counts. The first error wins: a write failing with 28 followed by a close failing with
  // 5 returns 28.
  if (hdfsCloseFile(c.fs, file) != 0 && error == 0) error = errno;
  return error;
}

// Null means that the connect or the open failed; an empty file gives an array of length 0
// instead.
JNIEXPORT jbyteArray JNICALL Java_com_tesk_jnitest_FileHooks_cRead(JNIEnv *env, jclass,
                                                                  jstring path) {
  Connection c;
  if (c.fs == nullptr) return nullptr;
  hdfsFile file = hdfsOpenFile(c.fs, Utf(env, path).c_str(), O_RDONLY, 0, 0, 0);
  if (file == nullptr) return nullptr;
  std::vector<char> all;
  char buffer[100000];
  for (;;) {
    const tSize n = hdfsRead(c.fs, file, buffer, sizeof buffer);
    if (n <= 0) break;
    // Only the n bytes just read are appended, so short reads do no harm. A file of 250000 bytes
    // needs at least three rounds.
    all.insert(all.end(), buffer, buffer + n);
  }
  hdfsCloseFile(c.fs, file);
  jbyteArray out = env->NewByteArray(static_cast<jsize>(all.size()));
  // A null array means that the allocation failed with a Java exception pending, so nothing more
  // is done with it.
  if (out != nullptr && !all.empty()) {
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(all.size()),
                            reinterpret_cast<const jbyte *>(all.data()));
  }
  return out;
}

JNIEXPORT jlongArray JNICALL Java_com_tesk_jnitest_FileHooks_cStat(JNIEnv *env, jclass,
                                                                  jstring path) {
  Connection c;
  // The layout is status, kind, size, permissions. The status is -1 without a connection, 0 on
  // success and otherwise the errno of the lookup; the other three stay 0 unless the lookup
  // succeeds.
  jlong values[4] = {c.fs == nullptr ? -1 : 0, 0, 0, 0};
  if (c.fs != nullptr) {
    // Cleared so that a code read after a failed lookup is not one left behind by the connect.
    errno = 0;
    hdfsFileInfo *info = hdfsGetPathInfo(c.fs, Utf(env, path).c_str());
    if (info == nullptr) {
      values[0] = errno;
    } else {
      // The kind travels as a number here, while cList prints the same field as a character.
      values[1] = info->mKind;
      values[2] = info->mSize;
      values[3] = info->mPermissions;
      // The entry is released as an array of one, after its fields have been copied out.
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
  // A null list with a count of 0 is taken as an empty directory and gives an empty array; a null
  // list with any other count gives null.
  if (infos == nullptr && count != 0) return nullptr;
  jclass string_class = env->FindClass("java/lang/String");
  jobjectArray out = env->NewObjectArray(count, string_class, nullptr);
  env->DeleteLocalRef(string_class);
  // The test of out sits in the loop condition so that a failed allocation skips the filling but
  // still reaches the release of infos below.
  for (int i = 0; out != nullptr && i < count; ++i) {
    // One line holds name, kind and size: a name "/a/b" of kind 'F' with 12 bytes becomes "/a/b F
    // 12".
    const std::string line = std::string(infos[i].mName) + " " + static_cast<char>(infos[i].mKind) +
                             " " + std::to_string(infos[i].mSize);
    jstring text = env->NewStringUTF(line.c_str());
    env->SetObjectArrayElement(out, i, text);
    // Dropped in each round, as otherwise a large directory would hold one local reference per
    // entry until the hook returns.
    env->DeleteLocalRef(text);
  }
  if (infos != nullptr) hdfsFreeFileInfo(infos, count);
  return out;
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_FileHooks_cMkdir(JNIEnv *env, jclass, jstring path) {
  Connection c;
  if (c.fs == nullptr) return -1;
  // The temporary string lives to the end of the full expression, so its pointer is valid
  // throughout the call, and errno is read before the string is freed.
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

// Tests the open alone: no byte is read and the result of the close is not looked at. Returns 0,
// the errno of the open, or -1 without a connection.
JNIEXPORT jint JNICALL Java_com_tesk_jnitest_FileHooks_cOpenRead(JNIEnv *env, jclass,
                                                                jstring path) {
  Connection c;
  if (c.fs == nullptr) return -1;
  hdfsFile file = hdfsOpenFile(c.fs, Utf(env, path).c_str(), O_RDONLY, 0, 0, 0);
  if (file == nullptr) return errno;
  hdfsCloseFile(c.fs, file);
  return 0;
}

// Returns elapsed nanoseconds, or a negative number on failure: -1 without a connection, otherwise
// the negated errno.
JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_FileHooks_cWriteTimed(JNIEnv *env, jclass,
                                                                    jstring path, jlong total,
                                                                    jint chunk) {
  Connection c;
  if (c.fs == nullptr) return -1;
  std::vector<char> data(static_cast<size_t>(chunk), 'w');
  // The clock starts after the connect and the filling of the buffer, so neither is measured; the
  // open, the writes and the close are.
  const auto start = std::chrono::steady_clock::now();
  hdfsFile file = hdfsOpenFile(c.fs, Utf(env, path).c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
  if (file == nullptr) return -errno;
  // Only whole chunks are written, so the total is rounded up: total 10 with chunk 4 runs at done
  // 0, 4 and 8 and writes 12 bytes. The chunk must be above 0, or done would not advance.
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
  // Each read overwrites the buffer, as only the time matters. The chunk must be above 0 for the
  // loop to get through the file.
  while (hdfsRead(c.fs, file, data.data(), chunk) > 0) {
  }
  hdfsCloseFile(c.fs, file);
  return NanosSince(start);
}

JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_FileHooks_cGetattrTimed(JNIEnv *env, jclass,
                                                                      jstring path, jint count) {
  Connection c;
  if (c.fs == nullptr) return -1;
  // Converted once before the clock starts, so the JNI string copy is not part of the measured
  // time.
  const std::string text = Utf(env, path);
  const auto start = std::chrono::steady_clock::now();
  for (jint i = 0; i < count; ++i) {
    hdfsFileInfo *info = hdfsGetPathInfo(c.fs, text.c_str());
    if (info == nullptr) return -errno;
    hdfsFreeFileInfo(info, 1);
  }
  // The time covers all count lookups together, including the release of each entry; the caller
  // divides if it wants one lookup.
  return NanosSince(start);
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_FileHooks_cSetRpcTimeout(JNIEnv *, jclass,
                                                                     jint seconds) {
  // Takes no connection handle, so unlike the other hooks this one opens none; the library's
  // return value is passed on as it is.
  return hdfsSetRpcTimeout(seconds);
}

}  // extern "C"
