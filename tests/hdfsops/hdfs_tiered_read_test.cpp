// Files whose data was offloaded to a storage tier, read through the C API:
// the file server refuses their reads with "Tiered file", and the client
// reads the clusters through access tokens from backend files, objects and
// whole VCDs of the volume's tiering gateway, byte for byte as written,
// whatever the codec, encryption, fragment layout, holes or end of file.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <fcntl.h>

#include <random>
#include <string>

#include "braskgateway.pb.h"
#include "fileserver.pb.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs_fixture.h"
#include "fs/inode/inode.h"
#include "support/backoff_clock.h"
#include "testcluster/tier_model.h"
#include "tier/readahead/tiered_read_ahead.h"
#include "tier/road/tiered_road.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::SimFid;
using testcluster::SimInode;
using testcluster::SimOffloadOptions;
using testing::BackoffClock;

constexpr uint16_t kGetattrProc = 1;
constexpr uint16_t kFileReadProc = 22;
constexpr uint16_t kFileReadMCProc = 122;
constexpr uint16_t kClusterScanProc = 129;
constexpr uint16_t kAdviseProc = 126;
constexpr int32_t kGatewayProgram = 38;
constexpr int32_t kGrixProgram = 2345;
constexpr uint16_t kVolumeTierGatewayProc = 260;
constexpr uint16_t kVcdLocations = 2;
constexpr uint16_t kGatewayRead = 4;
// The chunks of tiered files lie in a container of their own volume (the
// gateway asked is that volume's, node 3): 5 a cache tier, 8 and 9
// erasure-coded (9 with 4 MiB stripes), 6 without a gateway.
constexpr int32_t kChunkVolume = 5;
constexpr int32_t kEcVolume = 8;
constexpr int32_t kStripedVolume = 9;
constexpr int32_t kNoGatewayVolume = 6;
constexpr size_t kFileSize = kChunkSize + kChunkSize / 2 + 1234;  // two chunks, EOF mid-cluster

std::string Bytes(size_t size, uint32_t seed) {
  // Text-like bytes, so that the codecs gain.
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    out[i] = (i / 61) % 3 == 0 ? static_cast<char>(random()) : static_cast<char>('a' + i % 23);
  }
  return out;
}

// Tiered read-ahead off for the life of the object, and no piece of an
// earlier test's files still on its way: none takes a scripted answer or
// refreshes an attribute meanwhile (the client is shared between tests).
struct ReadAheadOff {
  explicit ReadAheadOff(hdfsFS fs) {
    SetTieredReadAheadEnabled(false);
    WaitForTieredReadAheadsOf(&fs->parts->Data());
  }
  ~ReadAheadOff() { SetTieredReadAheadEnabled(true); }
};

class HdfsTieredReadTest : public HdfsTest {
 protected:
  static constexpr uint32_t kTierCid = 2070;
  static constexpr uint32_t kBackendCid = 2071;
  static constexpr uint32_t kOfflineCid = 2072;
  static constexpr uint32_t kNoGatewayCid = 2073;
  static constexpr uint32_t kEcCid = 2074;
  static constexpr uint32_t kStripedCid = 2075;

  static void SetUpTestSuite() {
    testcluster::Cluster &cluster = SimCluster();
    testcluster::SimFileServer server;
    server.id = 1002;
    server.address = cluster.node(1).config().address;
    server.port = cluster.node(1).port();
    server.hostname = "fs2.sim";
    server.topology = "/rack1/node2";
    cluster.grix().AddFileServer(server);
    // A server nothing listens for: its containers are unreachable.
    testcluster::SimFileServer down = server;
    down.id = 1009;
    down.address = "127.0.0.9";
    down.hostname = "down.sim";
    cluster.grix().AddFileServer(down);
    cluster.grix().AddContainer({kTierCid, kChunkVolume, 1002, {1002}, false, 0, 0});
    cluster.grix().AddContainer({kBackendCid, kChunkVolume, 1002, {1002}, false, 0, 0});
    cluster.grix().AddContainer({kOfflineCid, kChunkVolume, 1009, {1009}, false, 0, 0});
    cluster.grix().AddContainer({kNoGatewayCid, kNoGatewayVolume, 1002, {1002}, false, 0, 0});
    cluster.grix().AddContainer({kEcCid, kEcVolume, 1002, {1002}, false, 0, 0});
    cluster.grix().AddContainer({kStripedCid, kStripedVolume, 1002, {1002}, false, 0, 0});
    SetGateway(kChunkVolume, false, 0);
    SetGateway(kEcVolume, true, 0);
    SetGateway(kStripedVolume, true, 4);
    cluster.grix().SetVolumeTier(kNoGatewayVolume, testcluster::SimVolumeTier());
  }
  void SetUp() override {
    HdfsTest::SetUp();
    SimCluster().file_store().tier().SetTokenLifetimeMs(3600 * 1000);
  }
  static void SetGateway(int32_t volume, bool ec, uint64_t stripeMb) {
    testcluster::SimVolumeTier tier;
    tier.gwid = 93;
    tier.gw_address = SimCluster().node(2).config().address;
    tier.gw_port = SimCluster().node(2).port();
    tier.ec = ec;
    tier.ec_stripe_mb = stripeMb;
    SimCluster().grix().SetVolumeTier(volume, tier);
  }
  testcluster::TierModel &tier() { return SimCluster().file_store().tier(); }

