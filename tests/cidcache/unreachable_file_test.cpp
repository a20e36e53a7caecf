// The unreachable location-server file: its byte layout, the bounds on
// every count read from it, the private folder and the safe replacement,
// and against the simulated cluster: a server the location server calls
// unreachable is remembered and the next client tries it last.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "cache_fixture.h"
#include "cidcache/unreachable_grix_file.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {
namespace testing_cidcache {
namespace {

// Copies the four bytes out, because reading through a cast pointer would break the aliasing rules
// and could be misaligned. The caller keeps offset + 4 within the image, as nothing here checks
// it.
int32_t IntAt(const UnreachableFileImage &image, size_t offset) {
  int32_t value;
  memcpy(&value, image.data() + offset, 4);  // the machine is little-endian
  return value;
}

void SetInt(UnreachableFileImage *image, size_t offset, int32_t value) {
  memcpy(image->data() + offset, &value, 4);
}

UnreachableGrixTable OneServer(uint32_t ipv4, uint16_t port, int additional = 0) {
  UnreachableGrixTable table;
  table.entries.push_back({{IpAddr(ipv4)}, port});
  table.numAdditionalIpPorts = additional;
  return table;
}

// Two ints precede the records: the number in use at offset 0 and the next record to replace at
// offset 4.
constexpr size_t kRecord0 = 8;
constexpr size_t kRecordSize = 3472;

// The addresses of all entries lie one after another in a single pool of 24-byte slots, and the
// per-entry counts tell where one entry ends. Entry 0 has two addresses in slots 0 and 1, so entry
// 1 starts at slot 2, offset 48. The family tag sits 16 bytes into a slot. Counts and ports are
// separate int arrays at 3064 and 3264, each with room for 50 entries.
TEST(UnreachableFileTest, RecordLayout) {
  UnreachableFileImage image(kUnreachableFileSize, 0);
  UnreachableGrixTable table;
  table.entries.push_back({{IpAddr(0x0a000001), IpAddr(0x0a000002)}, 7222});
  const uint8_t v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  table.entries.push_back({{IpAddr::FromIpv6Bytes(v6, 16)}, 7223});
  table.numAdditionalIpPorts = 1;
  ASSERT_TRUE(PutUnreachableRecord(&image, "my.cluster", table));
  EXPECT_EQ(IntAt(image, 0), 1) << "records in use";
  EXPECT_STREQ(reinterpret_cast<const char *>(image.data() + kRecord0), "my.cluster");
  const size_t addresses = kRecord0 + 264;
  EXPECT_EQ(IntAt(image, addresses), 0x0a000001) << "first octet in the top byte";
  EXPECT_EQ(IntAt(image, addresses + 16), 2);
  EXPECT_EQ(IntAt(image, addresses + 24), 0x0a000002);
  EXPECT_EQ(memcmp(image.data() + addresses + 48, v6, 16), 0);
  // The tag for IPv6 is 23 in the file, whereas AF_INET6 is 10 on Linux, so the system constant
  // cannot be stored as it is.
  EXPECT_EQ(IntAt(image, addresses + 48 + 16), 23);
  EXPECT_EQ(IntAt(image, kRecord0 + 3064), 2) << "addresses of entry 0";
  EXPECT_EQ(IntAt(image, kRecord0 + 3068), 1);
  EXPECT_EQ(IntAt(image, kRecord0 + 3264), 7222);
  EXPECT_EQ(IntAt(image, kRecord0 + 3268), 7223);
  EXPECT_EQ(IntAt(image, kRecord0 + 3464), 2) << "entries";
  EXPECT_EQ(IntAt(image, kRecord0 + 3468), 1) << "additional ports";

  UnreachableGrixTable back;
  ASSERT_TRUE(FindUnreachableRecord(image, "my.cluster", &back));
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[0].addresses, table.entries[0].addresses);
  EXPECT_EQ(back.entries[1].addresses, table.entries[1].addresses);
  EXPECT_EQ(back.entries[1].port, 7223);
  EXPECT_EQ(back.numAdditionalIpPorts, 1);
  // Names must match in full; a lookup for a mere prefix of a stored name fails.
  EXPECT_FALSE(FindUnreachableRecord(image, "my.cluste", &back));
  EXPECT_FALSE(PutUnreachableRecord(&image, std::string(257, 'c'), table));
}

// c0 to c7 fill the eight records, then c8 overwrites record 0 and c9 record 1. The replace index
// at offset 4 therefore ends at 2, while the in-use count stays at 8.
TEST(UnreachableFileTest, NinthClusterReplacesRecordsInTurn) {
  UnreachableFileImage image(kUnreachableFileSize, 0);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(PutUnreachableRecord(&image, "c" + std::to_string(i), OneServer(0x0a000001, 1)));
  }
  EXPECT_EQ(IntAt(image, 0), 8);
  EXPECT_EQ(IntAt(image, 4), 2) << "records 0 and 1 were replaced";
  EXPECT_STREQ(reinterpret_cast<const char *>(image.data() + kRecord0), "c8");
  EXPECT_STREQ(reinterpret_cast<const char *>(image.data() + kRecord0 + kRecordSize), "c9");
  UnreachableGrixTable table;
  EXPECT_FALSE(FindUnreachableRecord(image, "c0", &table));
  EXPECT_TRUE(FindUnreachableRecord(image, "c7", &table));
}

