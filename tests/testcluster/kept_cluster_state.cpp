/*
 * Fills a cluster with state through its models and renders that state as text, so that two
 * clusters can be compared by comparing strings. ChangeEverything runs once on a cluster made with
 * OptionsOn, and Describe then reads the same fids, names and ids back, on that cluster or on one
 * made later on the same folder. The two are tied by literals such as 7001, "vol.two" and 1002, so
 * a change to one usually needs a change to the other. State that Describe does not print is not
 * compared.
 */
#include "kept_cluster_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <vector>

#include "support/scratch_folder.h"

namespace tesk {
namespace testcluster {
namespace testing_kept {

namespace {

// A kv key message: type 1 (a 32-bit number) and the number.
std::string NumberKey(uint8_t n) { return std::string("\x08\x01\x10", 3) + static_cast<char>(n); }

// Gives an inode's fields as one line, followed by a line for each directory entry and xattr.
// Attribute values are written raw, NUL bytes included, so a value cut short at a NUL gives a
// different text.
std::string DescribeInode(const SimInode &i) {
  std::ostringstream out;
  // std::oct stays in force on the stream until it is changed, so std::dec has to follow the mode
  // or the owner and the numbers after it would print in octal.
  out << "type " << i.type << "/" << i.subtype << " mode " << std::oct << i.mode << std::dec
      << " owner " << i.uid << ":" << i.gid << " size " << i.size << " links " << i.nlink
      << " times " << i.atimeSec << "." << i.atimeFrac << " " << i.mtimeSec << "." << i.mtimeFrac
      << " " << i.ctimeSec << "." << i.ctimeFrac << " replication " << i.replication << " target '"
      << i.target << "' parent " << i.parent.cinum << "." << i.parent.uniq << " cookie "
      << i.nextCookie << " bucket " << i.bucket << " policy " << i.compositePolicyId << " handling "
      << i.compress << i.compressionType << " " << i.chunkSize << i.diskFlush << i.carriedFlag
      << i.wireSecure << " keytype " << i.keyType;
  for (const auto &[cookie, name] : i.byCookie) {
    // at() throws when a name listed by cookie has no entry, so the two maps must agree.
    out << "\n  entry " << cookie << " " << name << " -> " << i.entries.at(name).cinum;
  }
  for (const auto &[name, value] : i.xattrs) out << "\n  xattr " << name << "=" << value;
  return out.str();
}

}  // namespace

// mkdtemp replaces the end of the pattern in place, which is why it gets the string's own buffer
// and why the returned path is the folder it made.
std::string NewFolder() {
  std::string dir = testing::ScratchPattern("store");
  EXPECT_NE(mkdtemp(&dir[0]), nullptr);
  return dir;
}

// carol has the uid and groups of kOwner, and ChangeEverything mints its ticket for her by name,
// so she must stay among the users.
ClusterOptions OptionsOn(const std::string &dir) {
  ClusterOptions options;
  options.name = "kept.sim";
  options.users = {User{"carol", 1000, {1000, 60}, true}};
  options.data_dir = dir;
  return options;
}

// Many lines below print a call's result and then the variable that call filled. This relies on
// C++17, where the operands of << are evaluated from left to right.
std::string Describe(Cluster &cluster) {
  std::ostringstream out;
  bool more = false;
  // The limit of 100 is far above the handful of inodes ChangeEverything makes, so `more` is not
  // looked at.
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
    // Asks for four fixed fids, cinum 1048576 to 1048579, because a chunk fid that has left its
    // file is no longer in data.chunks and the loop above would miss it.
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
  // Policy 501 is restricted to uid 1000, so it is asked about that uid and about 7, which was not
  // named.
  out << "policy " << cluster.policies().FindById(501, &name) << name << " "
      << cluster.policies().FindByName("p.two", &id) << id << " may "
      << cluster.policies().MayApply(501, 1000) << cluster.policies().MayApply(501, 7) << " list "
      << cluster.policies().ListOf(7001, &ids) << ids.size() << "\n";
  SimSnapshot snapshot;
  // The second Find may reuse `snapshot` because the first one's fields are already written out by
  // then.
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

// A failed ASSERT returns from this function alone, so a caller goes on unless it checks for a
// fatal failure itself. The order matters: later steps use fids that earlier ones made.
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
  // The second name is made in the root and then moved into dir, so the rename crosses directories
  // and the file ends with two names in dir.
  ASSERT_EQ(names.Link(kOwner, file, kRoot, "hard"), 0);
  ASSERT_EQ(names.Rename(kOwner, kRoot, "hard", dir, "renamed"), 0);
  ASSERT_EQ(names.Unlink(kOwner, kRoot, "gone"), 0);
  // Each value differs from what the file was made with (0640, 1000 and 60), so an update that was
  // lost shows.
  const uint32_t mode = 0604, uid = 1001, gid = 61;
  const uint64_t size = 30000;
  ASSERT_TRUE(names.Update(file, &mode, &uid, &gid, &size));
  // The times have odd milliseconds, 123 and 456, and different seconds, so dropped fractions or
  // swapped times show up in the description.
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
  // The length 3 is needed: without it the string would end at its leading NUL and be empty.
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
  // Fills page 1 exactly, bytes 8192 to 16383, which is the page given a compressed form next.
  files.Write(file, 8192, std::string(8192, 'c'));
  files.KeepCompressed(file, 1, 2, "packed");
  SimFid chunk;
  ASSERT_EQ(files.Allocate(file, 0, &chunk), 0);
  ASSERT_EQ(files.Allocate(file, 1, &chunk), 0);
  files.MakeChunkStale(file, 0);
  // A chunk taken in at an index whose chunk it replaces: the replaced fid
  // leaves the file (Describe tells where the old one resolves).
  ASSERT_EQ(files.Import(file, 1, SimFid{kCid, 999000, 7}), 0);
  // The writes reached 29000. Page 3 starts at 24576, so the cut falls 3424 bytes into it, inside
  // a page and not on its edge.
  files.Truncate(file, 28000);
  files.SetCompression(file, true, 3);
  files.SetWireSecure(file, true);
  files.SetAtimeTracked(file, true);
  files.CountAtimeUpdate(file);
  files.CountSync(file);

  cluster.kv_files().Create(kv, 1);
  // The keys go in out of order, and after the delete 3 and 7 remain.
  ASSERT_EQ(cluster.kv_files().Put(kv, NumberKey(7), "seven"), 0);
  ASSERT_EQ(cluster.kv_files().Put(kv, NumberKey(3), "three"), 0);
  ASSERT_EQ(cluster.kv_files().Put(kv, NumberKey(5), "five"), 0);
  ASSERT_EQ(cluster.kv_files().Delete(kv, NumberKey(5)), 0);

  cluster.policies().AddPolicy(501, "p.one");
  cluster.policies().AddPolicy(502, "p.two");
  cluster.policies().RestrictTo(501, 1000);
  // The id is checked here because the file was given composite policy 7001 above and Describe
  // lists that same number.
  ASSERT_EQ(cluster.policies().CompositeOf({502, 501}), 7001u);

  // The verifier has its top bit set, so it would turn negative if it were read back as a signed
  // 64-bit number.
  cluster.snapshots().Add(1, "first", 0xfedcba9876543210ULL, true);
  cluster.snapshots().Add(1, "dropped", 5, false);
  cluster.snapshots().Drop(1, "dropped");

  GrixModel &grix = cluster.grix();
  grix.AddFileServer({1001, "127.0.0.9", 7001, "fs1.sim", "/r/1", true, 0, "", {}});
  grix.AddFileServer({1002, "127.0.0.8", 7002, "fs2.sim", "/r/2", false, 9, "127.0.0.7", {1, 2}});
  grix.AddContainer({kCid, 1, 1001, {1001, 1002}, false, 0, 0});
  SimContainer failed;
  // Starts as true so that the false asserted below must come from FailServer.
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
  // The mount point is the fid of the "mnt" link as cid, cinum and uniq. The volume was added
  // unmounted, so the mounted state comes from this later change.
  const uint32_t at[3] = {kCid, vlink.cinum, vlink.uniq};
  ASSERT_TRUE(grix.SetVolumeMounted("vol.two", true, at));
  grix.AddSnapshot(9001);
  grix.AddSnapshot(9002);
  ASSERT_TRUE(grix.RemoveSnapshot(9002));

  fs::TicketAndKey ticket;
  // The expiry 4000000000 fits in 32 unsigned bits but is above 2147483647, the largest signed
  // value.
  ASSERT_EQ(cluster.model().MintTicket("carol", fs::ServerKey, 4000000000u, &ticket), 0);
}

}  // namespace testing_kept
}  // namespace testcluster
}  // namespace tesk