  // A file written through the C API, its two chunks in the tier's
  // container, then offloaded with `options` (`holes`: file offsets of
  // clusters punched out before).
  SimFid Offloaded(const std::string &path, const std::string &data, SimOffloadOptions options,
                   const std::vector<uint64_t> &holes = {}, uint32_t chunkCid = kTierCid) {
    hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
    EXPECT_NE(file, nullptr) << errno;
    SimInode inode;
    SimFid fid;
    EXPECT_TRUE(Model(path, &inode, &fid));
    static uint32_t cinum = 8192;
    testcluster::FileStore &store = SimCluster().file_store();
    for (uint64_t chunk = 0; chunk < 2 || chunk * kChunkSize < data.size(); ++chunk) {
      EXPECT_EQ(store.Import(fid, chunk, SimFid{chunkCid, ++cinum, 1}), 0);
    }
    EXPECT_EQ(hdfsWrite(fs_, file, data.data(), static_cast<tSize>(data.size())),
              static_cast<tSize>(data.size()));
    EXPECT_EQ(hdfsCloseFile(fs_, file), 0) << errno;
    for (uint64_t at : holes) store.Punch(fid, at, 65536);
    if (options.backendCid == 0) options.backendCid = kBackendCid;
    EXPECT_EQ(tier().Offload(&names(), fid, options), 0);
    // The file server names the volume of the chunks' container.
    testcluster::SimContainer container;
    EXPECT_TRUE(SimCluster().grix().FindContainer(chunkCid, &container));
    store.SetTiered(fid, static_cast<uint64_t>(container.volid));
    board().Reset();
    return fid;
  }
  // The same, then opened for reading (null: see errno).
  hdfsFile OffloadedOpen(const std::string &path, const std::string &data,
                         const SimOffloadOptions &options,
                         const std::vector<uint64_t> &holes = {}, uint32_t chunkCid = kTierCid) {
    Offloaded(path, data, options, holes, chunkCid);
    return hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
  }
  static std::string WithHoles(std::string data, const std::vector<uint64_t> &holes) {
    for (uint64_t at : holes) {
      if (at < data.size())
        data.replace(at, std::min<size_t>(65536, data.size() - at),
                     std::min<size_t>(65536, data.size() - at), '\0');
    }
    return data;
  }
  size_t FileServerReads() { return Calls(kFileReadProc) + Calls(kFileReadMCProc); }
  // Gateway data reads by kind: objects (by gateway token) and VCDs;
  // read-ahead requests (no data asked back) are not counted.
  void GatewayReads(size_t *objects, size_t *vcds) {
    *objects = *vcds = 0;
    for (const auto &record : board().Requests(kGatewayProgram, kGatewayRead)) {
      fs::braskgateway::VcdDataReadRequest request;
      ASSERT_TRUE(request.ParseFromString(record.message));
      if (request.readahead()) continue;
      if (request.has_objtoken()) ++*objects;
      if (request.vcdids_size() > 0) ++*vcds;
    }
  }
  // Reads the whole file sequentially (pieces of `piece`), then at random
  // positions, comparing with `expected`.
  void ReadBack(const std::string &path, const std::string &expected, size_t piece = 100000) {
    hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
    ASSERT_NE(file, nullptr) << errno;
    std::string sequential(expected.size(), '\xEE');
    size_t got = 0;
    while (got < expected.size()) {
      const tSize n = hdfsRead(fs_, file, &sequential[got], static_cast<tSize>(piece));
      ASSERT_GT(n, 0) << "at " << got << ": " << errno;
      got += static_cast<size_t>(n);
    }
    EXPECT_TRUE(sequential == expected);
    std::mt19937 random(7);
    for (int i = 0; i < 20; ++i) {
      const size_t offset = random() % expected.size();
      const size_t length = 1 + random() % 70000;
      std::string out(length, '\xEE');
      const tSize n = hdfsPread(fs_, file, static_cast<tOffset>(offset), &out[0],
                                static_cast<tSize>(length));
      const size_t want = std::min(length, expected.size() - offset);
      ASSERT_EQ(n, static_cast<tSize>(want)) << "at " << offset << ": " << errno;
      EXPECT_TRUE(out.compare(0, want, expected, offset, want) == 0) << "at " << offset;
    }
    EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
  }
};

