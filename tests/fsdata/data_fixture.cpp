/*
 * Brings up a simulated cluster, creates a client against its first node and puts a data path on
 * top, so that tests drive the client and compare with the server's model. Construction runs in
 * that order because the client needs the node's address and port, and teardown runs in reverse.
 * Files bypass the client's own create path: they are entered in the namespace and the store, then
 * opened by fid with attributes that must agree with both. The free helpers produce repeatable
 * data, page vectors and scripted replies, and gather the write requests that arrived.
 */
#include "data_fixture.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

#include "cidcache/cid_cache_settings.h"
#include "fileserver.pb.h"
#include "fs/client/library_startup.h"
#include "rpc/binding/rpc_binding.h"
#include "security/security.h"

namespace tesk {
namespace testing_data {

// Uses EXPECT throughout because gtest's ASSERT macros return a value expression, which a
// constructor does not allow; a failed step is recorded and construction goes on.
DataFixture::DataFixture(const std::string &name, bool secure, uint16_t port) {
  EXPECT_EQ(JavaInit(nullptr, nullptr, 1), 0);
  testcluster::ClusterOptions options;
  options.name = name;
  options.secure = secure;
  if (port != 0) options.ports = {port};
  cluster_ = std::make_unique<testcluster::Cluster>(options);
  EXPECT_EQ(cluster_->Start(), 0);
  const testcluster::User user = testcluster::ProcessUser();
  root_ = cluster_->fs_namespace().AddContainer(kCid, user.uid, user.gids.front());
  // Comes before the client is created, so that the ticket file is already set when it starts.
  if (secure) {
    const std::string ticket = cluster_->folder().TicketFilePath(user.name);
    EXPECT_EQ(fs::Security::GetSecurityInstance()->SetTicketAndKeyFile(ticket.c_str()), 0);
  }
  in_addr parsed{};
  inet_pton(AF_INET, cluster_->node(0).config().address.c_str(), &parsed);
  RootServer server;
  server.address = IpAddr(ntohl(parsed.s_addr));
  server.port = cluster_->node(0).port();
  int error = 0;
  client_ = NewFennClient(name.c_str(), nullptr, kCid, &server, false, nullptr, &error, 1, false);
  EXPECT_NE(client_, nullptr) << error;
  data_ = std::make_unique<DataPath>(client_);
}

DataFixture::~DataFixture() { StopClient(); }

// The data path was built on the client pointer, so it goes first. Clearing client_ lets a test
// call this early and the destructor call it again without a second delete. The cluster is still
// up at this point, as members are destroyed only after the destructor's body.
void DataFixture::StopClient() {
  data_.reset();
  if (client_) DeleteFennClient(client_);
  client_ = nullptr;
}

// The layout is told to three places, the namespace, the store and the client's attributes, and a
// new layout field may need to reach all of them. The caller closes the returned inode.
Inode *DataFixture::NewFile(const std::string &name, const FileLayout &layout) {
  const testcluster::User user = testcluster::ProcessUser();
  const testcluster::SimFid fid =
      cluster_->fs_namespace().Add(root_, name, 1, user.uid, user.gids.front(), layout.mode);
  store().AddFile(fid, layout.chunkSize, layout.dataInPrimaryFid);
  if (layout.compressionType != 0) {
    // The servers' attributes say so too, as the client's record does.
    store().SetCompression(fid, true, layout.compressionType);
    testcluster::SimDataHandling handling;
    handling.compress = true;
    handling.compressionType = layout.compressionType;
    testcluster::SimInode ignored;
    cluster_->fs_namespace().SetDataHandling(fid, handling, &ignored);
  }
  FileAttr attr;
  attr.type = 1;
  attr.mode = layout.mode;
  attr.uid = user.uid;
  attr.gid = user.gids.front();
  attr.chunkSize = layout.chunkSize;
  attr.dataInPrimaryFid = layout.dataInPrimaryFid;
  attr.compress = layout.compressionType != 0;
  attr.compressionType = layout.compressionType;
  attr.wireSecure = layout.wireSecure;
  attr.filled = true;
  attr.SetName(name);
  fs::FidMsg msg;
  msg.set_cid(fid.cid);
  msg.set_cinum(fid.cinum);
  msg.set_uniq(fid.uniq);
  return data_->OpenInode(msg, attr);
}

testcluster::SimFid DataFixture::SimFidOf(Inode *inode) const {
  const PlainFid &fid = inode->primaryFid();
  return testcluster::SimFid{fid.cid, fid.cinum, fid.uniq};
}

std::string DataFixture::ModelContents(Inode *inode) { return store().Contents(SimFidOf(inode)); }

void DataFixture::Offload(Inode *inode, uint64_t volid) {
  testcluster::SimOffloadOptions options;
  options.backendCid = kCid;
  EXPECT_EQ(store().tier().Offload(&cluster_->fs_namespace(), SimFidOf(inode), options), 0);
  store().SetTiered(SimFidOf(inode), volid);
}

std::string DataFixture::ReadAll(Inode *inode, uint64_t size) {
  // Bytes the read leaves untouched stay 0xEE and stand out from real zeros. On an error the
  // string keeps its full length of filler, so a comparison fails. The size must fit in 32 bits.
  std::string out(size, '\xEE');
  bool eof = false;
  const int64_t n = data_->ReadRPC(inode, 0, static_cast<uint32_t>(size), &out[0], &eof);
  EXPECT_EQ(n, static_cast<int64_t>(size));
  if (n >= 0) out.resize(static_cast<size_t>(n));
  return out;
}

void DataFixture::SetCallTimeoutMs(uint64_t ms) {
  int index = 0, error = 0;
  RpcBinding *binding = client_->locations()->GetBinding(kCid, true, &index, &error, false);
  ASSERT_NE(binding, nullptr);
  binding->set_call_timeout_ms(ms);
}

// The setting is process-wide and the destructor always stores false, so these objects must not be
// nested: the inner one would end the outer one's effect.
SoftMount::SoftMount() { GetCidCacheSettings().softMount.store(true); }

SoftMount::~SoftMount() { GetCidCacheSettings().softMount.store(false); }

// In each 4096-byte block the first 3000 bytes are text and the other 1096 are noise. Each letter
// is repeated about seven times: with seed 1, bytes 0 to 6 use index 1 ('h') and bytes 7 to 13
// index 2 ('e'). The unsigned arithmetic wraps by definition, so a seed gives the same bytes in
// each run.
std::string Pattern(size_t length, uint32_t seed) {
  std::string out(length, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < length; ++i) {
    if (i % 4096 < 3000) {
      out[i] = "the quick brown fox "[(i / 7 + seed) % 20];
    } else {
      state = state * 1103515245u + 12345u;
      out[i] = static_cast<char>(state >> 16);
    }
  }
  return out;
}

void WriteAll(DataPath &data, Inode *inode, const std::string &bytes) {
  for (size_t done = 0; done < bytes.size(); done += 60000) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(60000, bytes.size() - done));
    ASSERT_EQ(data.WriteBuffered(inode, done, bytes.data() + done, n), n);
  }
  ASSERT_EQ(data.FlushBuffers(inode, nullptr, true), 0);
}

