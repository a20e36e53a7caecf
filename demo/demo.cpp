// A client session against the simulated cluster: a secure two-node cluster
// on loopback, the user's ticket from the ticket file the cluster wrote, the
// library's own RPC threads, authenticated calls to both nodes, a scripted
// fault, and the trace log, compression and error texts underneath.
#include <cstdio>
#include <cstring>
#include <string>

#include "common.pb.h"
#include "platform/api_common_error_string.h"
#include "platform/build_info.h"
#include "platform/compression/compression.h"
#include "platform/trace.h"
#include "rpc/address/ip_addr.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/server/rpc_threads.h"
#include "security/security.h"
#include "testcluster/cluster.h"
#include "testcluster/programs/echo.h"

namespace {

using tesk::testcluster::kEchoProc;
using tesk::testcluster::kEchoProgramId;

// The binding request of node `index`: its address, port and the cluster's
// security, served by RPC slot 0 of this process.
tesk::fs::RpcBindingRequest NodeRequest(const tesk::testcluster::Cluster &cluster, size_t index) {
  const tesk::testcluster::Node &node = cluster.node(index);
  // The node's address is kept as text; it is parsed first and then written into a newly added ips
  // entry of the request.
  tesk::IpAddr address;
  address.Parse(node.config().address.c_str(), true);
  tesk::fs::RpcBindingRequest request;
  address.ToIPAddress(request.add_ips());
  request.set_port(node.port());
  request.set_secure(true);
  request.set_clustername(cluster.options().name);
  request.set_keytype(tesk::fs::ServerKey);
  return request;
}

// Sends text in one echo call and copies the reply's text whatever the result was, so callers must
// judge the call by the returned code and not by the answer.
int Echo(tesk::RpcBinding *binding, const std::string &text, std::string *answer) {
  tesk::fs::RpcBindingRequest request, reply;
  request.set_text13(text);
  const int result = binding->SendRequest(kEchoProgramId, kEchoProc, &request, &reply);
  *answer = reply.text13();
  return result;
}

// Runs the session in dependency order: cluster, ticket, binding layer, RPC threads, calls. A
// failed set-up step returns 1; results of the echo calls are only printed and do not change the
// return value.
int RunSession() {
  tesk::testcluster::ClusterOptions options;
  options.name = "demo.cluster";
  options.node_count = 2;
  options.secure = true;
  // A local object, so the cluster lasts exactly as long as this function and every call below has
  // to finish before it returns.
  tesk::testcluster::Cluster cluster(options);
  if (int err = cluster.Start(); err != 0) {
    std::printf("the simulated cluster did not start: %s(%d)\n", tesk::ApiCommonErrorString(err),
                err);
    return 1;
  }
  std::printf("Simulated cluster \"%s\" in %s:\n", options.name.c_str(),
              cluster.folder().home().c_str());
  for (size_t i = 0; i < cluster.size(); ++i)
    std::printf("  node %zu at %s:%u\n", i, cluster.node(i).config().address.c_str(),
                cluster.node(i).port());

  // The ticket file is looked up under the name of the user running this process. It exists only
  // once the cluster has started, and it is loaded before the first secure binding is requested.
  const std::string user = tesk::testcluster::ProcessUser().name;
  const std::string ticket_file = cluster.folder().TicketFilePath(user);
  if (int err = tesk::fs::Security::GetSecurityInstance()->SetTicketAndKeyFile(ticket_file.c_str());
      err != 0) {
    std::printf("the ticket file %s was refused: %d\n", ticket_file.c_str(), err);
    return 1;
  }
  std::printf("Ticket of user %s read from %s\n", user.c_str(), ticket_file.c_str());

  tesk::InstallBindingLayer();
  // Success is a positive return value, so zero is treated as a failure too.
  if (tesk::InitRpcThreads("demo", 0, options.name.c_str(), 1, nullptr, false, true, 1, false,
                           0) <= 0) {
    std::printf("the RPC threads did not start\n");
    return 1;
  }

  std::printf("\nAuthenticated calls:\n");
  for (size_t i = 0; i < cluster.size(); ++i) {
    tesk::RpcBinding *binding = tesk::GetBindingTo(NodeRequest(cluster, i));
    std::string answer;
    const int result = Echo(binding, "hello from the demo", &answer);
    // The session key is queried after the call, so the line shows what the exchange left on the
    // binding.
    std::printf("  node %zu: %s(%d), answer \"%s\", session key %s\n", i,
                tesk::ApiCommonErrorString(result), result, answer.c_str(),
                binding->HasSessionKey() ? "agreed" : "none");
  }

  std::printf("\nA scripted fault (node 0 cuts its reply frame), then a normal call:\n");
  // The script is keyed by program and procedure, not by node. It reaches node 0 because that is
  // the only node called from here on. It holds a single outcome, which the first call uses up,
  // leaving the second to be answered normally.
  cluster.switchboard().Script(kEchoProgramId, kEchoProc,
                               {tesk::testcluster::Outcome::Of(tesk::testcluster::Fault::kCutFrame)});
  tesk::RpcBinding *binding = tesk::GetBindingTo(NodeRequest(cluster, 0));
  std::string answer;
  int result = Echo(binding, "first", &answer);
  std::printf("  first call:  %s(%d)\n", tesk::ApiCommonErrorString(result), result);
  result = Echo(binding, "second", &answer);
  std::printf("  second call: %s(%d), answer \"%s\"\n", tesk::ApiCommonErrorString(result), result,
              answer.c_str());
  // The count has no node argument either: two calls in the loop and two here make 4 if each
  // request arrives once.
  std::printf("  node log: %zu echo requests received\n",
              cluster.switchboard().Count(kEchoProgramId, kEchoProc));
  return 0;
}

// Packs and unpacks the same chunk with each codec and compares the outcome with the input. It
// needs neither the cluster nor the RPC threads.
void ShowCompression() {
  std::string chunk;
  while (chunk.size() < tesk::CompressChunkSize)
    chunk += "The quick brown fox jumps over the lazy dog. ";
  // The sentence is 45 characters long, so the loop can overshoot by up to 44; trimming makes the
  // input exactly one chunk, the size of the buffers below.
  chunk.resize(tesk::CompressChunkSize);

  const struct {
    tesk::CompressionType type;
    const char *name;
  } codecs[] = {{tesk::CompressionType::Lzf, "LZF"},
                {tesk::CompressionType::Lz4, "LZ4"},
                {tesk::CompressionType::Zlib, "zlib"}};
  std::printf("\nCompressing one %d-byte chunk of text:\n", tesk::CompressChunkSize);
  for (const auto &codec : codecs) {
    const int type = static_cast<int>(codec.type);
    uint8_t packed[tesk::CompressChunkSize];
    struct iovec piece = {packed, sizeof(packed)};
    uint16_t length = 0;
    uint32_t checksum = 0;
    int rc = tesk::CompressBuffer(type, reinterpret_cast<const uint8_t *>(chunk.data()),
                                  static_cast<int>(chunk.size()), &piece, 1, &length, &checksum,
                                  nullptr);
    // A codec that fails is reported and skipped, and the remaining ones still run.
    if (rc < 0) {
      std::printf("  %-4s failed: %d\n", codec.name, rc);
      continue;
    }
    uint8_t back[tesk::CompressChunkSize];
    // Only the first length bytes of packed hold compressed data, so the input piece is cut to
    // that and not to the whole array.
    struct iovec in = {packed, length};
    rc = tesk::DecompressIov(type, &in, 1, back, static_cast<int>(chunk.size()), nullptr);
    // The size is compared first, so memcmp runs only when the whole of back has been filled.
    const bool same = rc == static_cast<int>(chunk.size()) &&
                      std::memcmp(back, chunk.data(), chunk.size()) == 0;
    std::printf("  %-4s %5u bytes, checksum %08x, round trip %s\n", codec.name, length, checksum,
                same ? "ok" : "FAILED");
  }
}

}  // namespace

int main() {
  std::printf("libTeskClient %s\n\n", tesk::GetBuildVersionString());
  // Trace records go to another stream, so the version line is flushed now to appear ahead of them
  // even when standard output is buffered.
  std::fflush(stdout);
  // Tracing is set up before the first trace statement and before CurrentTrace is used; the INFO
  // level then lets the record below through.
  tesk::InitTrace(nullptr, nullptr, 64);  // trace records to the standard error stream
  tesk::SetClientTraceLevel("INFO");
  TESK_TRACE(Client, Info, "demo: trace records go to %s", "the standard error stream");
  // Pushes the record out now, so that it does not turn up in the middle of the session's output.
  tesk::CurrentTrace()->FlushAll(true, true);

  // The result is held back so that the compression and error text parts run even after a failed
  // session, which still decides the exit code.
  const int result = RunSession();
  ShowCompression();
  std::printf("\nError texts: 116 \"%s\", 20020 \"%s\"\n", tesk::ApiCommonErrorString(116),
              tesk::ApiCommonErrorString(20020));
  return result;
}
