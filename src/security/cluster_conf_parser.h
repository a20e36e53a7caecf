// Reader of the clusters file: one line a cluster,
//   name [key=value ...] host [host ...]
// where a host is up to 16 ';'-separated items of the forms address,
// address:port, [ipv6]:port, hostname,address[:port]. The first accepted
// line names the default cluster. Entries, names and hosts returned live
// inside the parser until its next read; callers copy what they keep.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "rpc/address/ip_addr.h"
#include "tesk/export.h"

namespace tesk {
namespace fs {

class TESK_EXPORT GrixHost {
 public:
  static constexpr int kMaxIps = 16;
  static constexpr int kDefaultPort = 7222;

  GrixHost();
  // Builds a host from one host token; the text is modified and must
  // outlive the host. `numericOnly`: host names are not resolved, so only
  // addresses written in the token are used.
  explicit GrixHost(char *token, bool numericOnly = false);
  GrixHost(const GrixHost &) = default;
  GrixHost &operator=(const GrixHost &) = default;

  bool ContainsIP(const IpAddr *addr) const;
  const char *GetHostName() const { return host_name_; }
  void GetIPs(IpAddr **ips, int *count) {
    *ips = ips_;
    *count = count_;
  }
  int GetNumIps() const { return count_; }
  const IpAddr *GetOneIP() const { return &ips_[0]; }
  int GetPort() const { return port_; }

 private:
  void ParseGrixInfo(char *item, bool numericOnly);

  const char *host_name_ = nullptr;
  IpAddr ips_[kMaxIps];
  int32_t count_ = 0;
  int32_t port_ = 0;
};

class TESK_EXPORT ClusterConfEntry {
 public:
  ClusterConfEntry() = default;
  const std::vector<GrixHost *> *GetGrixHosts() const { return hosts_; }
  const char *GetClusterName() const { return name_; }
  uint64_t GetHash() const { return hash_; }
  void set(const char *name, std::vector<GrixHost *> *hosts, uint64_t hash) {
    name_ = name;
    hosts_ = hosts;
    hash_ = hash;
  }

 private:
  friend class ClusterConfParser;
  void clear() { set(nullptr, nullptr, 0); }

  const char *name_ = nullptr;
  std::vector<GrixHost *> *hosts_ = nullptr;
  uint64_t hash_ = 0;
};

class TESK_EXPORT String {
 public:
  // h = h * 31 + c over the bytes taken as signed, in 32-bit arithmetic.
  static unsigned int HashCode(const char *text);
};

class TESK_EXPORT ClusterConfParser {
 public:
  // How lines are read. kAddressesOnly (the single sign-on fetch's reading)
  // applies no option (a token with '=' is tried as a host, and gives no
  // address), touches no cluster options and resolves no host name.
  enum class Reading { kCluster, kAddressesOnly };

  // The default file (TESK_HOME, else /opt/tesk, + /conf/tesk-clusters.conf)
  // when `path` is null.
  explicit ClusterConfParser(const char *path = nullptr, Reading reading = Reading::kCluster);
  ClusterConfParser(char *text, int length);
  ~ClusterConfParser();
  // A parser owns its stream and line buffer, and its entry points into
  // them: it can be neither copied nor moved.
  ClusterConfParser(const ClusterConfParser &) = delete;
  ClusterConfParser &operator=(const ClusterConfParser &) = delete;

  const ClusterConfEntry *GetNextEntry();
  const ClusterConfEntry *FindEntry(const char *name);
  const char *GetDefaultClusterName();
  bool ClusterContainsIP(const char *name, IpAddr *addr, int port);
  // 0 when a whole newline-terminated line is in the line buffer, 1 at the
  // end of the file. A line longer than the largest buffer (32764 bytes
  // with its newline) is skipped whole, never split.
  int GetNextLine();
  bool SetNewClusterConfFile(const char *path);
  void rewind();
  const char *CurrentLine() const { return line_; }

 private:
  static constexpr int MaxGrixHosts = 128;
  static constexpr int kBufSizeInline = 4096;
  static constexpr int kBufSizeMax = 32768;

  int ParseLine(char *line);
  bool Open(const char *path);
  void ReleaseLineBuffer();

  FILE *stream_ = nullptr;
  std::vector<GrixHost *> hosts_;
  ClusterConfEntry entry_;
  GrixHost slots_[MaxGrixHosts];
  char inline_buffer_[kBufSizeInline];
  uint16_t capacity_ = 0;
  char *line_ = nullptr;
  int64_t file_size_ = 0;
  Reading reading_ = Reading::kCluster;
};

}  // namespace fs
}  // namespace tesk
