// The file data path against the simulated cluster on loopback: sequential
// write and read of a file (1 GiB unless TESK_BENCH_DATA_MIB says
// otherwise) beside raw bulk calls of the same sizes on the same
// connection, and 4 KiB random reads.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "common.pb.h"
#include "data_sizes.h"
#include "fs/client/client_settings.h"
#include "fs/client/library_startup.h"
#include "fs/data/data_path.h"
#include "platform/compression/xor_checksum.h"
#include "rpc/binding/rpc_binding.h"
#include "testcluster/cluster.h"
#include "testcluster/file_store.h"
#include "testcluster/programs/bulk_data.h"

namespace {

constexpr uint32_t kCid = 2049;
constexpr uint64_t kChunk = 256ULL << 20;
constexpr uint32_t kCall = 1u << 20;       // bytes a caller reads or writes at once
constexpr uint32_t kWriteRpc = 128u << 10;  // bytes of one write request of a buffer

struct Setup {
  Setup() {
    tesk::JavaInit(nullptr, nullptr, 1);
    // Writer/flusher threads (TESK_BENCH_WRITERS, default the library's).
    if (const char *writers = getenv("TESK_BENCH_WRITERS")) {
      tesk::Settings().writerThreads = atoi(writers);
    }
    tesk::testcluster::ClusterOptions options;
    options.name = "bench.data";
    cluster = std::make_unique<tesk::testcluster::Cluster>(options);
    if (cluster->Start() != 0) return;
    const tesk::testcluster::User user = tesk::testcluster::ProcessUser();
    const tesk::testcluster::SimFid root =
        cluster->fs_namespace().AddContainer(kCid, user.uid, user.gids.front());
    const tesk::testcluster::SimFid file =
        cluster->fs_namespace().Add(root, "big", 1, user.uid, user.gids.front(), 0644);
    cluster->file_store().AddFile(file, kChunk, false);
    in_addr parsed{};
    inet_pton(AF_INET, cluster->node(0).config().address.c_str(), &parsed);
    tesk::RootServer server;
    server.address = tesk::IpAddr(ntohl(parsed.s_addr));
    server.port = cluster->node(0).port();
    int error = 0;
    client = tesk::NewFennClient(options.name.c_str(), nullptr, kCid, &server, false, nullptr,
                                 &error, 1, false);
    if (!client) return;
    data = std::make_unique<tesk::DataPath>(client);
    tesk::FileAttr attr;
    attr.type = 1;
    attr.mode = 0644;
    attr.chunkSize = kChunk;
    attr.filled = true;
    tesk::fs::FidMsg fid;
    fid.set_cid(file.cid);
    fid.set_cinum(file.cinum);
    fid.set_uniq(file.uniq);
    inode = data->OpenInode(fid, attr);
    int index = 0;
    binding = client->locations()->GetBinding(kCid, false, &index, &error, false);
    ok = inode != nullptr && binding != nullptr;
  }
  ~Setup() {
    if (data && inode) data->CloseInode(inode, true);
    data.reset();
    if (client) tesk::DeleteFennClient(client);
  }

