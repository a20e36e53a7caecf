// A cluster made again on the data folder of an earlier one holds what the
// earlier one held, told through the models' own readers: the namespace
// with every attribute, file data with holes, chunks and compressed
// pages, key-value pairs, policies, snapshots, the location server's
// records, users, keys and tickets. Ids handed out go on where they were;
// a folder of another cluster, in use, or whose database is none or of
// another layout, is refused; the folder, which holds the server keys, is
// the owner's alone.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "support/scratch_folder.h"
#include "testcluster/cluster.h"
#include "testcluster/table_row_info.h"

namespace tesk {
namespace testcluster {
namespace {

constexpr uint32_t kCid = 2049;
const SimFid kRoot{kCid, 16, 2};
const SimCaller kOwner{1000, {1000, 60}};

std::string NewFolder() {
  std::string dir = testing::ScratchPattern("store");
  EXPECT_NE(mkdtemp(&dir[0]), nullptr);
  return dir;
}

ClusterOptions OptionsOn(const std::string &dir) {
  ClusterOptions options;
  options.name = "kept.sim";
  options.users = {User{"carol", 1000, {1000, 60}, true}};
  options.data_dir = dir;
  return options;
}

// A kv key message: type 1 (a 32-bit number) and the number.
std::string NumberKey(uint8_t n) { return std::string("\x08\x01\x10", 3) + static_cast<char>(n); }

std::string DescribeInode(const SimInode &i) {
  std::ostringstream out;
  out << "type " << i.type << "/" << i.subtype << " mode " << std::oct << i.mode << std::dec
      << " owner " << i.uid << ":" << i.gid << " size " << i.size << " links " << i.nlink
      << " times " << i.atimeSec << "." << i.atimeFrac << " " << i.mtimeSec << "." << i.mtimeFrac
      << " " << i.ctimeSec << "." << i.ctimeFrac << " replication " << i.replication << " target '"
      << i.target << "' parent " << i.parent.cinum << "." << i.parent.uniq << " cookie "
      << i.nextCookie << " bucket " << i.bucket << " policy " << i.compositePolicyId << " handling "
      << i.compress << i.compressionType << " " << i.chunkSize << i.diskFlush << i.carriedFlag
      << i.wireSecure << " keytype " << i.keyType;
  for (const auto &[cookie, name] : i.byCookie) {
    out << "\n  entry " << cookie << " " << name << " -> " << i.entries.at(name).cinum;
  }
  for (const auto &[name, value] : i.xattrs) out << "\n  xattr " << name << "=" << value;
  return out.str();
}

// Everything the models tell of the fids and names the test made.
std::string Describe(Cluster &cluster) {
  std::ostringstream out;
  bool more = false;
  for (const SimFid &fid : cluster.fs_namespace().InodesOf(kCid, 0, 100, &more)) {
    SimInode inode;
    cluster.fs_namespace().Get(fid, &inode);
    out << "inode " << fid.cinum << "." << fid.uniq << " " << DescribeInode(inode) << "\n";
    SimFileData data;
    if (!cluster.file_store().Get(fid, &data)) continue;
    out << "  data size " << data.size << " chunk " << data.chunkSize << data.dataInPrimaryFid
        << " compress " << data.compress << data.compressionType << " secure " << data.wireSecure
        << " syncs " << data.syncs << " atime " << data.atimeTracked << data.atimeUpdates
        << " tier " << data.tierVolume << " bytes '" << cluster.file_store().Contents(fid) << "'\n";
    for (const auto &[index, chunk] : data.chunks) {
      SimDataTarget target;
      out << "  chunk " << index << " " << chunk.cinum << " resolves "
          << cluster.file_store().Resolve(chunk, &target) << " at " << target.base << "\n";
    }
    for (uint32_t cinum = 1u << 20; cinum < (1u << 20) + 4; ++cinum) {
      SimDataTarget target;
      out << "  chunk fid " << cinum << " resolves "
          << cluster.file_store().Resolve(SimFid{kCid, cinum, 7}, &target) << "\n";
    }
    for (const auto &entry : data.pages) {
      uint32_t type = 0;
      std::string compressed;
      if (cluster.file_store().CompressedPage(fid, entry.first, &type, &compressed)) {
        out << "  page " << entry.first << " kept as " << type << " '" << compressed << "'\n";
      }
    }
    SimKvPage page;
    if (cluster.kv_files().Scan(fid, "", "", &page) == 0) {
      for (const SimKvPair &pair : page.pairs) out << "  pair " << pair.value << "\n";
    }
  }
  uint32_t cid = 0;
  out << "volume name " << cluster.fs_namespace().VolumeCid("vol.two", &cid) << " " << cid << "\n";
  std::string name;
  uint32_t id = 0;
  std::vector<uint32_t> ids;
  out << "policy " << cluster.policies().FindById(501, &name) << name << " "
      << cluster.policies().FindByName("p.two", &id) << id << " may "
      << cluster.policies().MayApply(501, 1000) << cluster.policies().MayApply(501, 7) << " list "
      << cluster.policies().ListOf(7001, &ids) << ids.size() << "\n";
  SimSnapshot snapshot;
  out << "snapshot " << cluster.snapshots().Find(1, "first", &snapshot) << " " << snapshot.id << " "
      << snapshot.cid << " " << snapshot.verifier << snapshot.inProgress << " dropped "
      << cluster.snapshots().Find(1, "dropped", &snapshot) << "\n";
  SimContainer container;
  out << "container " << cluster.grix().FindContainer(kCid, &container) << " " << container.volid
      << " master " << container.master << " replicas " << container.replicas.size() << "\n";
  SimFileServer server;
  out << "server " << cluster.grix().FindFileServer(1002, &server) << " " << server.address << ":"
      << server.port << " " << server.hostname << " gw " << server.gw_ports.size() << "\n";
  SimVolume volume;
  out << "volume " << cluster.grix().FindVolume("vol.two", &volume) << " " << volume.volid << " "
      << volume.mounted << " at " << volume.mountCinum << " quota " << volume.quotaMb << "\n";
  out << "grix snapshots " << cluster.grix().HasSnapshot(9001) << cluster.grix().HasSnapshot(9002)
      << "\n";
  for (const User &user : cluster.model().Users()) {
    out << "user " << user.name << " " << user.uid << " groups " << user.gids.size() << " "
        << user.canImpersonate << "\n";
  }
  for (const MintedTicket &ticket : cluster.model().Minted()) {
    out << "ticket " << ticket.user << " " << ticket.key_type << " " << ticket.expiry_time << "\n";
  }
  return out.str();
}

// Changes every kind of state the cluster keeps, through the models.
void ChangeEverything(Cluster &cluster) {
  FsNamespace &names = cluster.fs_namespace();
  names.AddContainer(kCid, 1000, 1000);
  SimFid dir, file, link, gone, kv;
  ASSERT_EQ(names.Make(kOwner, kRoot, "dir", 2, 0750, "", 0, &dir), 0);
  ASSERT_EQ(names.Make(kOwner, dir, "file", 1, 0640, "", 0, &file), 0);
  ASSERT_EQ(names.Make(kOwner, kRoot, "link", 3, 0777, "dir/file", 0, &link), 0);
  ASSERT_EQ(names.Make(kOwner, kRoot, "gone", 1, 0600, "", 0, &gone), 0);
  ASSERT_EQ(names.Make(kOwner, kRoot, "kv", 5, 0644, "", 0, &kv), 0);  // as servers make them
  SimFid vlink;
  ASSERT_EQ(names.Make(kOwner, dir, "mnt", 4, 0755, "vol.two", 0, &vlink), 0);
  ASSERT_EQ(names.Link(kOwner, file, kRoot, "hard"), 0);
  ASSERT_EQ(names.Rename(kOwner, kRoot, "hard", dir, "renamed"), 0);
  ASSERT_EQ(names.Unlink(kOwner, kRoot, "gone"), 0);
  const uint32_t mode = 0604, uid = 1001, gid = 61;
  const uint64_t size = 30000;
  ASSERT_TRUE(names.Update(file, &mode, &uid, &gid, &size));
  const uint64_t mtime = 1700000000123, atime = 1600000000456;
  ASSERT_TRUE(names.SetTimesMs(file, &mtime, &atime));
  SimDataHandling handling;
  handling.compress = true;
  handling.compressionType = 3;
  handling.chunkSize = 1 << 16;
  handling.carriedFlag = true;
  SimInode after;
  ASSERT_TRUE(names.SetDataHandling(dir, handling, &after));
  ASSERT_EQ(names.SetXattr(file, "user.plain", "one"), 0);
  ASSERT_EQ(names.SetXattr(file, "trusted.bytes", std::string("\0\xff\n", 3)), 0);
  ASSERT_EQ(names.SetXattr(file, "user.removed", "x"), 0);
  ASSERT_EQ(names.RemoveXattr(file, "user.removed"), 0);
  ASSERT_TRUE(names.SetCompositePolicy(file, 7001));
  ASSERT_TRUE(names.SetKeyType(kv, 1));
  ASSERT_TRUE(names.MarkBucket(dir));
  ASSERT_TRUE(names.SetWireSecure(link, true));
  names.AddVolume("vol.two", 3101);

  FileStore &files = cluster.file_store();
  files.AddFile(file, 1 << 16, true);
  files.Write(file, 0, "head");
  files.Write(file, 20000, std::string(9000, 'm'));  // a hole before, over two pages
  files.Write(file, 8192, std::string(8192, 'c'));
  files.KeepCompressed(file, 1, 2, "packed");
  SimFid chunk;
  ASSERT_EQ(files.Allocate(file, 0, &chunk), 0);
  ASSERT_EQ(files.Allocate(file, 1, &chunk), 0);
  files.MakeChunkStale(file, 0);
  // A chunk taken in at an index whose chunk it replaces: the replaced fid
  // leaves the file (Describe tells where the old one resolves).
  ASSERT_EQ(files.Import(file, 1, SimFid{kCid, 999000, 7}), 0);
  files.Truncate(file, 28000);
  files.SetCompression(file, true, 3);
  files.SetWireSecure(file, true);
  files.SetAtimeTracked(file, true);
  files.CountAtimeUpdate(file);
  files.CountSync(file);

  cluster.kv_files().Create(kv, 1);
  ASSERT_EQ(cluster.kv_files().Put(kv, NumberKey(7), "seven"), 0);
  ASSERT_EQ(cluster.kv_files().Put(kv, NumberKey(3), "three"), 0);
  ASSERT_EQ(cluster.kv_files().Put(kv, NumberKey(5), "five"), 0);
  ASSERT_EQ(cluster.kv_files().Delete(kv, NumberKey(5)), 0);

  cluster.policies().AddPolicy(501, "p.one");
  cluster.policies().AddPolicy(502, "p.two");
  cluster.policies().RestrictTo(501, 1000);
  ASSERT_EQ(cluster.policies().CompositeOf({502, 501}), 7001u);

  cluster.snapshots().Add(1, "first", 0xfedcba9876543210ULL, true);
  cluster.snapshots().Add(1, "dropped", 5, false);
  cluster.snapshots().Drop(1, "dropped");

  GrixModel &grix = cluster.grix();
  grix.AddFileServer({1001, "127.0.0.9", 7001, "fs1.sim", "/r/1", true, 0, "", {}});
  grix.AddFileServer({1002, "127.0.0.8", 7002, "fs2.sim", "/r/2", false, 9, "127.0.0.7", {1, 2}});
  grix.AddContainer({kCid, 1, 1001, {1001, 1002}, false, 0, 0});
  SimContainer failed;
  bool alive = true;
  ASSERT_TRUE(grix.FailServer(kCid, "127.0.0.9", 7001, &failed, &alive));
  ASSERT_FALSE(alive);
  SimVolume volume;
  volume.name = "vol.two";
  volume.volid = 2;
  volume.rootcid = 3101;
  volume.mounted = false;
  volume.quotaMb = 640;
  grix.AddVolume(volume);
  const uint32_t at[3] = {kCid, vlink.cinum, vlink.uniq};
  ASSERT_TRUE(grix.SetVolumeMounted("vol.two", true, at));
  grix.AddSnapshot(9001);
  grix.AddSnapshot(9002);
  ASSERT_TRUE(grix.RemoveSnapshot(9002));

  fs::TicketAndKey ticket;
  ASSERT_EQ(cluster.model().MintTicket("carol", fs::ServerKey, 4000000000u, &ticket), 0);
}

TEST(SimStoreTest, AClusterMadeAgainOnItsFolderHoldsWhatTheFirstHeld) {
  const std::string dir = NewFolder();
  std::string before;
  std::string key;
  {
    Cluster first(OptionsOn(dir));
    ChangeEverything(first);
    before = Describe(first);
    key = first.model().ServerKey(fs::ServerKey).key();
  }
  {
    Cluster again(OptionsOn(dir));
    EXPECT_EQ(Describe(again), before);
    EXPECT_EQ(again.model().ServerKey(fs::ServerKey).key(), key);
    // The location server takes the server it took out back once it
    // answers, and keeps that too.
    again.grix().SetServerProbe([](const SimFileServer &server) { return server.id == 1001; });
    again.grix().ReadmitAnswering();
  }
  Cluster third(OptionsOn(dir));
  SimContainer container;
  ASSERT_TRUE(third.grix().FindContainer(kCid, &container));
  EXPECT_EQ(container.replicas, (std::vector<uint64_t>{1002, 1001}));
  EXPECT_EQ(container.master, 1002u);
}

TEST(SimStoreTest, TheFolderHoldingTheKeysIsTheOwnersAlone) {
  const std::string dir = NewFolder() + "/made";
  Cluster cluster(OptionsOn(dir));
  cluster.model().ServerKey(fs::ServerKey);  // kept in the log for now
  for (const std::string &path : {dir, dir + "/cluster.db", dir + "/cluster.db-wal"}) {
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 077, 0u) << path << " mode " << std::oct << info.st_mode;
  }
}

TEST(SimStoreTest, IdsHandedOutGoOnAfterTheClusterIsMadeAgain) {
  const std::string dir = NewFolder();
  SimFid file, chunk, table;
  SimSnapshot snapshot;
  {
    // On the heap: the cluster made again must not take the first one's
    // place, by which the row information's log would be found in memory.
    auto first = std::make_unique<Cluster>(OptionsOn(dir));
    first->fs_namespace().AddContainer(kCid, 1000, 1000);
    ASSERT_EQ(first->fs_namespace().Make(kOwner, kRoot, "f", 1, 0644, "", 0, &file), 0);
    first->file_store().AddFile(file, 1 << 16, false);
    ASSERT_EQ(first->file_store().Allocate(file, 0, &chunk), 0);
    snapshot = first->snapshots().Add(1, "s", 1, false);
    EXPECT_EQ(first->policies().CompositeOf({1}), 7001u);
    table = first->tables().CreateTable(kRoot, "t", kCid);
    ASSERT_EQ(first->tables().Announce(table, kOwner), 0);
    KeepRowInfo(&first->tables(), table, "row", "its information");
    EXPECT_EQ(NextVersionId(&first->tables(), table), 1u);
    EXPECT_EQ(NextVersionId(&first->tables(), table), 2u);
  }
  Cluster again(OptionsOn(dir));
  // A table's fids and its object rows' version ids never come twice.
  const SimFid nextTable = again.tables().CreateTable(kRoot, "u", kCid);
  EXPECT_GT(nextTable.cinum, table.cinum);
  EXPECT_EQ(NextVersionId(&again.tables(), table), 3u);
  EXPECT_EQ(RowInfoOf(&again.tables(), table),
            (std::map<std::string, std::string>{{"row", "its information"}}));
  SimFid nextFile, nextChunk, unnamed;
  ASSERT_EQ(again.fs_namespace().Make(kOwner, kRoot, "g", 1, 0644, "", 0, &nextFile), 0);
  EXPECT_GT(nextFile.cinum, file.cinum);
  unnamed = again.fs_namespace().MakeUnnamed(kOwner, kCid, 0644);
  EXPECT_GT(unnamed.cinum, nextFile.cinum);
  ASSERT_EQ(again.file_store().Allocate(file, 1, &nextChunk), 0);
  EXPECT_GT(nextChunk.cinum, chunk.cinum);
  const SimSnapshot nextSnapshot = again.snapshots().Add(1, "t", 2, false);
  EXPECT_GT(nextSnapshot.id, snapshot.id);
  EXPECT_GT(nextSnapshot.cid, snapshot.cid);
  EXPECT_EQ(again.policies().CompositeOf({1}), 7001u) << "a list keeps its id";
  EXPECT_EQ(again.policies().CompositeOf({2}), 7002u);
}

// A table kept on the folder is still the namespace's: deleted after the
// cluster is made again, its ids answer stale as before.
TEST(SimStoreTest, AKeptTableDeletedAfterTheClusterIsMadeAgainIsGone) {
  const std::string dir = NewFolder();
  SimFid table;
  {
    auto first = std::make_unique<Cluster>(OptionsOn(dir));
    first->fs_namespace().AddContainer(kCid, 1000, 1000);
    table = first->tables().CreateTable(kRoot, "t", kCid);
    ASSERT_EQ(first->tables().Announce(table, kOwner), 0);
  }
  Cluster again(OptionsOn(dir));
  auto present = [&] { return again.tables().WithTable(table, [](SimTable &) {}); };
  ASSERT_TRUE(present());
  ASSERT_EQ(again.fs_namespace().Unlink(kOwner, kRoot, "t"), 0);
  EXPECT_FALSE(present());
  EXPECT_TRUE(again.tables().WasDeleted(table));
}

TEST(SimStoreTest, AFolderOfAnotherClusterInUseOrSpoiltIsRefused) {
  struct Case {
    const char *what;
    void (*change)(ClusterOptions *);
    const char *told;
  } cases[] = {
      {"another name", [](ClusterOptions *o) { o->name = "other.sim"; }, "name: kept.sim"},
      {"more nodes", [](ClusterOptions *o) { o->node_count = 2; }, "nodes: 1"},
      {"secure", [](ClusterOptions *o) { o->secure = true; }, "secure: no"},
      {"files from creates", [](ClusterOptions *o) { o->files_from_creates = true; },
       "files from creates: no"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = NewFolder();
    { Cluster first(OptionsOn(dir)); }
    ClusterOptions options = OptionsOn(dir);
    c.change(&options);
    Cluster other(options);
    EXPECT_EQ(other.Start(), EINVAL);
    EXPECT_NE(other.store_error().find(c.told), std::string::npos) << other.store_error();
    EXPECT_EQ(other.store(), nullptr);
  }
  // A refused cluster leaves the folder to its own cluster.
  const std::string kept = NewFolder();
  { Cluster first(OptionsOn(kept)); }
  {
    ClusterOptions options = OptionsOn(kept);
    options.node_count = 3;
    Cluster refused(options);
  }
  Cluster back(OptionsOn(kept));
  EXPECT_EQ(back.store_error(), "");
  EXPECT_NE(back.store(), nullptr);
  // A folder whose database is none, or of another layout.
  struct Spoilt {
    const char *what;
    void (*spoil)(const std::string &db);
    const char *told;
  } spoilt[] = {
      {"no database", [](const std::string &db) { std::ofstream(db) << std::string(4096, 'x'); },
       "not a database"},
      {"another layout",
       [](const std::string &db) {
         sqlite3 *handle = nullptr;
         sqlite3_open(db.c_str(), &handle);
         sqlite3_exec(handle, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
         sqlite3_close(handle);
       },
       "layout 99"},
  };
  for (const Spoilt &c : spoilt) {
    SCOPED_TRACE(c.what);
    const std::string dir = NewFolder();
    c.spoil(dir + "/cluster.db");
    Cluster cluster(OptionsOn(dir));
    EXPECT_EQ(cluster.Start(), EINVAL);
    EXPECT_NE(cluster.store_error().find(c.told), std::string::npos) << cluster.store_error();
  }

  const std::string dir = NewFolder();
  Cluster first(OptionsOn(dir));
  Cluster second(OptionsOn(dir));
  EXPECT_EQ(second.Start(), EINVAL);
  EXPECT_NE(second.store_error().find("in use"), std::string::npos) << second.store_error();
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
