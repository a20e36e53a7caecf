// A simulated cluster with one container, a direct-mode client on its
// first node and the client's data path; files are registered in the
// server's model and opened by fid.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "fs/data/data_path.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace testing_data {

constexpr uint32_t kCid = 2049;
constexpr uint64_t kChunk = 256 * 1024;

struct FileLayout {
  uint64_t chunkSize = kChunk;
  bool dataInPrimaryFid = false;
  uint32_t compressionType = 0;  // 0: not compressed
  bool wireSecure = false;
  uint32_t mode = 0644;
};

class DataFixture {
 public:
  // `port`: the first node's port (0: an ephemeral one).
  explicit DataFixture(const std::string &name, bool secure = false, uint16_t port = 0);
  ~DataFixture();

  testcluster::Cluster &cluster() { return *cluster_; }
  testcluster::FileStore &store() { return cluster_->file_store(); }
  testcluster::Switchboard &board() { return cluster_->switchboard(); }
  FennClient *client() { return client_; }
  DataPath &data() { return *data_; }

  // A new file in the root directory, registered in the model, and its
  // referenced inode.
  Inode *NewFile(const std::string &name, const FileLayout &layout = FileLayout());
  testcluster::SimFid SimFidOf(Inode *inode) const;
  std::string ModelContents(Inode *inode);
  // Offloads the file's flushed data to a backend file of the fixture's
  // container and puts the file on the tier of volume `volid`: the file
  // server then answers its reads with "Tiered file".
  void Offload(Inode *inode, uint64_t volid);
  // Whole-file read through the client.
  std::string ReadAll(Inode *inode, uint64_t size);
  // Sets the call time-out of the client's binding to the first node.
  void SetCallTimeoutMs(uint64_t ms);
  void StopClient();

 private:
  std::unique_ptr<testcluster::Cluster> cluster_;
  FennClient *client_ = nullptr;
  std::unique_ptr<DataPath> data_;
  testcluster::SimFid root_;
};

// Clients made while it lives are soft-mounted: their calls give up after
// three tries.
struct SoftMount {
  SoftMount();
  ~SoftMount();
};

// Bytes that compress (runs and text) with some noise, from `seed`.
std::string Pattern(size_t length, uint32_t seed);

// Writes `bytes` from offset 0 in pieces of 60000 and flushes them.
void WriteAll(DataPath &data, Inode *inode, const std::string &bytes);

// A caller's vector of separate 8 KiB pages, each entry {page, 8192},
// filled with 0x77.
struct Pages {
  std::vector<std::unique_ptr<char[]>> memory;
  std::vector<iovec> iov;
  explicit Pages(size_t count);
  // The bytes the first `entries` entries describe, in order.
  std::string Gathered(size_t entries) const;
};

// The server's read replies carry, piece by piece, VCD attributes whose
// second number is each of `numbers` in turn.
void ScriptVcdAttrs(DataFixture &f, std::initializer_list<uint32_t> numbers);

// The write requests the file server received (both procedures), in the
// order they came.
std::vector<testcluster::RequestRecord> WriteRecordsSent(testcluster::Switchboard &board);

}  // namespace testing_data
}  // namespace tesk
