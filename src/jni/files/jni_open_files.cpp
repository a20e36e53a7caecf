#include "jni/files/jni_open_files.h"

#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "fs/data/data_path.h"
#include "fs/inode/inode.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_result_objects.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "platform/error_numbers.h"

namespace tesk {
namespace jni {
namespace {

struct OpenFileTable {
  std::mutex lock;
  std::unordered_map<Inode *, uint32_t> handles;  // hand-outs not yet closed
};

OpenFileTable &Table() {
  static OpenFileTable *table = new OpenFileTable();
  return *table;
}

}  // namespace

void RegisterJavaInode(Inode *inode) {
  OpenFileTable &table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  ++table.handles[inode];
}

bool UnregisterJavaInode(Inode *inode) {
  OpenFileTable &table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.handles.find(inode);
  if (it == table.handles.end()) return false;
  if (--it->second == 0) table.handles.erase(it);
  return true;
}

bool JavaInodeHeld(Inode *inode) {
  OpenFileTable &table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.handles.count(inode) != 0;
}

int UsableJavaInode(FennClient *client, jlong handle, Inode **inode) {
  *inode = reinterpret_cast<Inode *>(static_cast<uintptr_t>(handle));
  DataPath *data = JniDataPathOf(client);
  if (*inode == nullptr || data == nullptr || !JavaInodeHeld(*inode)) return kBadFile;
  if (!data->inodes().StateOf(*inode).valid) return kStale;
  return (*inode)->CachedAttr().type == 1 ? 0 : kInvalid;
}

jobject HandOutInode(JNIEnv *env, FennClient *client, Inode *inode) {
  if (inode == nullptr) return nullptr;
  jobject attrs = createInodeAttr(env, JniGlobalClass(GlobalClass::kInodeAttributes), inode);
  if (attrs != nullptr) {
    RegisterJavaInode(inode);
  } else if (DataPath *data = JniDataPathOf(client)) {
    data->CloseInode(inode, false);
  }
  return attrs;
}

void ReadJavaServers(JNIEnv *env, jobjectArray ips, jintArray ports, JavaServers *out) {
  out->addresses.clear();
  out->ports.clear();
  if (ips == nullptr || ports == nullptr) return;
  const std::vector<uint32_t> portList = IntsOf(env, ports);
  const size_t count = std::min<size_t>(static_cast<size_t>(env->GetArrayLength(ips)),
                                        portList.size());
  out->addresses.resize(count);
  out->ports.resize(count);
  for (size_t i = 0; i < count; ++i) {
    auto element = static_cast<jbyteArray>(env->GetObjectArrayElement(ips, static_cast<jsize>(i)));
    const std::string bytes = BytesOf(env, element);
    if (element != nullptr) env->DeleteLocalRef(element);
    if (!IpAddr::FromRawBytes(bytes.data(), bytes.size(), &out->addresses[i])) {
      out->addresses[i].Clear();
    }
    out->ports[i] = static_cast<uint16_t>(portList[i]);
  }
}

jbyteArray SerializedBytes(JNIEnv *env, const google::protobuf::MessageLite &message) {
  const std::string bytes = message.SerializeAsString();
  jbyteArray array = NewBytes(env, bytes.data(), bytes.size());
  if (array == nullptr) ClearPendingException(env);
  return array;
}

char *TrailCopy(const std::string &trail) {
  if (trail.empty()) return nullptr;
  char *copy = static_cast<char *>(std::malloc(trail.size() + 1));
  if (copy != nullptr) std::memcpy(copy, trail.c_str(), trail.size() + 1);
  return copy;
}

}  // namespace jni
}  // namespace tesk