TEST_F(HdfsTieredReadTest, EveryLayoutReadsBackAsWritten) {
  struct Case {
    const char *name;
    uint32_t codec;
    bool encrypted;
    bool twoFragments;
    std::vector<uint64_t> keepLocal;
    std::vector<uint64_t> holes;
  };
  const Case cases[] = {
      {"plain blocks, one backend file", 0, false, false, {}, {}},
      {"LZF", 1, false, false, {}, {}},
      {"LZ4, holes", 2, false, false, {}, {65536 * 3, kChunkSize + 65536}},
      {"zlib, clusters kept on the file servers", 3, false, false, {0, 65536 * 5}, {}},
      {"encrypted by the gateway", 0, true, false, {}, {}},
      {"LZ4 encrypted over two backend files, a hole", 2, true, true, {65536}, {65536 * 9}},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/layout" + std::to_string(++n);
    const std::string data = Bytes(kFileSize, static_cast<uint32_t>(n));
    SimOffloadOptions options;
    options.codec = c.codec;
    options.wireSecure = c.encrypted;
    options.twoFragments = c.twoFragments;
    options.keepLocal.insert(c.keepLocal.begin(), c.keepLocal.end());
    Offloaded(path, data, options, c.holes);
    ReadBack(path, WithHoles(data, c.holes));
    // Tokens came from the file server's scans and the gateway's
    // locations; the data from the backend files, never from objects of a
    // cache tier nor from whole VCDs (a backend read crossing the first
    // 64 KiB of its file goes on where the first request ended).
    EXPECT_GT(Calls(kClusterScanProc), 0u);
    EXPECT_GT(board().Count(kGatewayProgram, kVcdLocations), 0u);
    size_t objects = 0, vcds = 0;
    GatewayReads(&objects, &vcds);
    EXPECT_EQ(objects, 0u);
    EXPECT_EQ(vcds, 0u);
  }
}

