// Namespace metadata of a cluster on a data folder, read back through the
// library after a stop and after a crash: modes, owners, times,
// replication and access-control expressions (hdfs*), hard and symbolic
// links, renames and removals, extended attributes, key-value files,
// snapshots and volume links against teskcluster itself; policies and a
// mounted volume, which a test defines on the cluster's side, against a
// cluster of this process made again on its folder. A fresh connection
// and the one made before see the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "admin/admin_api.h"
#include "fs/inode/file_attr.h"
#include "fs/kvstore_rules.h"
#include "fs/ops/xattr_calls.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_meta.h"
#include "restarting_cluster.h"
#include "support/own_process.h"
#include "support/reserved_port.h"
#include "support/scratch_folder.h"
#include "tesk/hdfs.h"
#include "testcluster/cluster.h"
#include "testcluster/root_volume.h"

namespace tesk::testing_restarts {
namespace {

constexpr uint32_t kRootCid = 2049;

// The calls outside the hdfs* interface need the client beneath the handle; it stays the handle's
// and is not released here.
FennClient *ClientOf(hdfsFS fs) { return fs->parts->client; }

PlainFid FidOf(hdfsFS fs, const std::string &path) {
  PlainFid fid;
  FileAttr attr;
  // A failed lookup is recorded without ending the caller, which then goes on with the fid as the
  // lookup left it.
  EXPECT_EQ(fs->parts->Ops().Lookupfid(path, &fid, &attr, false, nullptr, nullptr), 0) << path;
  return fid;
}

fs::FidMsg FidMsgOf(hdfsFS fs, const std::string &path) {
  fs::FidMsg msg;
  ToFidMsg(FidOf(fs, path), &msg);
  return msg;
}

fs::KvStoreKey NumberKey(uint32_t n) {
  fs::KvStoreKey key;
  // The key type has to agree with the keyType that MakeTree gives the store.
  key.set_keytype(fs::UintKey);
  key.set_uintkey(n);
  return key;
}

void WriteFile(hdfsFS fs, const std::string &path, const std::string &data) {
  hdfsFile file = hdfsOpenFile(fs, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
  // A fatal assertion leaves only this helper, not its caller, so a test that depends on the file
  // must ask HasFatalFailure itself.
  ASSERT_NE(file, nullptr) << path << ": " << errno;
  ASSERT_EQ(hdfsWrite(fs, file, data.data(), static_cast<tSize>(data.size())),
            static_cast<tSize>(data.size()));
  ASSERT_EQ(hdfsCloseFile(fs, file), 0) << errno;
}

std::string ReadFile(hdfsFS fs, const std::string &path) {
  hdfsFile file = hdfsOpenFile(fs, path.c_str(), O_RDONLY, 0, 0, 0);
  // The failure becomes part of the text, so a file that cannot be opened after a restart shows up
  // as a difference between two views.
  if (!file) return "<cannot open: " + std::to_string(errno) + ">";
  std::string out;
  char buffer[4096];
  tSize n = 0;
  while ((n = hdfsRead(fs, file, buffer, sizeof buffer)) > 0) out.append(buffer, n);
  hdfsCloseFile(fs, file);
  return out;
}

// Every attribute hdfsGetPathInfo tells of `path`.
std::string Info(hdfsFS fs, const std::string &path) {
  hdfsFileInfo *info = hdfsGetPathInfo(fs, path.c_str());
  // A missing path gives a line of its own with errno, so the view goes on to the remaining paths
  // and the comparison still tells which one was lost.
  if (!info) return path + ": gone (" + std::to_string(errno) + ")\n";
  std::ostringstream out;
  out << path << ": " << static_cast<char>(info->mKind) << " size " << info->mSize << " mode "
      << std::oct << info->mPermissions << std::dec << " " << info->mOwner << ":" << info->mGroup
      << " replication " << info->mReplication << " block " << info->mBlockSize << " times "
      << info->mLastMod << " " << info->mLastAccess << "\n";
  // The fields are copied into the stream before the library's record is freed; the text must not
  // keep pointers into it.
  hdfsFreeFileInfo(info, 1);
  return out.str();
}

std::string Listing(hdfsFS fs, const std::string &path) {
  int count = 0;
  hdfsFileInfo *infos = hdfsListDirectory(fs, path.c_str(), &count);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(infos[i].mName);
  if (infos) hdfsFreeFileInfo(infos, count);
  // Sorted so that the order in which the directory returns its entries does not count as a
  // difference.
  std::sort(names.begin(), names.end());
  std::string out = path + " holds";
  for (const std::string &name : names) out += " " + name;
  return out + "\n";
}

// The tree /m: made through the library, then seen through it.
void MakeTree(hdfsFS fs) {
  // The parent /m comes into being with /m/d, and everything below relies on it.
  ASSERT_EQ(hdfsCreateDirectory(fs, "/m/d"), 0) << errno;
  WriteFile(fs, "/m/f", "hello, kept world");
  // This file and /m/gone exist to be renamed and deleted further down. The listings in View then
  // prove that a restart neither brings back an old name nor loses the new one.
  WriteFile(fs, "/m/tmp", "moved");
  WriteFile(fs, "/m/gone", "removed");
  ASSERT_EQ(hdfsChmod(fs, "/m/d", 0750), 0);
  ASSERT_EQ(hdfsChmod(fs, "/m/f", 0640), 0);
  ASSERT_EQ(hdfsChown(fs, "/m/f", "nobody", "nogroup"), 0) << errno;
  // Set after the content is written, since a write would move the modification time. The two
  // times differ, so an exchange of them would show.
  ASSERT_EQ(hdfsUtime(fs, "/m/f", 1600000000, 1500000000), 0);
  // Made after mode, owner and times are set. View reports both names, so the link must keep
  // sharing the file's attributes and content.
  ASSERT_EQ(hdfsCreateHardlink(fs, "/m/f", "/m/hard"), 0);
  ASSERT_EQ(hdfsRename(fs, "/m/tmp", "/m/d/moved"), 0);
  ASSERT_EQ(hdfsDelete(fs, "/m/gone", 0), 0);
  // The remaining expressions stay null. Only read and write are set, one of them negated, and
  // View prints both.
  hdfsAceList aces{};
  aces.readAce = const_cast<char *>("u:54321");
  aces.writeAce = const_cast<char *>("!g:12345");
  ASSERT_EQ(hdfsSetAces(fs, "/m/d", &aces, 0, 0), 0);
  ASSERT_EQ(LibhdfsCreateSymlink(fs->parts, "/m/f", "/m/sym", true, 0, 0777), 0);
  FennClient *client = ClientOf(fs);
  ASSERT_EQ(SetXAttr(client, FidOf(fs, "/m/f"), "user.color", "blue", nullptr), 0);
  // The length is given explicitly because the value begins with a zero byte, at which a plain C
  // string would end. This checks that values are kept as bytes, not as text.
  ASSERT_EQ(
      SetXAttr(client, FidOf(fs, "/m/f"), "trusted.bytes", std::string("\0\x01\xff", 3), nullptr),
      0);
  FileAttr attr;
  attr.mode = 0644;
  // Lookups and inserts use NumberKey, which makes keys of this type.
  attr.keyType = fs::UintKey;
  fs::FidMsg store;
  ASSERT_EQ(CreateKvstore(client, FidMsgOf(fs, "/m"), "kv", attr, &store), 0);
  // Inserted out of order, while View asks for 3, 7, 11 and the absent 5, so the answers cannot
  // depend on insertion order.
  for (uint32_t n : {7u, 3u, 11u}) {
    fs::CredentialsMsg creds;
    ASSERT_EQ(client->AddCredentials(&creds, nullptr, nullptr, nullptr), 0);
    fs::KvStoreMultiopRequest request;
    fs::KvStoreMultiopResponse reply;
    FillKvInsert(store, NumberKey(n), "value " + std::to_string(n), creds, &request);
    ASSERT_EQ(KvMultiop(client, store, &request, &reply), 0);
  }
  // View later tries to take this same name again. The refusal is its evidence that the snapshot
  // survived.
  ASSERT_EQ(
      CreateSnapshotLite(client, "tesk.cluster.root", 1, kRootCid, "before", false, 0, nullptr, 0),
      0);
  // The link sits inside the root volume and names that volume as its target. View resolves it and
  // records the container it leads to.
  ASSERT_EQ(createVolLink(client, "tesk.cluster.root", FidMsgOf(fs, "/m"), "vlink", true, false),
            0);
}

std::string View(hdfsFS fs) {
  // The whole state goes into one string, with failures written as status numbers instead of
  // asserted. Two views can then be compared with a single equality, and the difference shows
  // which part changed. Calling it is not free of effects: each call takes one new snapshot.
  std::string out;
  for (const char *path : {"/m", "/m/d", "/m/f", "/m/hard", "/m/d/moved", "/m/kv"}) {
    out += Info(fs, path);
  }
  out += Listing(fs, "/m") + Listing(fs, "/m/d");
  out += "f: " + ReadFile(fs, "/m/f") + "\nhard: " + ReadFile(fs, "/m/hard") +
         "\nmoved: " + ReadFile(fs, "/m/d/moved") + "\n";
  char buffer[256];
  hdfsAceList aces{};
  // If the call fails, the line is left out, which still makes the view differ from one that has
  // it.
  if (hdfsGetAces(fs, "/m/d", buffer, sizeof buffer, &aces) == 0) {
    out += std::string("aces ") + (aces.readAce ? aces.readAce : "-") + " / " +
           (aces.writeAce ? aces.writeAce : "-") + "\n";
  }
  if (char *target = LibhdfsReadlink(fs->parts, "/m/sym")) {
    out += std::string("sym -> ") + target + "\n";
    // The target string is the caller's to release, once it has been copied into the view.
    free(target);
  }
  FennClient *client = ClientOf(fs);
  for (const char *name : {"user.color", "trusted.bytes"}) {
    std::string value;
    const int status = GetXAttr(client, FidOf(fs, "/m/f"), name, &value);
    out += std::string(name) + " " + std::to_string(status) + " " + value + "\n";
  }
  const fs::FidMsg store = FidMsgOf(fs, "/m/kv");
  // Key 5 was never inserted: its status must stay the same too, so a restart may not invent
  // entries.
  for (uint32_t n : {3u, 7u, 11u, 5u}) {
    fs::KvstoreLookupResponse reply;
    const int status = LookupKV(client, store, NumberKey(n), &reply);
    out += "kv " + std::to_string(n) + " " + std::to_string(status) + " " + reply.value() + "\n";
  }
  // A snapshot of the name taken before exists (17), one of a new name is
  // made (0).
  static int made = 0;
  // The counter gives every call in this process a name not used before: after1 and after2 for the
  // two views ahead of the restarts, then after3 and so on. A repeated name would be refused and
  // change the status.
  const std::string fresh = "after" + std::to_string(++made);
  for (const std::string &name : {std::string("before"), fresh}) {
    const int status = CreateSnapshotLite(client, "tesk.cluster.root", 1, kRootCid, name.c_str(),
                                          false, 0, nullptr, 0);
    // Only five characters are kept, so after1 and after4 both read "after" and views stay
    // comparable; "before" reads "befor".
    out += "snapshot " + name.substr(0, 5) + " " + std::to_string(status) + "\n";
  }
  PlainFid link;
  FileAttr attr;
  const int linked = fs->parts->Ops().Lookupfid("/m/vlink", &link, &attr, false, nullptr, nullptr);
  out += "vlink " + std::to_string(linked) + " " + std::to_string(link.cinum) + "\n";
  // The snapshots that earlier views took must leave this figure alone, or the equality of views
  // would fail.
  out += "used " + std::to_string(hdfsGetUsed(fs)) + "\n";
  return out;
}

TEST(MetadataRestartTest, TheNamespaceReadsTheSameAfterAStopAndAfterACrash) {
  testing::InOwnProcess([] {
    RestartingCluster cluster({"--fs", "--name", "meta.sim"});
    ASSERT_TRUE(cluster.Start());
    // This connection stays open through both restarts and is looked at again only at the end.
    hdfsFS fs = hdfsConnect("default", 0);
    ASSERT_NE(fs, nullptr) << errno;
    MakeTree(fs);
    // The assertions in MakeTree return from MakeTree alone. Without this check a half-made tree
    // would become the reference.
    if (::testing::Test::HasFatalFailure()) return;
    const std::string before = View(fs);
    // A second look with no restart between shows that reading does not alter what is read, such
    // as access times. Later differences can then be laid to the restart.
    EXPECT_EQ(View(fs), before) << "seeing the tree changes it";
    // The clean stop comes first, so the crash hits a cluster that has itself been loaded from its
    // folder.
    for (int signal_number : {SIGTERM, SIGKILL}) {
      SCOPED_TRACE(signal_number == SIGTERM ? "stopped" : "killed");
      ASSERT_TRUE(cluster.Restart(signal_number));
      // A new instance is asked for because the ordinary connect may hand back a connection that
      // already exists.
      hdfsFS fresh = hdfsConnectNewInstance("default", 0);
      ASSERT_NE(fresh, nullptr) << errno;
      EXPECT_EQ(View(fresh), before);
      EXPECT_EQ(hdfsDisconnect(fresh), 0);
    }
    EXPECT_EQ(View(fs), before) << "the connection made before";
    EXPECT_EQ(hdfsDisconnect(fs), 0);
  });
}

// A cluster of this process on a data folder and `port`, defined as a test
// defines one: policies, a second volume (container 3101, not mounted).
std::unique_ptr<testcluster::Cluster> StartKeptCluster(const std::string &dir, uint16_t port,
                                                       bool define) {
  testcluster::ClusterOptions options;
  // The port is fixed by the caller, so a connection made to the first cluster can find the second
  // one.
  options.ports = {port};
  options.name = "kept.sim";
  options.grix_count = 1;
  options.files_from_creates = true;
  options.data_dir = dir;
  auto cluster = std::make_unique<testcluster::Cluster>(options);
  if (cluster->Start() != 0) return nullptr;
  const testcluster::User user = testcluster::ProcessUser();
  testcluster::ServeRootVolume(cluster.get(), kRootCid, user);
  // Defined on the first start only. On the second, the container, volume and policies have to
  // come from the data folder, which is what the test is about.
  if (define) {
    // Container 3101 ties these calls together: it is created here, named by the volume, and given
    // its owner in the namespace.
    cluster->grix().AddContainer({3101, 2, 1001, {1001}, false, 0, 0});
    cluster->grix().AddVolume({"vol.two", 2, 3101, false, false});
    cluster->fs_namespace().AddContainer(3101, user.uid, user.gids.front());
    cluster->policies().AddPolicy(501, "p.one");
    cluster->policies().AddPolicy(502, "p.two");
  }
  // Has to come before the first connect, since the tests connect to "default" and the client home
  // tells where that is.
  if (!testcluster::UseClusterFolderAsClientHome(cluster.get())) return nullptr;
  return cluster;
}

std::string PolicyAndMountView(hdfsFS fs) {
  fs::GetXAttrResponse names;
  // The status goes into the text beside the names, so a failed query is visible in the view.
  const int status = GetSecurityPolicyNames(ClientOf(fs), FidMsgOf(fs, "/pf"), &names);
  std::string out = "policies " + std::to_string(status) + " " + names.value() + "\n";
  out += Info(fs, "/two/inner") + Listing(fs, "/two") + "inner: " + ReadFile(fs, "/two/inner");
  return out;
}

TEST(MetadataRestartTest, PoliciesAndAMountedVolumeOutliveTheClusterMadeAgainOnItsFolder) {
  testing::InOwnProcess([] {
    std::string dir = testing::ScratchPattern("kept");
    // The pattern is rewritten in place, hence the pointer to the string's own writable
    // characters.
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    // Held while the cluster is gone, so that no other socket takes it.
    testing::ReservedPort port;
    std::unique_ptr<testcluster::Cluster> cluster = StartKeptCluster(dir, port.port(), true);
    ASSERT_NE(cluster, nullptr);
    hdfsFS fs = hdfsConnect("default", 0);
    ASSERT_NE(fs, nullptr) << errno;
    WriteFile(fs, "/pf", "guarded");
    const char kNames[] = "p.one,p.two";
    ASSERT_EQ(SetSecurityPolicyNames(ClientOf(fs), FidMsgOf(fs, "/pf"), kNames, strlen(kNames)), 0);
    // The mount precedes the write below, because /two/inner resolves into the second volume only
    // through it.
    ASSERT_EQ(MountVolume(ClientOf(fs), FidMsgOf(fs, "/"), "two", "/two", "vol.two", nullptr, 0755),
              0);
    WriteFile(fs, "/two/inner", "in the second volume");
    const std::string before = PolicyAndMountView(fs);
    // Equality alone would also hold if both views reported the same failure. This pins the first
    // one to a success with both names.
    EXPECT_NE(before.find("policies 0 p.one,p.two"), std::string::npos) << before;

    // An assignment alone would start the new cluster before destroying the old one, and both
    // would want the same port and folder.
    cluster.reset();  // stopped: its nodes and connections end
    cluster = StartKeptCluster(dir, port.port(), false);
    ASSERT_NE(cluster, nullptr);
    hdfsFS fresh = hdfsConnectNewInstance("default", 0);
    ASSERT_NE(fresh, nullptr) << errno;
    EXPECT_EQ(PolicyAndMountView(fresh), before);
    // This handle was made against the destroyed cluster, so it has to reach the new one by
    // itself.
    EXPECT_EQ(PolicyAndMountView(fs), before) << "the connection made before";
    EXPECT_EQ(hdfsDisconnect(fresh), 0);
    EXPECT_EQ(hdfsDisconnect(fs), 0);
  });
}

}  // namespace
}  // namespace tesk::testing_restarts