constexpr size_t kPage = 8192;

Pages::Pages(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    memory.emplace_back(new char[kPage]);
    memset(memory.back().get(), 0x77, kPage);
    // The entry points at the page's own heap block, so it stays valid when either vector
    // reallocates.
    iov.push_back({memory.back().get(), kPage});
  }
}

// Follows the lengths as they are now, so changes a call made to the entries show in the result.
// `entries` must not exceed iov.size().
std::string Pages::Gathered(size_t entries) const {
  std::string out;
  for (size_t i = 0; i < entries; ++i) {
    out.append(static_cast<const char *>(iov[i].iov_base), iov[i].iov_len);
  }
  return out;
}

void ScriptVcdAttrs(DataFixture &f, std::initializer_list<uint32_t> numbers) {
  std::vector<std::string> scripted;
  for (uint32_t n : numbers) {
    fs::VcdAttr attr;
    attr.set_num2(n);
    scripted.push_back(attr.SerializeAsString());
  }
  f.store().readScript().SetVcdAttrs(scripted);
}

std::vector<testcluster::RequestRecord> WriteRecordsSent(testcluster::Switchboard &board) {
  std::vector<testcluster::RequestRecord> records;
  for (uint16_t procedure : {fs::FileWriteProc, fs::FileWriteMCProc}) {
    for (const auto &record : board.Requests(28, procedure)) records.push_back(record);
  }
  // The records were collected one procedure at a time; sorting by `order` restores the sequence
  // across both.
  std::sort(records.begin(), records.end(),
            [](const auto &a, const auto &b) { return a.order < b.order; });
  return records;
}

}  // namespace testing_data
}  // namespace tesk
