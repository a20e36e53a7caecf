/*
 * Converts the location server's cluster group into the text of the global clusters file and
 * checks that text. The nodes of an entry are formatted into one host line, which then goes
 * through the same syntax check as host text the server sent ready-made. BuildGlobalClustersText
 * joins the accepted lines with those of the local file. The functions keep no state, so they need
 * no lock.
 */
#include "cidcache/cluster_group_file.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "platform/trace.h"
#include "rpc/address/ip_addr.h"

namespace tesk {

namespace {

constexpr size_t kNodesLineLimit = 1023;
constexpr size_t kNameMax = 256;

// The port is cut to 16 bits, so 65536 + 7222 is written as 7222. The closing ';' is relied on by
// FormatGrixNodesLine, which overwrites the last one of each node.
void AppendAddress(const IpAddr &address, uint32_t port, std::string *out) {
  char text[kIpTextSize];
  address.Format(text, sizeof text);
  *out += text;
  *out += ':' + std::to_string(port & 0xffff) + ';';
}

// Splits at the last colon because IPv6 hosts contain colons themselves: "fe80::1:7222" gives host
// "fe80::1" and port "7222". An empty host or port fails.
bool IsHostPort(const std::string &token) {
  const size_t colon = token.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == token.size()) return false;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(token[i]);
    if (!isalnum(c) && c != '.' && c != '-' && c != ':') return false;
  }
  const std::string port = token.substr(colon + 1);
  // Five digits at most keeps the number small enough for strtol; the range check below then
  // refuses 0 and 65536 to 99999.
  if (port.size() > 5) return false;
  for (char c : port) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  }
  const long value = strtol(port.c_str(), nullptr, 10);
  return value >= 1 && value <= 65535;
}

// The host text of a group entry: its nodes when it lists any, else its
// own text.
std::string HostTextOf(const fs::grix::ClusterGroupConf &entry) {
  return entry.grixnodes_size() > 0 ? FormatGrixNodesLine(entry.grixnodes()) : entry.grixhosts();
}

// Sets `line` only when it returns true, so a caller must not use it after false.
bool GroupLine(const fs::grix::ClusterGroupConf &entry, std::string *line) {
  const std::string hosts = HostTextOf(entry);
  if (!IsClusterNameText(entry.clustername()) || !IsGrixHostText(hosts)) {
    TESK_TRACE(Cidcache, Error, "Cluster group entry with an invalid name or host list dropped");
    return false;
  }
  *line = entry.clustername() + " secure=true " + hosts + "\n";
  return true;
}

}  // namespace

// Each entry has one port, repeated for all its addresses; its plain IPv4 words come before its
// address messages. An empty list gives an empty string.
std::string FormatIpPortList(const google::protobuf::RepeatedPtrField<fs::IPPort> &list) {
  std::string out;
  for (const fs::IPPort &entry : list) {
    for (int32_t ip : entry.ips())
      AppendAddress(IpAddr(static_cast<uint32_t>(ip)), entry.port(), &out);
    for (const fs::IpAddrMsg &message : entry.ipaddrs()) {
      IpAddr address;
      address.FromIpAddrMsg(message);
      AppendAddress(address, entry.port(), &out);
    }
  }
  return out;
}

std::string FormatGrixNodesLine(
    const google::protobuf::RepeatedPtrField<fs::GRIXNodeIpPorts> &nodes) {
  std::string out;
  for (const fs::GRIXNodeIpPorts &node : nodes) {
    std::string text = FormatIpPortList(node.ipports()) + FormatIpPortList(node.list2());
    if (text.empty()) continue;
    text.back() = ' ';
    // The size counts the trailing blank. The first node that doesn't fit ends the line, so a node
    // is never cut in half and later, shorter ones are not tried.
    if (out.size() + text.size() > kNodesLineLimit - 1) {
      TESK_TRACE(Cidcache, Error, "Receivied Grixs Nodes(%d) Info is more than allocated Len",
                 nodes.size());
      break;
    }
    out += text;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool IsClusterNameText(const std::string &name) {
  if (name.empty() || name.size() > kNameMax) return false;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!isalnum(u) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

bool IsGrixHostText(const std::string &text) {
  if (text.empty() || text.size() > kNodesLineLimit) return false;
  size_t start = 0;
  // The bound is <=, not <, so that a trailing or doubled blank yields an empty node, which
  // IsHostPort refuses. The inner loop treats a trailing ';' the same way.
  while (start <= text.size()) {
    const size_t blank = text.find(' ', start);
    const std::string node =
        text.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
    size_t at = 0;
    while (at <= node.size()) {
      const size_t semi = node.find(';', at);
      if (!IsHostPort(node.substr(at, semi == std::string::npos ? std::string::npos : semi - at))) {
        return false;
      }
      if (semi == std::string::npos) break;
      at = semi + 1;
    }
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return true;
}

std::string BuildGlobalClustersText(
    const google::protobuf::RepeatedPtrField<fs::grix::ClusterGroupConf> &group,
    const std::string &defaultCluster, const std::string &localClusters) {
  std::string out;
  std::string line;
  // Only the first entry with the default cluster's name is considered, even if GroupLine drops
  // it; the second loop passes over every entry of that name.
  for (const fs::grix::ClusterGroupConf &entry : group) {
    if (entry.clustername() != defaultCluster) continue;
    if (GroupLine(entry, &line)) out += line;
    break;
  }
  for (const fs::grix::ClusterGroupConf &entry : group) {
    if (entry.clustername() != defaultCluster && GroupLine(entry, &line)) out += line;
  }
  std::istringstream local(localClusters);
  while (std::getline(local, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) {
      TESK_TRACE(Cidcache, Warn, "Failed to read tesk-clusters.conf file line %s : ", line.c_str());
      continue;
    }
    // For "  my.cluster secure=true h:7222" start is 2 and end is 12, so the name is "my.cluster"
    // and the rest of the line is copied as it stands, without the leading blanks.
    const size_t end = line.find(' ', start);
    const std::string name =
        line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (name[0] == '#') continue;
    // Compares by name alone, whether or not the group's entry became a line, so a cluster the
    // group names never takes its line from the local file.
    bool inGroup = false;
    for (const fs::grix::ClusterGroupConf &entry : group)
      inGroup = inGroup || entry.clustername() == name;
    if (inGroup) continue;
    out += name + " " + (end == std::string::npos ? std::string() : line.substr(end + 1)) + "\n";
  }
  return out;
}

}  // namespace tesk
