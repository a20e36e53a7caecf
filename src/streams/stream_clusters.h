// The clusters of the stream client, one set per process: the default
// cluster's client (opened by the first stream client), the clients of
// other clusters looked up by name and kept until the process ends, and
// the default cluster's path prefix ("/tesk/" and its name) that stream
// names are compared without.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tesk {

class FennClient;
struct HdfsClient;

// The process-wide stream mutex: the clusters below and the one-time
// lookups of the stream client's Java bindings.
std::mutex &StreamMutex();

// Opens the default cluster once per process with the library options of
// a stream client: 64 writer threads, the RPC time-out in seconds (when not
// 0) and the hard-mount switch, which hold over the client properties and
// take effect only at the library's first start. 0, errno of the failed
// open, or -1 without one.
int OpenDefaultStreamCluster(int32_t rpcTimeoutMs, bool hardMount);
// Null until the default cluster is open.
HdfsClient *DefaultStreamCluster();
// "/tesk/" and the default cluster's name; empty before it is open.
std::string DefaultClusterPath();

// The client of the cluster a path names (global paths name theirs, others
// the default one), opened on first use; null with a logged error.
HdfsClient *StreamClusterForPath(const std::string &path);

// The path within its cluster: after "/tesk/<cluster>" for global paths.
std::string PathInCluster(const std::string &path);

// Whether feed row keys of the cluster of `client` carry the message-count
// slot: a put reply tells a producer so, and from then on its feed row
// keys carry it and feeds without offsets read -1.
bool MessageCountSlot(const FennClient *client);
void SetMessageCountSlot(const FennClient *client);

// The prefix length stripped: when `path` is longer than the default
// cluster's path plus one byte, starts with it and has "/" right after it,
// `*rest` is the path from that "/" on; otherwise the whole path and 0.
size_t StripClusterPrefix(std::string_view path, std::string_view *rest);

}  // namespace tesk