TEST_F(HdfsTieredReadTest, ReadsStraddlingBlocksAndChunks) {
  const std::string path = dir_ + "/straddle";
  const std::string data = Bytes(kFileSize, 11);
  SimOffloadOptions options;
  options.codec = 2;
  hdfsFile file = OffloadedOpen(path, data, options);
  ASSERT_NE(file, nullptr) << errno;
  struct Case {
    const char *name;
    uint64_t offset;
    size_t length;
  };
  const Case cases[] = {
      {"100 bytes across a block boundary", 8150, 100},
      {"inside one block", 8200, 50},
      {"across the end of the first 64 KiB", 65530, 20},
      {"64 KiB starting mid-cluster", kChunkSize + 65000, 65536},
      {"across the chunk boundary", kChunkSize - 70000, 150000},
      {"past the end", kFileSize - 10, 100},
      {"at the end", kFileSize, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out(c.length, '\xEE');
    const tSize n =
        hdfsPread(fs_, file, static_cast<tOffset>(c.offset), &out[0], static_cast<tSize>(c.length));
    const size_t want = c.offset >= kFileSize ? 0 : std::min(c.length, kFileSize - c.offset);
    ASSERT_EQ(n, static_cast<tSize>(want)) << errno;
    EXPECT_TRUE(out.compare(0, want, data, c.offset, want) == 0);
  }
  // The road's one-entry forms: a request shorter than a block given as
  // one entry across a block boundary, or inside one block.
  TieredRoad road(&fs_->parts->Data());
  for (const Case &c : {cases[0], cases[1], Case{"in the next chunk", kChunkSize + 8150, 100}}) {
    SCOPED_TRACE(std::string("one entry: ") + c.name);
    std::string out(c.length + 64, '\xEE');
    iovec one{&out[0], c.length};
    bool eof = false;
    EXPECT_EQ(road.TieredReadRPC(file->impl->inode(), c.offset, static_cast<uint32_t>(c.length),
                                 1, &one, &eof, nullptr),
              static_cast<int64_t>(c.length));
    EXPECT_EQ(one.iov_len, c.length);
    EXPECT_TRUE(out.compare(0, c.length, data, c.offset, c.length) == 0);
    EXPECT_EQ(out.substr(c.length), std::string(64, '\xEE'));
  }
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

TEST_F(HdfsTieredReadTest, AFlippedBackendByteIsAnErrorNotData) {
  for (bool ec : {false, true}) {
    SCOPED_TRACE(ec ? "erasure-coded tier" : "cache tier");
    const std::string path = dir_ + (ec ? "/flipped.ec" : "/flipped");
    const std::string data = Bytes(kFileSize, 12);
    SimOffloadOptions options;
    options.codec = 1;
    const SimFid fid = Offloaded(path, data, options, {}, ec ? kEcCid : kTierCid);
    ASSERT_TRUE(tier().CorruptBackend(fid, 3 * 65536));
    hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
    ASSERT_NE(file, nullptr) << errno;
    std::string out(65536, '\xEE');
    errno = 0;
    EXPECT_EQ(hdfsPread(fs_, file, 3 * 65536, &out[0], 65536), -1);
    EXPECT_EQ(errno, EIO);
    // Every read state was tried, the gateway's too.
    size_t objects = 0, vcds = 0;
    GatewayReads(&objects, &vcds);
    EXPECT_GT(vcds, 0u);
    EXPECT_EQ(objects > 0, ec);
    // The clusters around it still read.
    ASSERT_EQ(hdfsPread(fs_, file, 0, &out[0], 65536), 65536);
    EXPECT_TRUE(out.compare(0, 65536, data, 0, 65536) == 0);
    EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
  }
}

// Tokens the client holds that the gateway refuses from now on, or that
// expired: the read fetches new ones and goes on.
TEST_F(HdfsTieredReadTest, TokensNoLongerValidAreFetchedAgain) {
  BackoffClock clock;
  ScopedClockOverride use(clock);
  tier().SetTokenLifetimeMs(20000);
  const struct {
    const char *name;
    std::function<void()> spoil;
  } cases[] = {
      {"revoked", [&] { tier().RevokeTokens(); }},
      {"expired", [&] { clock.Advance(21LL * 1000000000); }},
  };
  uint32_t seed = 13;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.name;
    const std::string data = Bytes(kFileSize, seed++);
    hdfsFile file = OffloadedOpen(path, data, SimOffloadOptions());
    ASSERT_NE(file, nullptr) << errno;
    std::string out(200000, '\xEE');
    ASSERT_EQ(hdfsPread(fs_, file, 0, &out[0], 200000), 200000);
    const size_t scans = Calls(kClusterScanProc);
    c.spoil();
    std::string again(200000, '\xEE');
    ASSERT_EQ(hdfsPread(fs_, file, 0, &again[0], 200000), 200000) << errno;
    EXPECT_TRUE(again.compare(0, 200000, data, 0, 200000) == 0);
    EXPECT_GT(Calls(kClusterScanProc), scans);
    EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
  }
}

TEST_F(HdfsTieredReadTest, OfflineBackendContainersAreSkippedForTheGateway) {
  BackoffClock clock;
  ScopedClockOverride use(clock);
  BackoffClock::RecordSleeps();
  for (bool ec : {false, true}) {
    SCOPED_TRACE(ec ? "erasure-coded: objects through the gateway" : "cache tier: VCDs");
    const std::string path = dir_ + (ec ? "/offline.ec" : "/offline");
    const std::string data = Bytes(kFileSize, 15);
    SimOffloadOptions options;
    options.backendCid = kOfflineCid;
    options.codec = 3;
    hdfsFile file = OffloadedOpen(path, data, options, {}, ec ? kEcCid : kTierCid);
    ASSERT_NE(file, nullptr) << errno;
    std::string out(kFileSize, '\xEE');
    ASSERT_EQ(hdfsPread(fs_, file, 0, &out[0], static_cast<tSize>(kFileSize)),
              static_cast<tSize>(kFileSize))
        << errno;
    EXPECT_TRUE(out == data);
    size_t objects = 0, vcds = 0;
    GatewayReads(&objects, &vcds);
    EXPECT_EQ(objects > 0, ec);
    EXPECT_EQ(vcds > 0, !ec);
    // The client reports the container offline for this file only.
    Inode *inode = file->impl->inode();
    EXPECT_TRUE(fs_->client->IsContainerOffline(inode, kOfflineCid));
    EXPECT_FALSE(fs_->client->IsContainerOffline(inode, kOfflineCid + 1));
    EXPECT_FALSE(fs_->client->IsContainerOffline(nullptr, kOfflineCid));
    EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
  }
  BackoffClock::RecordSleeps(false);
}

// Backend files are stripelet files: their inodes stay cached after each
// fragment read, so their attributes are asked of the file server once and
// again only when older than three seconds, not before every read.
TEST_F(HdfsTieredReadTest, BackendAttributesAreAskedAgainOnlyWhenStale) {
  BackoffClock clock;
  ScopedClockOverride use(clock);
  // No read-ahead: a reply of one still in flight would refresh the cached
  // attributes after the clock moved on.
  ReadAheadOff off(fs_);
  const std::string path = dir_ + "/fresh";
  const std::string data = Bytes(kFileSize, 21);
  hdfsFile file = OffloadedOpen(path, data, SimOffloadOptions{});
  ASSERT_NE(file, nullptr) << errno;
  std::string out;
  const auto readAll = [&] {
    out.assign(kFileSize, '\xEE');
    const size_t reads = FileServerReads();
    ASSERT_EQ(hdfsPread(fs_, file, 0, &out[0], static_cast<tSize>(kFileSize)),
              static_cast<tSize>(kFileSize))
        << errno;
    EXPECT_TRUE(out == data);
    EXPECT_GT(FileServerReads(), reads + 1);  // several fragment reads
  };
  readAll();
  const size_t asked = Calls(kGetattrProc);
  EXPECT_GT(asked, 0u);
  readAll();
  EXPECT_EQ(Calls(kGetattrProc), asked);
  clock.Advance(4LL * 1000000000LL);
  readAll();
  EXPECT_GT(Calls(kGetattrProc), asked);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

TEST_F(HdfsTieredReadTest, ErasureCodedBackendsShorterThanTheStripeGoThroughTheGateway) {
  // 4 MiB stripes; the backend files hold less.
  const std::string path = dir_ + "/short.ec";
  const std::string data = Bytes(kFileSize, 16);
  Offloaded(path, data, SimOffloadOptions(), {}, kStripedCid);
  ReadBack(path, data);
  size_t objects = 0, vcds = 0;
  GatewayReads(&objects, &vcds);
  EXPECT_GT(objects, 0u);
  // Padded to the stripe depth, the backend files are read directly.
  const std::string padded = dir_ + "/padded.ec";
  SimOffloadOptions options;
  options.minBackendBytes = 4u << 20;
  Offloaded(padded, data, options, {}, kStripedCid);
  ReadBack(padded, data);
  GatewayReads(&objects, &vcds);
  EXPECT_EQ(objects, 0u);
}

TEST_F(HdfsTieredReadTest, ABackendShorterThanItsFragmentsIsOutOfDate) {
  const std::string path = dir_ + "/truncated";
  const std::string data = Bytes(kFileSize, 17);
  const SimFid fid = Offloaded(path, data, SimOffloadOptions());
  for (const SimFid &backend : tier().BackendsOf(fid)) {
    SimCluster().file_store().Truncate(backend, 65536);
  }
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  board().Reset();
  std::string out(65536, '\xEE');
  errno = 0;
  EXPECT_EQ(hdfsPread(fs_, file, 5 * 65536, &out[0], 65536), -1);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

// A read that finds its size out of date leaves the file's attributes
// stale, also when they cannot be fetched again: nothing keeps trusting the
// old size.
TEST_F(HdfsTieredReadTest, OutOfDateReadsLeaveTheAttributesStaleWhenTheRefreshFails) {
  ReadAheadOff off(fs_);
  const std::string path = dir_ + "/stale";
  const SimFid fid = Offloaded(path, Bytes(kFileSize, 19), SimOffloadOptions());
  for (const SimFid &backend : tier().BackendsOf(fid)) {
    SimCluster().file_store().Truncate(backend, 65536);
  }
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  // From here the clock stands still: attributes cached stay fresh, and
  // nothing of these reads waits.
  ManualClock frozen;
  ScopedClockOverride use(frozen);
  std::string out(65536, '\xEE');
  // Out of date each time, the attributes fetched again each time: the
  // backend files' attributes are known from here on.
  errno = 0;
  EXPECT_EQ(hdfsPread(fs_, file, 5 * 65536, &out[0], 65536), -1);
  EXPECT_EQ(errno, EFAULT);
  Inode *inode = file->impl->inode();
  EXPECT_TRUE(inode->AttrsFresh());
  board().Script(28, kGetattrProc, {testcluster::Outcome::Status(13)});
  errno = 0;
  EXPECT_EQ(hdfsPread(fs_, file, 5 * 65536, &out[0], 65536), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(inode->AttrsFresh());
  // The refused request was the file's own.
  const auto asked = board().Requests(28, kGetattrProc);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().fault, testcluster::Fault::kStatus);
  fs::GetattrRequest request;
  ASSERT_TRUE(request.ParseFromString(asked.back().message));
  EXPECT_EQ(request.node().cinum(), fid.cinum);
  EXPECT_EQ(out, std::string(65536, '\xEE'));
  board().Reset();
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

// A gateway that answers "try again" to token requests is asked again
// after growing pauses, five sends at a time, until it answers.
TEST_F(HdfsTieredReadTest, GatewaysAskedToTryAgainAreAskedAfterPauses) {
  BackoffClock clock;
  ScopedClockOverride use(clock);
  BackoffClock::RecordSleeps();
  // Only the reader's own requests: no read-ahead worker takes the
  // scripted answers.
  ReadAheadOff off(fs_);
  const std::string path = dir_ + "/tryagain";
  const std::string data = Bytes(kFileSize, 18);
  hdfsFile file = OffloadedOpen(path, data, SimOffloadOptions());
  ASSERT_NE(file, nullptr) << errno;
  const size_t before = board().Count(kGatewayProgram, kVcdLocations);
  board().Script(kGatewayProgram, kVcdLocations,
                 std::vector<testcluster::Outcome>(7, testcluster::Outcome::Status(11)));
  clock.ClearSleeps();
  std::string out(65536, '\xEE');
  EXPECT_EQ(hdfsPread(fs_, file, 0, &out[0], 65536), 65536) << errno;
  EXPECT_TRUE(out.compare(0, 65536, data, 0, 65536) == 0);
  EXPECT_EQ(board().Count(kGatewayProgram, kVcdLocations), before + 8);
  // Five sends and their waits, then the token asked for again at once:
  // the gateway's waits start over and no pause comes between.
  EXPECT_EQ(clock.SleptMillis(),
            (std::vector<int64_t>{300, 600, 900, 1200, 1500, 300, 600}));
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
  BackoffClock::RecordSleeps(false);
}

// A reader of 128 KiB blocks from the start of an offloaded file: its first
// read queues read-ahead of the MiB it is in, which advises the backend
// file's stored bytes well beyond what was read to the file server.
TEST_F(HdfsTieredReadTest, ASequentialReaderHasTheBackendAdvisedAhead) {
  const std::string path = dir_ + "/advised";
  const std::string data = Bytes(kFileSize, 19);
  hdfsFile file = OffloadedOpen(path, data, SimOffloadOptions());
  ASSERT_NE(file, nullptr) << errno;
  std::string out(131072, '\xEE');
  ASSERT_EQ(hdfsRead(fs_, file, &out[0], 131072), 131072) << errno;
  EXPECT_TRUE(out.compare(0, 131072, data, 0, 131072) == 0);
  file->impl->inode()->WaitForTieredReadAheads();
  uint64_t advised = 0;
  for (const auto &record : board().Requests(28, kAdviseProc)) {
    fs::AdviseFileRequest request;
    ASSERT_TRUE(request.ParseFromString(record.message));
    if (request.fid().cid() != kBackendCid) continue;
    if (request.ranges_size() == 0) advised += request.length();
    for (const auto &range : request.ranges()) advised += range.length();
  }
  // The read took two clusters; the advice covers at least eight.
  EXPECT_GE(advised, 8u * 65536);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

// A sequential reader whose chunk reads are larger than the read-ahead
// detector's 128 KiB blocks (the page cache fills 256 KiB windows): the
// token read-ahead keeps running ahead of it, so that the file server is
// asked for the clusters of MiBs far beyond those read.
TEST_F(HdfsTieredReadTest, ReadAheadRunsAheadOfReadsLargerThanItsBlocks) {
  constexpr uint64_t kBigChunk = 32u << 20;
  constexpr size_t kSize = 24u << 20;
  constexpr size_t kRead = 12u << 20;
  const std::string path = dir_ + "/largereads";
  const std::string data = Bytes(kSize, 23);
  // Written into the store in one chunk of 32 MiB, then offloaded.
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  ASSERT_EQ(hdfsCloseFile(fs_, file), 0);
  SimInode inode;
  SimFid fid;
  ASSERT_TRUE(Model(path, &inode, &fid));
  testcluster::FileStore &store = SimCluster().file_store();
  store.SetChunkSize(fid, kBigChunk);
  ASSERT_EQ(store.Import(fid, 0, SimFid{kTierCid, 7777, 1}), 0);
  store.Write(fid, 0, data);
  const uint64_t size = kSize;
  ASSERT_TRUE(names().Update(fid, nullptr, nullptr, nullptr, &size));
  SimOffloadOptions options;
  options.backendCid = kBackendCid;
  ASSERT_EQ(tier().Offload(&names(), fid, options), 0);
  store.SetTiered(fid, kChunkVolume);
  board().Reset();

  file = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  std::string out(kRead, '\xEE');
  for (size_t got = 0; got < kRead;) {
    const tSize n = hdfsRead(fs_, file, &out[got], 1 << 20);
    ASSERT_GT(n, 0) << "at " << got << ": " << errno;
    got += static_cast<size_t>(n);
  }
  EXPECT_TRUE(out.compare(0, kRead, data, 0, kRead) == 0);
  file->impl->inode()->WaitForTieredReadAheads();
  uint64_t farthest = 0;
  for (const auto &record : board().Requests(28, kClusterScanProc)) {
    fs::ScanFileClustersRequest request;
    ASSERT_TRUE(request.ParseFromString(record.message));
    farthest = std::max<uint64_t>(farthest, request.coff());
  }
  // The reader and the page cache's read-ahead stayed below 13 MiB.
  EXPECT_GE(farthest, 16u << 20);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

// Gateway reads of the road itself: an object offset past the request's
// 32-bit field is refused before anything is sent, and "try again"
// answers to object and whole-cluster reads are asked again at once, for
// as long as they come.
TEST_F(HdfsTieredReadTest, GatewayReadsRefuseWideOffsetsAndAskAgainAtOnce) {
  BackoffClock clock;
  ScopedClockOverride use(clock);
  BackoffClock::RecordSleeps();
  ReadAheadOff off(fs_);  // the gateway reads counted are the road's own
  TieredRoad road(&fs_->parts->Data());
  fs::FidMsg chunk;
  chunk.set_cid(kTierCid);
  chunk.set_cinum(1);
  chunk.set_uniq(1);
  std::string out(100, '\xEE');
  std::vector<iovec> into{{&out[0], out.size()}}, none;
  const size_t sent = board().Count(kGatewayProgram, kGatewayRead);
  EXPECT_EQ(road.DoTieredObjectRead(chunk, 1ull << 32, 100, into, none, "gw", 0, false), -22);
  EXPECT_EQ(road.TieredObjectRA(chunk, (1ull << 32) + 5, 100, "gw", 0), -22);
  EXPECT_EQ(board().Count(kGatewayProgram, kGatewayRead), sent);
  EXPECT_EQ(out, std::string(100, '\xEE'));

  const struct {
    const char *name;
    std::function<int64_t()> read;
  } cases[] = {
      {"object", [&] { return road.TieredObjectRead(chunk, 0, 100, into, none, "gw", 0); }},
      {"whole cluster", [&] {
         TieredTokenParam token;
         token.fragLength = 100;
         return road.TieredVcdRead(chunk, token, into, none, true);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clock.ClearSleeps();
    const size_t before = board().Count(kGatewayProgram, kGatewayRead);
    board().Script(kGatewayProgram, kGatewayRead,
                   std::vector<testcluster::Outcome>(4, testcluster::Outcome::Status(11)));
    board().Script(kGatewayProgram, kGatewayRead, {testcluster::Outcome::Status(13)});
    EXPECT_EQ(c.read(), -13);
    EXPECT_EQ(board().Count(kGatewayProgram, kGatewayRead), before + 5);
    // Asked again at once each time.
    EXPECT_EQ(clock.SleptMillis(), std::vector<int64_t>{});
  }
  BackoffClock::RecordSleeps(false);
}

// A caller that gives one entry for several blocks of compressed data:
// the stored bytes do not fit the bounce buffers the road takes for it
// (entries + 1 blocks), and the read fails rather than write past them.
TEST_F(HdfsTieredReadTest, StoredBytesBeyondTheBounceBuffersAreRefused) {
  const std::string path = dir_ + "/bounce";
  std::string data(kFileSize, '\0');
  std::mt19937 random(31);
  for (char &c : data) c = static_cast<char>('a' + random() % 4);  // compresses to about a half
  SimOffloadOptions options;
  options.codec = 3;
  hdfsFile file = OffloadedOpen(path, data, options);
  ASSERT_NE(file, nullptr) << errno;
  TieredRoad road(&fs_->parts->Data());
  std::string out(65536 + 4096, '\xEE');
  iovec one{&out[0], 65536};
  bool eof = false;
  EXPECT_EQ(road.TieredReadRPC(file->impl->inode(), 0, 65536, 1, &one, &eof, nullptr), -5);
  EXPECT_EQ(out.substr(65536), std::string(4096, '\xEE'));
  // In one entry per block, the same range reads.
  std::vector<iovec> blocks;
  for (size_t at = 0; at < 65536; at += 8192) blocks.push_back({&out[at], 8192});
  EXPECT_EQ(road.TieredReadRPC(file->impl->inode(), 0, 65536, 8, blocks.data(), &eof, nullptr),
            65536);
  EXPECT_TRUE(out.compare(0, 65536, data, 0, 65536) == 0);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

// Tokens refused by every read: the chunk read fetches them again up to
// its budget (token count + 2 passes), then tries the remaining read
// states once and fails with EIO.
TEST_F(HdfsTieredReadTest, TokensRefusedByEveryReadSpendTheBudgetThenFail) {
  // Read-ahead of the first read would fetch tokens of its own while the
  // test counts the reader's.
  ReadAheadOff off(fs_);
  const std::string path = dir_ + "/refused";
  hdfsFile file = OffloadedOpen(path, Bytes(kFileSize, 29), SimOffloadOptions());
  ASSERT_NE(file, nullptr) << errno;
  // The first 64 KiB (a chunk of their own) read: the file is known as
  // tiered, and no token of the next chunk is held yet.
  std::string first(65536, '\xEE');
  ASSERT_EQ(hdfsPread(fs_, file, 0, &first[0], 65536), 65536) << errno;
  const testcluster::Outcome refused = testcluster::Outcome::Status(13);
  board().SetStanding(28, kFileReadProc, refused);
  board().SetStanding(28, kFileReadMCProc, refused);
  board().SetStanding(kGatewayProgram, kGatewayRead, refused);
  const size_t scans = Calls(kClusterScanProc);
  std::string out(65536, '\xEE');
  errno = 0;
  EXPECT_EQ(hdfsPread(fs_, file, 2 * 65536, &out[0], 65536), -1);  // one cluster: one token
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(Calls(kClusterScanProc), scans + 3);
  EXPECT_EQ(out, std::string(65536, '\xEE'));
  board().Reset();
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

TEST_F(HdfsTieredReadTest, UnrebuildableErasureCodedBackendsAreWaitedFor) {
  BackoffClock clock;
  ScopedClockOverride use(clock);
  BackoffClock::RecordSleeps();
  ReadAheadOff off(fs_);  // only the reader's requests take the scripted answers
  const std::string path = dir_ + "/rebuild.ec";
  const std::string data = Bytes(kFileSize, 32);
  // Backends shorter than the 4 MiB stripes: every object comes through
  // the gateway.
  hdfsFile file = OffloadedOpen(path, data, SimOffloadOptions(), {}, kStripedCid);
  ASSERT_NE(file, nullptr) << errno;
  const bool hard = fs_->client->locations()->HardMount();
  constexpr size_t kUnavailable = 12;
  board().Script(kGatewayProgram, kGatewayRead,
                 std::vector<testcluster::Outcome>(kUnavailable,
                                                   testcluster::Outcome::Status(10033)));
  clock.ClearSleeps();
  std::string out(65536, '\xEE');
  ASSERT_EQ(hdfsPread(fs_, file, 65536, &out[0], 65536), 65536) << errno;
  EXPECT_TRUE(out.compare(0, 65536, data, 65536, 65536) == 0);
  size_t objects = 0, vcds = 0;
  GatewayReads(&objects, &vcds);
  std::vector<int64_t> expected;
  if (hard) {
    for (int64_t s = 1; s <= 9; ++s) expected.push_back(s * 1000);
    expected.resize(kUnavailable, 9000);
    EXPECT_EQ(objects, kUnavailable + 1);
    EXPECT_EQ(vcds, 0u);
  } else {
    expected = {1000, 1000};
    EXPECT_EQ(objects, 3u);
    EXPECT_EQ(vcds, 1u);
  }
  EXPECT_EQ(clock.SleptMillis(), expected);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
  BackoffClock::RecordSleeps(false);
}

// A read-ahead window that passes the end of its chunk goes on in the
// next chunk from its start; one that starts past the end of the file
// queues nothing.
TEST_F(HdfsTieredReadTest, ReadAheadWindowsContinueIntoTheNextChunk) {
  const std::string path = dir_ + "/spill";
  const SimFid fid = Offloaded(path, Bytes(5 * kChunkSize / 2, 33), SimOffloadOptions());
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  char byte = 0;
  ASSERT_EQ(hdfsPread(fs_, file, 0, &byte, 1), 1);  // attributes and fid map known
  testcluster::SimFileData data;
  ASSERT_TRUE(SimCluster().file_store().Get(fid, &data));
  ASSERT_GE(data.chunks.size(), 3u);
  const auto msgOf = [](const SimFid &f) {
    fs::FidMsg m;
    m.set_cid(f.cid);
    m.set_cinum(f.cinum);
    m.set_uniq(f.uniq);
    return m;
  };
  // Chunk 2 of the road holds the file's second MiB: the store's chunk 1.
  const fs::FidMsg second = msgOf(data.chunks[1]), third = msgOf(data.chunks[2]);
  const auto scansOf = [&](const fs::FidMsg &chunk) {
    size_t n = 0;
    for (const auto &record : board().Requests(28, kClusterScanProc)) {
      fs::ScanFileClustersRequest request;
      EXPECT_TRUE(request.ParseFromString(record.message));
      if (request.fid().cinum() == chunk.cinum() && request.fid().cid() == chunk.cid()) ++n;
    }
    return n;
  };
  Inode *inode = file->impl->inode();
  inode->WaitForTieredReadAheads();
  ASSERT_EQ(scansOf(second) + scansOf(third), 0u);
  DataPath *road = &fs_->parts->Data();
  // 1 MiB from the middle of chunk 2: its second half, then the first
  // half of chunk 3.
  IssueTieredReadAhead(road, inode, second, 2, 0, 0, kChunkSize / 2, kChunkSize, 0, true);
  inode->WaitForTieredReadAheads();
  EXPECT_EQ(scansOf(second), 1u);
  EXPECT_EQ(scansOf(third), 1u);
  // Past the end of the file (chunk 4 would start at 3 MiB).
  board().Reset();
  IssueTieredReadAhead(road, inode, third, 4, 0, 0, 0, kChunkSize, 0, true);
  inode->WaitForTieredReadAheads();
  EXPECT_EQ(board().Count(28, kClusterScanProc), 0u);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

TEST_F(HdfsTieredReadTest, AVolumeWithoutGatewayFailsTheRead) {
  const std::string path = dir_ + "/nogateway";
  hdfsFile file = OffloadedOpen(path, Bytes(5000, 5), SimOffloadOptions(), {}, kNoGatewayCid);
  ASSERT_NE(file, nullptr) << errno;
  char out[100];
  EXPECT_EQ(hdfsPread(fs_, file, 0, out, sizeof out), -1);
  EXPECT_NE(errno, 0);
  // The volume's record stays cached: a second read does not ask the
  // location server about its gateway again.
  const size_t lookups = board().Count(kGrixProgram, kVolumeTierGatewayProc);
  EXPECT_EQ(hdfsPread(fs_, file, 0, out, sizeof out), -1);
  EXPECT_EQ(board().Count(kGrixProgram, kVolumeTierGatewayProc), lookups);
  EXPECT_EQ(board().Count(kGatewayProgram, kGatewayRead), 0u);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
