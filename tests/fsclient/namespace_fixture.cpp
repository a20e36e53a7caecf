/*
 * Gives each test a fresh simulated cluster with a client on it, and turns operations that take a
 * parent fid and a name into calls on plain paths. A path helper splits off the last component,
 * resolves the rest through the same client under test, and runs one operation, so its lookups use
 * and fill that client's caches. An error from resolving ends the helper before the operation is
 * sent. Removal and rename also forget the paths they touched.
 */
#include "namespace_fixture.h"

#include <cerrno>

#include "fs/client/direct_locations.h"

namespace tesk {
namespace testing_fs {

RpcBinding *AnyCidLocations::GetBinding(uint32_t cid, bool isUpdate, int *serverIndex,
                                        int *error, bool failFast) {
  // Held through the inner GetBinding as well, so calls for different containers run one at a
  // time. The map slot starts as a null pointer and is filled on a container's first use.
  std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<ClientLocations> &one = byCid_[cid];
  if (!one) one = std::make_unique<DirectLocations>(cid, server_, cluster_.c_str(), false, false);
  return one->GetBinding(cid, isUpdate, serverIndex, error, failFast);
}

int SimVolumes::GetVolumeMountPoint(uint32_t volumeId, PlainFid *mountFid,
                                    std::string *mountPath, bool *isClusterRoot) {
  auto found = mounts.find(volumeId);
  // An unknown volume answers 2 (ENOENT) and leaves the outputs untouched.
  if (found == mounts.end()) return 2;
  *mountFid = found->second.fid;
  *mountPath = found->second.path;
  *isClusterRoot = found->second.isRoot;
  return 0;
}

void NamespaceTest::SetUp() {
  cluster_ = StartCluster("ns.cluster", false);
  int error = 0;
  client_ = OpenDirect(*cluster_, &error);
  ASSERT_NE(client_, nullptr) << error;
  // Set before any operation runs, so that containers a test adds later, not just the root's, lead
  // to the one server.
  client_->SetLocations(
      std::make_unique<AnyCidLocations>(ServerOf(*cluster_), cluster_->options().name));
  volumes_ = std::make_unique<SimVolumes>(&names());
  volumes_->mounts[kRootCid] = {Root(), "/", true};
  ops_ = std::make_unique<NamespaceClient>(client_, volumes_.get());
}

void NamespaceTest::TearDown() {
  // The operations go first because they were built on the client and the volumes, and the cluster
  // goes last because the client talks to it. The client is null if SetUp stopped at its
  // assertion.
  ops_.reset();
  if (client_ != nullptr) DeleteFennClient(client_);
  cluster_.reset();
}

int NamespaceTest::Resolve(const std::string &path, PlainFid *fid, FileAttr *attr, bool follow) {
  return ops_->Lookupfid(path, fid, attr, follow, nullptr, nullptr);
}

int NamespaceTest::Parent(const std::string &path, PlainFid *parent, std::string *name) {
  // Needs a path with a slash: "/a/b/c" gives "/a/b" and "c", while "/f" has its slash at 0 and
  // gives "/" and "f".
  const size_t slash = path.find_last_of('/');
  *name = path.substr(slash + 1);
  return Resolve(slash == 0 ? "/" : path.substr(0, slash), parent);
}

int NamespaceTest::MkdirP(const std::string &path, uint32_t mode) {
  PlainFid parent, out;
  std::string name;
  if (const int err = Parent(path, &parent, &name)) return err;
  MkdirOptions options;
  options.mode = mode;
  return ops_->Mkdir(parent, name, options, &out, nullptr, nullptr, nullptr);
}

int NamespaceTest::CreateP(const std::string &path, uint32_t mode) {
  PlainFid parent;
  std::string name;
  if (const int err = Parent(path, &parent, &name)) return err;
  int err = 0;
  Inode *inode = ops_->Create(parent, name, mode, std::nullopt, path.c_str(), &err, nullptr,
                              nullptr);
  if (inode != nullptr) ops_->inodes().Release(inode);
  return err;
}

int NamespaceTest::UnlinkP(const std::string &path) {
  PlainFid parent;
  std::string name;
  if (const int err = Parent(path, &parent, &name)) return err;
  const int err = ops_->Unlink(parent, name);
  // Done whether or not the unlink succeeded; the operation's own error is still what is returned.
  ops_->ForgetPath(path);
  return err;
}

int NamespaceTest::RmdirP(const std::string &path) {
  PlainFid parent;
  std::string name;
  if (const int err = Parent(path, &parent, &name)) return err;
  const int err = ops_->Rmdir(parent, name);
  ops_->ForgetPath(path);
  return err;
}

int NamespaceTest::RenameP(const std::string &from, const std::string &to) {
  PlainFid src, dst;
  std::string srcName, dstName;
  if (const int err = Parent(from, &src, &srcName)) return err;
  if (const int err = Parent(to, &dst, &dstName)) return err;
  const int err = ops_->Rename(src, dst, srcName, dstName);
  ops_->ForgetPath(from);
  // The target may have been resolved earlier too, as a file the rename has just replaced.
  ops_->ForgetPath(to);
  return err;
}

int NamespaceTest::SymlinkP(const std::string &target, const std::string &path) {
  PlainFid parent;
  std::string name;
  if (const int err = Parent(path, &parent, &name)) return err;
  return ops_->CreateSymlink(parent, target, name, nullptr, nullptr);
}

int NamespaceTest::LinkP(const std::string &from, const std::string &to) {
  PlainFid source, dir;
  std::string name;
  // Not followed, so a symbolic link at the source is itself linked rather than its target.
  if (const int err = Resolve(from, &source, nullptr, false)) return err;
  if (const int err = Parent(to, &dir, &name)) return err;
  return ops_->Hardlink(source, dir, name, nullptr);
}

int NamespaceTest::TypeP(const std::string &path, bool follow, int *type) {
  PlainFid fid;
  FileAttr attr;
  const int err = ops_->Lookupfid(path, &fid, &attr, follow, nullptr, nullptr);
  if (err == 0) *type = attr.type;
  return err;
}

}  // namespace testing_fs
}  // namespace tesk