// Counts from a damaged or hostile file never reach past the file.
TEST(UnreachableFileTest, CountsReadAreBounded) {
  // Each row damages one field of an otherwise valid image. A bad value makes the lookup fail,
  // with one exception: an in-use count of 1000 is cut to 8, and record 0 is still read.
  struct Case {
    const char *name;
    size_t offset;
    int32_t value;
    bool found;
  } cases[] = {
      {"records in use beyond 8 read as 8", 0, 1000, true},
      {"negative records in use", 0, -1, false},
      {"51 entries", kRecord0 + 3464, 51, false},
      {"negative entries", kRecord0 + 3464, -5, false},
      {"addresses beyond the pool", kRecord0 + 3064, 101, false},
      {"negative address count", kRecord0 + 3064, -1, false},
      {"unknown family", kRecord0 + 264 + 16, 7, false},
      {"port beyond 16 bits", kRecord0 + 3264, 70000, false},
      {"additional ports beyond the table", kRecord0 + 3468, 1 << 30, false},
  };
  for (const Case &c : cases) {
    UnreachableFileImage image(kUnreachableFileSize, 0);
    ASSERT_TRUE(PutUnreachableRecord(&image, "my.cluster", OneServer(0x0a000001, 7222)));
    SetInt(&image, c.offset, c.value);
    UnreachableGrixTable table;
    EXPECT_EQ(FindUnreachableRecord(image, "my.cluster", &table), c.found) << c.name;
  }
  // A replace index outside 0..7 restarts at record 0.
  UnreachableFileImage image(kUnreachableFileSize, 0);
  // All eight records are filled first, so that the ninth name has to replace one.
  for (int i = 0; i < 8; ++i)
    PutUnreachableRecord(&image, "c" + std::to_string(i), OneServer(1, 1));
  // Used unchecked, index 99 would put the record at 8 + 99 * 3472 = 343736, while the eight
  // records end at 27784.
  SetInt(&image, 4, 99);
  ASSERT_TRUE(PutUnreachableRecord(&image, "new", OneServer(1, 1)));
  EXPECT_STREQ(reinterpret_cast<const char *>(image.data() + kRecord0), "new");
}

