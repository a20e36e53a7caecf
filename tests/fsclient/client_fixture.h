// A simulated cluster with one container served by its first node, and the
// library started once in this process for the clients the tests open.
#pragma once

#include <memory>
#include <string>

#include "fileserver.pb.h"
#include "fs/client/fenn_client.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace testing_fs {

constexpr uint32_t kRootCid = 2049;

// Starts the library (RPC threads of instance 0) once per process.
void StartLibrary();

fs::FidMsg RootFid(uint32_t cid = kRootCid);
RootServer ServerOf(const testcluster::Cluster &cluster, size_t node = 0);

// A started cluster whose namespace holds container kRootCid.
// The ticket of the first user (the process user by default) is loaded.
std::unique_ptr<testcluster::Cluster> StartCluster(const std::string &name, bool secure,
                                                   std::vector<testcluster::User> users = {});

// Opens a direct-mode client on the cluster's first node.
FennClient *OpenDirect(testcluster::Cluster &cluster, int *error);

// One getattr through the client's call loop.
int Getattr(FennClient *client, const fs::FidMsg &fid, fs::GetattrResponse *reply,
            bool failFast = false);

int GetattrStatus(const google::protobuf::MessageLite &reply);

}  // namespace testing_fs
}  // namespace tesk