  bool ok = false;
  std::unique_ptr<tesk::testcluster::Cluster> cluster;
  tesk::FennClient *client = nullptr;
  std::unique_ptr<tesk::DataPath> data;
  tesk::Inode *inode = nullptr;
  tesk::RpcBinding *binding = nullptr;
};

Setup &Shared() {
  static Setup *setup = new Setup;
  return *setup;
}

std::string Bytes(size_t n) {
  std::string out(n, '\0');
  std::mt19937 random(7);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(random());
  return out;
}

void BM_SequentialWrite(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok) return state.SkipWithError("set-up failed");
  const std::string block = Bytes(kCall);
  const uint64_t total = DataFileBytes();
  for (auto _ : state) {
    for (uint64_t at = 0; at < total; at += kCall) {
      if (s.data->WriteBuffered(s.inode, at, block.data(), kCall) != kCall) {
        return state.SkipWithError("write failed");
      }
    }
    if (s.data->FlushBuffers(s.inode, nullptr, true) != 0) return state.SkipWithError("flush");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

// The same bytes again over the file just written: the simulated server
// now overwrites pages it holds instead of allocating new ones.
void BM_SequentialRewrite(benchmark::State &state) { BM_SequentialWrite(state); }

// The simulated server alone storing the same amount of new data in pieces
// of one write request: no client, no transport.
void BM_SimStoreNewPages(benchmark::State &state) {
  const std::string block = Bytes(kWriteRpc);
  const uint64_t total = DataFileBytes();
  const tesk::testcluster::SimFid file{kCid, 99, 1};
  for (auto _ : state) {
    auto store = std::make_unique<tesk::testcluster::FileStore>();
    store->AddFile(file, kChunk, false);
    for (uint64_t at = 0; at < total; at += kWriteRpc) store->Write(file, at, block);
    state.PauseTiming();  // freeing the pages is not part of storing them
    store.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

void BM_RawBulkSend(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok) return state.SkipWithError("set-up failed");
  std::string block = Bytes(kWriteRpc);
  const uint64_t total = DataFileBytes();
  tesk::fs::FidMsg request, reply;  // any small message will do
  for (auto _ : state) {
    for (uint64_t at = 0; at < total; at += kWriteRpc) {
      std::vector<iovec> data{{&block[0], block.size()}};
      if (s.binding->SendRequest(tesk::testcluster::kBulkDataProgramId,
                                 tesk::testcluster::kBulkReceiveProc, &request, nullptr,
                                 data) != 0) {
        return state.SkipWithError("bulk call failed");
      }
    }
  }
  (void)reply;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

void BM_SequentialRead(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok) return state.SkipWithError("set-up failed");
  std::string buffer(kCall, '\0');
  const uint64_t total = DataFileBytes();
  for (auto _ : state) {
    for (uint64_t at = 0; at < total; at += kCall) {
      bool eof = false;
      if (s.data->ReadRPC(s.inode, at, kCall, &buffer[0], &eof) != kCall) {
        return state.SkipWithError("read failed (write first)");
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

// The bulk program answers `count` bytes for a request whose varint
// field 1 is the count: the same field as a fid's container id.
void BM_RawBulkReceive(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok) return state.SkipWithError("set-up failed");
  std::string buffer(kCall, '\0');
  const uint64_t total = DataFileBytes();
  tesk::fs::FidMsg request;
  request.set_cid(kCall);
  for (auto _ : state) {
    for (uint64_t at = 0; at < total; at += kCall) {
      std::vector<iovec> into{{&buffer[0], buffer.size()}};
      if (s.binding->SendRequest(tesk::testcluster::kBulkDataProgramId,
                                 tesk::testcluster::kBulkSendProc, &request, nullptr, {},
                                 into) != 0) {
        return state.SkipWithError("bulk call failed");
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

void BM_RandomRead4K(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok) return state.SkipWithError("set-up failed");
  std::mt19937_64 random(11);
  const uint64_t pages = DataFileBytes() / 4096;
  char buffer[4096];
  for (auto _ : state) {
    bool eof = false;
    const uint64_t at = (random() % pages) * 4096;
    if (s.data->ReadRPC(s.inode, at, 4096, buffer, &eof) != 4096) {
      return state.SkipWithError("read failed");
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_RawBulkReceive4K(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok) return state.SkipWithError("set-up failed");
  char buffer[4096];
  tesk::fs::FidMsg request;
  request.set_cid(4096);
  for (auto _ : state) {
    std::vector<iovec> into{{buffer, sizeof buffer}};
    if (s.binding->SendRequest(tesk::testcluster::kBulkDataProgramId,
                               tesk::testcluster::kBulkSendProc, &request, nullptr, {},
                               into) != 0) {
      return state.SkipWithError("bulk call failed");
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_SequentialWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SequentialRewrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimStoreNewPages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawBulkSend)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SequentialRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawBulkReceive)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RandomRead4K)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawBulkReceive4K)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One file-server write request per call, built as a write buffer builds
// it, on the same connection: what the server and the transport cost
// without the buffers and the flush queue.
void BM_DirectWriteRequest(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok) return state.SkipWithError("set-up failed");
  std::string block = Bytes(kWriteRpc);
  const uint64_t total = DataFileBytes();
  tesk::fs::FidMsg chunk;
  if (s.data->AllocateFid(s.inode, 0, &chunk) != 0) return state.SkipWithError("allocate");
  for (auto _ : state) {
    for (uint64_t at = 0; at < total; at += kWriteRpc) {
      tesk::fs::WriteFileRequest request;
      *request.mutable_fid() = chunk;
      request.set_count(kWriteRpc);
      request.set_offset(at % kChunk);
      for (uint32_t page = 0; page < kWriteRpc / 8192; ++page) {
        auto *info = request.add_blockinfo();
        info->set_len(8192);
        info->set_checksum(tesk::ComputeXorChecksum(block.data() + page * 8192, 0, 8192));
      }
      tesk::fs::WriteFileResponse reply;
      std::vector<iovec> data{{&block[0], block.size()}};
      s.binding->SendRequest(28, tesk::fs::FileWriteMCProc, &request, &reply, data);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_DirectWriteRequest)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One file-server read request of 1 MiB per call on the same connection,
// its bulk data received straight into the caller's buffer: what the
// simulated server and the transport cost without the client's read path.
void BM_DirectReadRequest(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok) return state.SkipWithError("set-up failed");
  std::string buffer(kCall, '\0');
  const uint64_t total = DataFileBytes();
  tesk::fs::FidMsg chunk;
  if (s.data->AllocateFid(s.inode, 0, &chunk) != 0) return state.SkipWithError("allocate");
  for (auto _ : state) {
    for (uint64_t at = 0; at < total; at += kCall) {
      tesk::fs::ReadFileRequest request;
      *request.mutable_fid() = chunk;
      request.set_offset(at % kChunk);
      request.set_count(kCall);
      tesk::fs::ReadFileResponse reply;
      std::vector<iovec> into{{&buffer[0], buffer.size()}};
      if (s.binding->SendRequest(28, tesk::fs::FileReadMCProc, &request, &reply, {}, into) != 0 ||
          reply.count() != kCall) {
        return state.SkipWithError("read request failed (write first)");
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_DirectReadRequest)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