// Tables are compared by their addresses and the additional-port count, regardless of entry order
// or an entry's port. otherPort, morePorts and otherAddress are copies of two with one field
// changed, so each result can be pinned to that field.
TEST(UnreachableFileTest, TablesDifferOnlyInWhatMatters) {
  UnreachableGrixTable two;
  two.entries.push_back({{IpAddr(1)}, 10});
  two.entries.push_back({{IpAddr(2)}, 11});
  UnreachableGrixTable reordered;
  reordered.entries.push_back({{IpAddr(2)}, 11});
  reordered.entries.push_back({{IpAddr(1)}, 10});
  UnreachableGrixTable otherPort(two);
  otherPort.entries[0].port = 99;
  UnreachableGrixTable morePorts(two);
  morePorts.numAdditionalIpPorts = 1;
  UnreachableGrixTable otherAddress(two);
  otherAddress.entries[1].addresses[0] = IpAddr(3);
  EXPECT_FALSE(UnreachableTablesDiffer(two, reordered));
  EXPECT_FALSE(UnreachableTablesDiffer(two, otherPort));
  EXPECT_TRUE(UnreachableTablesDiffer(two, morePorts));
  EXPECT_TRUE(UnreachableTablesDiffer(two, otherAddress));
  EXPECT_TRUE(UnreachableTablesDiffer(UnreachableGrixTable(), two));
  EXPECT_FALSE(UnreachableTablesDiffer(UnreachableGrixTable(), UnreachableGrixTable()));
}

class UnreachableFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique suffix over the XXXXXX in place, so the pattern must be a writable
    // array, not a pointer to a literal.
    char pattern[] = "/tmp/unreachable-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
  }
  // rm -rf deletes a symbolic link itself without entering its target, which matters because one
  // test leaves a link to base_ inside base_.
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + base_).c_str()), 0); }
  std::string base_;
};

TEST_F(UnreachableFolderTest, PrivateFolderAndSafeReplacement) {
  const std::string folder = UnreachableGrixFolder(base_);
  ASSERT_FALSE(folder.empty());
  struct stat st;
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string path = UnreachableGrixFilePath(folder);
  EXPECT_EQ(path, folder + "/unreachableGrixs." + std::to_string(geteuid()));

  UnreachableFileImage image;
  EXPECT_FALSE(ReadUnreachableFile(path, &image)) << "no file yet";
  image.assign(kUnreachableFileSize, 0);
  ASSERT_TRUE(PutUnreachableRecord(&image, "my.cluster", OneServer(0x0a000001, 7222)));
  ASSERT_EQ(WriteUnreachableFile(path, image), 0);
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<size_t>(st.st_size), kUnreachableFileSize);
  UnreachableFileImage back;
  ASSERT_TRUE(ReadUnreachableFile(path, &back));
  EXPECT_EQ(back, image);
  EXPECT_EQ(system(("test $(ls " + folder + " | wc -l) -eq 1").c_str()), 0)
      << "no temporary file is left behind";

  // An empty file holds no records; a short one counts as missing.
  { std::ofstream(path, std::ios::trunc); }
  ASSERT_TRUE(ReadUnreachableFile(path, &back));
  UnreachableGrixTable table;
  EXPECT_FALSE(FindUnreachableRecord(back, "my.cluster", &table));
  { std::ofstream(path, std::ios::trunc) << std::string(100, 'x'); }
  EXPECT_FALSE(ReadUnreachableFile(path, &back));

  // A link planted at the file's name is not followed.
  const std::string elsewhere = base_ + "/elsewhere";
  // The link's target holds a complete, valid image, so the read below can fail only because of
  // the link.
  ASSERT_EQ(WriteUnreachableFile(elsewhere, image), 0);
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
  EXPECT_FALSE(ReadUnreachableFile(path, &back));
}

TEST_F(UnreachableFolderTest, FolderOpenToOthersOrNotAFolderIsRefused) {
  const std::string folder = base_ + "/tesk-client." + std::to_string(geteuid());
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // mkdir's mode is reduced by the umask, so the open permissions need a separate chmod.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  EXPECT_EQ(UnreachableGrixFolder(base_), "");
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  // The target is a real directory that mkdtemp made with mode 0700 for this user, so a check that
  // followed the link would accept it.
  ASSERT_EQ(symlink(base_.c_str(), folder.c_str()), 0);
  EXPECT_EQ(UnreachableGrixFolder(base_), "") << "a link in place of the folder";
}

