// A client with its namespace operations on a simulated cluster whose file
// server holds several containers and volumes, and path-level helpers that
// act as the front ends do (resolve the parent, then call the operation).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "fs/ops/namespace_client.h"

namespace tesk {
namespace testing_fs {

// Every container is served by one server.
class AnyCidLocations : public ClientLocations {
 public:
  AnyCidLocations(const RootServer &server, std::string cluster)
      : server_(server), cluster_(std::move(cluster)) {}
  RpcBinding *GetBinding(uint32_t cid, bool isUpdate, int *serverIndex, int *error,
                         bool failFast) override;
  bool IsServerUsable(uint32_t, RpcBinding *, int) override { return true; }
  int RemoveServer(uint32_t, RpcBinding *, bool, int) override { return 1; }
  void InvalidateCid(uint32_t) override {}
  void HandleEnodevForCid(uint32_t, RpcBinding *, bool, int) override {}
  int ReportNodeFailure(uint32_t, RpcBinding *, int) override { return 0; }
  bool HardMount() const override { return false; }
  void AddEntriesForCid(uint32_t cid, const std::vector<IpAddr> &addresses,
                        const std::vector<uint16_t> &ports, const char *callerName) override {
    std::lock_guard<std::mutex> lock(mutex_);
    added.push_back({cid, addresses.size(), ports.size(), callerName});
  }
  // Servers handed in by callers: container, counts and caller name.
  struct Added {
    uint32_t cid;
    size_t addresses, ports;
    std::string caller;
  };
  std::vector<Added> added;

 private:
  RootServer server_;
  std::string cluster_;
  std::mutex mutex_;
  std::map<uint32_t, std::unique_ptr<ClientLocations>> byCid_;
};

// Volumes as the simulated namespace knows them; a volume's id is the
// container of its root, mounted where the test says.
class SimVolumes : public VolumeLocator {
 public:
  explicit SimVolumes(testcluster::FsNamespace *names) : names_(names) {}
  // Stale answers count as remembered ones.
  int GetCidForVolume(const std::string &name, int, uint32_t *cid, bool *fromTable) override {
    auto old = stale.find(name);
    *fromTable = old != stale.end();
    if (old != stale.end()) return *cid = old->second, 0;
    return names_->VolumeCid(name, cid) ? 0 : 2;
  }
  void ResetVolumeNameEntry(const std::string &name) override {
    ++resets;
    if (!keepStale) stale.erase(name);
  }
  // Answers remembered from before a volume moved.
  std::map<std::string, uint32_t> stale;
  bool keepStale = false;
  int resets = 0;
  int GetVolumeMountPoint(uint32_t volumeId, PlainFid *mountFid, std::string *mountPath,
                          bool *isClusterRoot) override;
  struct Mount {
    PlainFid fid;
    std::string path;
    bool isRoot = false;
  };
  std::map<uint32_t, Mount> mounts;

 private:
  testcluster::FsNamespace *names_;
};

class NamespaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartLibrary(); }
  void SetUp() override;
  void TearDown() override;

  testcluster::FsNamespace &names() { return cluster_->fs_namespace(); }
  testcluster::Switchboard &board() { return cluster_->switchboard(); }
  PlainFid Root() const { return PlainFid{kRootCid, 16, 2}; }
  size_t Calls(uint16_t procedure) const { return cluster_->switchboard().Count(28, procedure); }

  // Path-level operations: 0 or the error number.
  int Resolve(const std::string &path, PlainFid *fid, FileAttr *attr = nullptr,
              bool follow = true);
  int MkdirP(const std::string &path, uint32_t mode = 0755);
  int CreateP(const std::string &path, uint32_t mode = 0644);
  int UnlinkP(const std::string &path);
  int RmdirP(const std::string &path);
  int RenameP(const std::string &from, const std::string &to);
  int SymlinkP(const std::string &target, const std::string &path);
  int LinkP(const std::string &from, const std::string &to);
  // 0 with the object's type, following links (`follow`) or not.
  int TypeP(const std::string &path, bool follow, int *type);

  std::unique_ptr<testcluster::Cluster> cluster_;
  FennClient *client_ = nullptr;
  std::unique_ptr<SimVolumes> volumes_;
  std::unique_ptr<NamespaceClient> ops_;

 private:
  int Parent(const std::string &path, PlainFid *parent, std::string *name);
};

}  // namespace testing_fs
}  // namespace tesk
