#include "security/cluster_conf_parser.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/bounded_format.h"
#include "platform/errno_text.h"
#include "security/cluster_options.h"

namespace tesk {
namespace fs {

GrixHost::GrixHost() = default;

GrixHost::GrixHost(char *token, bool numericOnly) : port_(kDefaultPort) {
  char *save = nullptr;
  for (char *item = strtok_r(token, ";", &save); item != nullptr && count_ < kMaxIps;
       item = strtok_r(nullptr, ";", &save)) {
    ips_[count_].Clear();
    ParseGrixInfo(item, numericOnly);
    if (ips_[count_].IsValid()) ++count_;
  }
}

namespace {

// ParseIpPort without name resolution: "address:port", "[ipv6]:port" or
// an unbracketed IPv6 address and port split at its last ':', numeric only.
bool ParseNumericIpPort(const char *text, IpAddr *addr, uint16_t *port) {
  const char *colon = std::strrchr(text, ':');
  if (colon == nullptr || colon[1] == '\0') return false;
  std::string host(text, size_t(colon - text));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  char *end = nullptr;
  const long value = std::strtol(colon + 1, &end, 10);
  if (*end != '\0' || value < 1 || value > 65535) return false;
  IpAddr parsed;
  if (!parsed.Parse(host.c_str(), true)) return false;
  *addr = parsed;
  *port = uint16_t(value);
  return true;
}

}  // namespace

void GrixHost::ParseGrixInfo(char *item, bool numericOnly) {
  char *name = nullptr;
  char *text = item;
  if (char *comma = std::strchr(item, ',')) {
    *comma = '\0';
    name = item;
    text = comma + 1;
  }
  IpAddr addr;
  uint16_t port = 0;
  // ParseIpPort splits at the last ':' (so an IPv6 address followed by its
  // port, as the location server writes the cluster group, gives both) and
  // refuses ports outside 1..65535. A failed split (such as an IPv6 address
  // without a port) gives no port.
  bool with_port = numericOnly ? ParseNumericIpPort(text, &addr, &port)
                               : ParseIpPort(text, &addr, &port);
  if (!with_port) {
    port = 0;
    addr.Parse(text, numericOnly);
  }
  if (!addr.IsValid()) return;
  ips_[count_] = addr;
  // The address part of the text: before the port's ':' when there is one.
  const size_t address_len = with_port ? size_t(std::strrchr(text, ':') - text) : std::strlen(text);
  bool names_host = name != nullptr;
  if (name == nullptr && std::strchr(text, '[') == nullptr &&
      std::strchr(text, ']') == nullptr) {
    // Only a name resolves to an address; any numeric form (IPv6 written
    // in full or with other case included) names no host.
    const std::string address(text, address_len);
    IpAddr numeric;
    names_host = !numeric.Parse(address.c_str(), true);
  }
  if (port != 0) port_ = port;
  if (names_host) {
    if (name == nullptr && with_port) text[address_len] = '\0';
    host_name_ = name != nullptr ? name : text;
  }
}

bool GrixHost::ContainsIP(const IpAddr *addr) const {
  for (int i = 0; i < count_; ++i) {
    if (ips_[i] == *addr) return true;
  }
  return false;
}

unsigned int String::HashCode(const char *text) {
  unsigned int h = 0;
  for (const char *p = text; p != nullptr && *p != '\0'; ++p) {
    h = h * 31u + unsigned(int(static_cast<signed char>(*p)));
  }
  return h;
}

ClusterConfParser::ClusterConfParser(const char *path, Reading reading) : reading_(reading) {
  // Room for any TESK_HOME a path may name (a 64-byte buffer refused
  // every folder of more than 40 characters).
  char default_path[4096];
  if (path == nullptr) {
    const char *home = std::getenv("TESK_HOME");
    if (FormatPath(default_path, sizeof(default_path), "%s/conf/tesk-clusters.conf",
                   home != nullptr ? home : "/opt/tesk") != 0) {
      std::fprintf(stderr, "error opening %s/conf/tesk-clusters.conf, err=%s\n",
                   home != nullptr ? home : "/opt/tesk", ErrnoToString(ENAMETOOLONG));
      return;
    }
    path = default_path;
  }
  stream_ = std::fopen(path, "r");
  if (stream_ == nullptr) {
    std::fprintf(stderr, "error opening %s, err=%s\n", path, ErrnoToString(errno));
    return;
  }
  struct stat status;
  if (fstat(fileno(stream_), &status) != 0) {
    std::fprintf(stderr, "stat on file %s returned error: %s", path, ErrnoToString(errno));
    std::fclose(stream_);
    stream_ = nullptr;
    return;
  }
  file_size_ = int64_t(int32_t(status.st_size));
}

ClusterConfParser::ClusterConfParser(char *text, int length) {
  if (text == nullptr || length == 0) {
    std::fprintf(stderr, "Zero size string passed for configuration");
  } else {
    std::fprintf(stderr, "error creating handle for configuration string. err=%s\n",
                 ErrnoToString(ENOTSUP));
  }
}

ClusterConfParser::~ClusterConfParser() {
  if (stream_ != nullptr) std::fclose(stream_);
  ReleaseLineBuffer();
}

void ClusterConfParser::ReleaseLineBuffer() {
  if (line_ != nullptr && line_ != inline_buffer_) delete[] line_;
  line_ = nullptr;
  capacity_ = 0;
}

int ClusterConfParser::GetNextLine() {
  if (stream_ == nullptr) return 1;
  if (line_ == nullptr) {
    line_ = inline_buffer_;
    capacity_ = kBufSizeInline;
  }
  for (;;) {
    if (std::fgets(line_, capacity_, stream_) == nullptr) return 1;
    size_t len = std::strlen(line_);
    while (len == 0 || line_[len - 1] != '\n') {
      if (capacity_ > file_size_) return 1;  // a last line without newline
      if (capacity_ >= kBufSizeMax) break;   // too long for any buffer
      char *grown = new char[size_t(capacity_) * 2];
      std::memcpy(grown, line_, len + 1);
      // Read on after the text so far, at most (old capacity - 1) more.
      if (std::fgets(grown + len, int(capacity_), stream_) == nullptr) {
        delete[] grown;
        return 1;
      }
      if (line_ != inline_buffer_) delete[] line_;
      line_ = grown;
      capacity_ = uint16_t(capacity_ * 2);
      len += std::strlen(line_ + len);
    }
    if (len > 0 && line_[len - 1] == '\n') return 0;
    // Skip the rest of an over-long line so that no piece of it is taken
    // for a line of its own.
    int c;
    while ((c = std::fgetc(stream_)) != EOF && c != '\n') {
    }
    if (c == EOF) return 1;
    std::fprintf(stderr, "Skipping a clusters file line longer than %d bytes\n", kBufSizeMax - 4);
  }
}

int ClusterConfParser::ParseLine(char *line) {
  uint64_t hash = String::HashCode(line);
  char *save = nullptr;
  char *name = strtok_r(line, " ", &save);
  if (name == nullptr) return 1;
  entry_.set(name, &hosts_, hash);
  char *token = strtok_r(nullptr, " ", &save);
  if (token == nullptr) return 1;
  const bool options = reading_ == Reading::kCluster;
  int held = 0;
  for (; token != nullptr; token = strtok_r(nullptr, " ", &save)) {
    if (options && std::strchr(token, '=') != nullptr) {
      if (SetClusterOptionEntry(name, token) != 0) return 1;
      continue;
    }
    if (held >= MaxGrixHosts) continue;
    slots_[held] = GrixHost(token, !options);
    if (slots_[held].GetNumIps() > 0) {
      hosts_.push_back(&slots_[held]);
      ++held;
    }
  }
  if (held == 0) return 1;
  if (options) NoteClusterOptionsParsed();
  return 0;
}

const ClusterConfEntry *ClusterConfParser::GetNextEntry() {
  hosts_.clear();
  entry_.clear();
  if (stream_ == nullptr) return nullptr;
  for (;;) {
    if (GetNextLine() != 0) return nullptr;
    if (line_[0] == '#') continue;
    line_[std::strlen(line_) - 1] = '\0';
    if (line_[0] == '\0') continue;
    hosts_.clear();
    if (ParseLine(line_) == 0) return &entry_;
    hosts_.clear();
    entry_.clear();
  }
}

const ClusterConfEntry *ClusterConfParser::FindEntry(const char *name) {
  if (stream_ == nullptr || name == nullptr) return nullptr;
  std::fseek(stream_, 0, SEEK_SET);
  while (const ClusterConfEntry *entry = GetNextEntry()) {
    if (strcasecmp(entry->GetClusterName(), name) == 0) return entry;
  }
  return nullptr;
}

const char *ClusterConfParser::GetDefaultClusterName() {
  if (stream_ == nullptr) return nullptr;
  std::fseek(stream_, 0, SEEK_SET);
  const ClusterConfEntry *entry = GetNextEntry();
  return entry != nullptr ? entry->GetClusterName() : nullptr;
}

bool ClusterConfParser::ClusterContainsIP(const char *name, IpAddr *addr, int port) {
  const ClusterConfEntry *entry = FindEntry(name);
  if (entry == nullptr || addr == nullptr) return false;
  for (const GrixHost *host : *entry->GetGrixHosts()) {
    if (host->GetPort() == port && host->ContainsIP(addr)) return true;
  }
  return false;
}

bool ClusterConfParser::SetNewClusterConfFile(const char *path) {
  if (path == nullptr) {
    std::fprintf(stderr, "confFile file is empty");
    return false;
  }
  hosts_.clear();
  entry_.clear();
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  ReleaseLineBuffer();
  struct stat status;
  if (stat(path, &status) != 0) {
    std::fprintf(stderr, "stat on file %s returned error: %s", path, ErrnoToString(errno));
    return false;
  }
  stream_ = std::fopen(path, "r");
  if (stream_ == nullptr) {
    std::fprintf(stderr, "error opening %s, err=%s\n", path, ErrnoToString(errno));
    return false;
  }
  file_size_ = int64_t(int32_t(status.st_size));
  std::fprintf(stderr, "Cluster conf file: %s updated\n", path);
  return true;
}

void ClusterConfParser::rewind() {
  if (stream_ != nullptr) std::rewind(stream_);
}

}  // namespace fs
}  // namespace tesk