// Location server node1 is reported unreachable: the first client writes
// the file, the next one puts node1 last and, with node1 down, its first
// request goes to node2 without a pause.
TEST(UnreachableGrixSimTest, UnreachableServerIsRememberedAndTriedLast) {
  CacheCluster sim;
  sim.cluster->grix().SetGrixReachable(0, false);
  sim.cluster->grix().SetMasterGrix(1);
  // The path is put together by hand, because calling UnreachableGrixFolder would create the
  // folder that the first client is expected to make.
  const std::string folder =
      sim.cluster->folder().home() + "/tesk-client." + std::to_string(geteuid());
  const std::string path = UnreachableGrixFilePath(folder);
  int result = -1;
  auto first = sim.OpenCache(&result);
  ASSERT_EQ(result, 0);
  UnreachableFileImage image;
  ASSERT_TRUE(ReadUnreachableFile(path, &image));
  UnreachableGrixTable table;
  ASSERT_TRUE(FindUnreachableRecord(image, "cache.test", &table));
  ASSERT_EQ(table.entries.size(), 1u);
  EXPECT_EQ(table.entries[0].port, sim.cluster->node(0).port());
  EXPECT_EQ(table.entries[0].addresses, std::vector<IpAddr>{IpAddr(0x7f000001)});

  // The clusters file lists node1 first: a new client still asks node2.
  for (int i = 0; i < 2; ++i) {
    sim.board().Reset();
    // The second round reads whatever the loop's first client left on disk, so it shows that a
    // start keeps the record.
    CidCache next("cache.test", &sim.owner);
    uint32_t root = 0;
    ASSERT_EQ(next.Init("root.vol", sim.Options(), &root), 0);
    const auto asked = sim.board().Requests(kGrix, 5);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].node, "node2") << i;
  }
  // With node1 down the start-up lookup goes through at once.
  sim.cluster->node(0).Stop();
  sim.board().Reset();
  CidCache next("cache.test", &sim.owner);
  uint32_t root = 0;
  ASSERT_EQ(next.Init("root.vol", sim.Options(), &root), 0);
  EXPECT_EQ(root, kRootCid);
  EXPECT_EQ(sim.board().Requests(kGrix, 5).size(), 1u);
}

// The cluster's record tells how many further ports follow each location
// server's port: each gets a binding of its own, bounded by the table.
TEST(UnreachableGrixSimTest, AdditionalPortsGetBindings) {
  struct Case {
    int32_t additional;
    int bindings;
  } cases[] = {{0, 2}, {1, 4}, {-3, 2}, {1000, 2}, {30, kGrixTabSz}};
  for (const Case &c : cases) {
    CacheCluster sim;
    const std::string folder =
        sim.cluster->folder().home() + "/tesk-client." + std::to_string(geteuid());
    // Called for its side effect: no client has run in this cluster yet, so the folder must be
    // created before the file can be written.
    ASSERT_FALSE(UnreachableGrixFolder(sim.cluster->folder().home()).empty());
    UnreachableFileImage image(kUnreachableFileSize, 0);
    UnreachableGrixTable table;
    table.numAdditionalIpPorts = c.additional;
    // The record is looked up by cluster name, so this has to be the name the cache is opened
    // with.
    ASSERT_TRUE(PutUnreachableRecord(&image, "cache.test", table));
    ASSERT_EQ(WriteUnreachableFile(UnreachableGrixFilePath(folder), image), 0);
    // A start on a given root server: the table is the clusters file's
    // hosts, not yet replaced by a location server's list.
    CidCache cache("cache.test", &sim.owner);
    fs::Server server;
    server.set_serverid(1001);
    fs::IPAddress *address = server.add_ips();
    address->set_host(0x7f000001);
    address->set_port(sim.cluster->node(0).port());
    uint32_t root = 0;
    ASSERT_EQ(cache.InitWithServer(kRootCid, server, sim.Options(), &root), 0);
    EXPECT_EQ(cache.NumGrixBindings(), c.bindings) << c.additional;
  }
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
