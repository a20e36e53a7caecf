/*
 * Builds the list of known clusters from core-site.xml, the clusters file and a local default, and
 * answers lookups by name, host or address. Text from every source ends up as a cluster line,
 * which is parsed into an entry and appended under the list's lock. Load order matters, because
 * the first entry is the default cluster. The clusters file can be read again later, which adds
 * new names but leaves known entries alone. One lock guards the list and the clients attached to
 * its entries, another guards the file's path and modification time; where both are needed, the
 * file lock is taken first.
 */
#include "config/fc_cluster_conf.h"

#include <strings.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <uriparser/Uri.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "config/client_services.h"
#include "platform/trace.h"
#include "platform/errno_text.h"
#include "security/cluster_options.h"

namespace tesk {

namespace {

constexpr int kDefaultPort = 7222;

// Passing null for %s is undefined in printf-style formatting, so a visible text replaces it.
const char *Nil(const char *text) { return text != nullptr ? text : "(nil)"; }

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens the clusters file for reading; a missing file is a warning, any
// other failure an error.
File OpenClustersFile(const std::string &path) {
  File file(std::fopen(path.c_str(), "r"));
  if (!file) {
    // Kept before tracing, which may change errno.
    int err = errno;
    if (err == ENOENT) {
      TESK_TRACE(LibHdfsFCClusterConf, Warn, "File %s not found", path.c_str());
    } else {
      TESK_TRACE(LibHdfsFCClusterConf, Error, "error opening %s, err: %s", path.c_str(),
                 ErrnoToString(err));
    }
  }
  return file;
}

// Splits at spaces; runs of spaces are one separator.
std::vector<std::string> SpaceTokens(const std::string &line) {
  // Only the space character separates: a tab stays inside its token.
  std::vector<std::string> tokens;
  size_t at = 0;
  while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    tokens.push_back(line.substr(at, end - at));
    at = end;
  }
  return tokens;
}

// A decimal port text: 0 for none or a value that is not positive, -1 for a
// value above 65535.
long PortOfText(const std::string &text) {
  if (text.empty()) return 0;
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  // "70000" gives -1, while "-5" and "abc" give 0. Callers treat 0 as no port and mostly use the
  // default one, so a value that is too large needs its own answer.
  if (errno == ERANGE || value > 65535) return -1;
  return value > 0 ? long(value) : 0;
}

// `parsed` tells a text that is no URI from a valid URI that merely lacks a part; a part that is
// absent is an empty string.
struct UriParts {
  bool parsed = false;
  std::string scheme;
  std::string host;
  std::string port;
};

UriParts ParseUri(const char *text) {
  UriParts parts;
  UriUriA uri;
  const char *error_pos = nullptr;
  if (uriParseSingleUriA(&uri, text, &error_pos) != URI_SUCCESS) return parts;
  // uriparser reports each part as a pair of pointers into the input text; copying them into
  // strings makes the result independent of that text.
  auto range = [](const UriTextRangeA &r) {
    return r.first != nullptr && r.afterLast != nullptr ? std::string(r.first, r.afterLast)
                                                        : std::string();
  };
  parts.parsed = true;
  parts.scheme = range(uri.scheme);
  parts.host = range(uri.hostText);
  parts.port = range(uri.portText);
  uriFreeUriMembersA(&uri);
  return parts;
}

bool IsTeskScheme(const std::string &scheme) {
  // A prefix test that ignores case, so longer schemes beginning with these six letters are
  // accepted as well.
  return scheme.size() >= 6 && strncasecmp(scheme.c_str(), "teskfs", 6) == 0;
}

const char *ElementText(const TiXmlElement *parent, const char *child) {
  const TiXmlElement *element = parent->FirstChildElement(child);
  if (element == nullptr) return nullptr;
  // An element without content has no child node, so it gives null just like a missing element.
  const TiXmlNode *node = element->FirstChild();
  return node != nullptr ? node->Value() : nullptr;
}

bool NonEmpty(const char *value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

// Returns true for an empty line and for a last line without a newline; false means that the end
// came before any character. The newline is not stored and the length has no limit.
bool ReadWholeLine(FILE *file, std::string *line) {
  line->clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    if (c == '\n') return true;
    line->push_back(char(c));
  }
  return any;
}

// The entry owns its hosts and both clients. Clients are destroyed through the service table,
// whose delete function accepts null.
FcClusterEntry::~FcClusterEntry() {
  for (fs::GrixHost *host : hosts) delete host;
  const ClientServices &services = GetClientServices();
  services.delete_client(client);
  services.delete_client(cidClient);
}

FennClient *FcClusterEntry::GetClient() {
  // Declared outside the `if` so that the lock is held until the return. An entry that has not
  // been appended to a list yet has no lock to take.
  std::unique_lock<std::mutex> lock;
  if (clusters_lock_ != nullptr) lock = std::unique_lock<std::mutex>(*clusters_lock_);
  // A client flagged for reclaiming is only forgotten here, not deleted, so the caller sees null
  // and can obtain a new one.
  if (client != nullptr && GetClientServices().is_reclaimable(client)) client = nullptr;
  return client;
}

FcClusterConf::FcClusterConf(const char *core_site_hint) {
  char path[4096];
  // A path that does not fit becomes empty: core-site.xml is still read, and opening the clusters
  // file then fails.
  if (GetClusterConfPath(path, sizeof(path)) != 0) path[0] = '\0';
  Load(path, true, true, core_site_hint);
}

FcClusterConf::FcClusterConf(const char *clusters_file, bool init_trace,
                             bool read_core_site, const char *core_site_hint) {
  Load(clusters_file, init_trace, read_core_site, core_site_hint);
}

FcClusterConf::~FcClusterConf() {
  // The entries are destroyed while the lock is held. The mutex is not recursive, so a delete
  // function must not call back into the locking methods of this object.
  std::lock_guard<std::mutex> lock(clustersLock_);
  clusters_.clear();
}

void FcClusterConf::Load(const char *clusters_file, bool init_trace, bool read_core_site,
                         const char *core_site_hint) {
  clustersFilePath_.assign(clusters_file != nullptr ? clusters_file : "");
  // Leaves room for the terminator in a 4096-byte path buffer.
  if (clustersFilePath_.size() > 4095) clustersFilePath_.resize(4095);
  if (init_trace) InitTrace(nullptr, nullptr, 64);
  // Has to come before the clusters file: a cluster named by fs.default.name is then appended
  // first and becomes the default cluster.
  if (read_core_site) {
    char path[4096];
    if (GetClientServices().get_core_site_xml_path(path, sizeof(path), core_site_hint) != 0) {
      // Without a path for core-site.xml the load ends here: no clusters are read and
      // clustersLoaded is not set.
      return;
    }
    ReadCoreSite(path);
  }
  File file = OpenClustersFile(clustersFilePath_);
  if (!file) {
    return;
  }
  // Refused lines are skipped inside ReadNextCluster, so null means the end of the file and one
  // bad line does not stop the loop.
  while (ReadNextCluster(file.get()) != nullptr) {
  }
  // Added last, so the local server is the default cluster only when nothing else was found.
  AddClusterForHostPort("127.0.0.1", kDefaultPort);
  clustersLoaded = true;
}

void FcClusterConf::ReadCoreSite(const char *path) {
  std::unique_ptr<TiXmlDocument> made(new (std::nothrow) TiXmlDocument(path));
  if (!made) {
    // Only the properties are lost: the clusters file is read as usual.
    TESK_TRACE(LibHdfsFCClusterConf, Warn, "'core-site.xml' could not be loaded from %s.", path);
    return;
  }
  TiXmlDocument &document = *made;
  // A missing or malformed file leaves every setting as it was.
  if (!document.LoadFile()) return;
  const TiXmlElement *root = document.FirstChildElement();
  if (root == nullptr) return;
  // Every child of the root is visited whatever its tag; those without a name are passed over.
  for (const TiXmlElement *property = root->FirstChildElement(); property != nullptr;
       property = property->NextSiblingElement()) {
    const char *name = ElementText(property, "name");
    if (!NonEmpty(name)) continue;
    ApplyProperty(name, ElementText(property, "value"));
  }
}

// Properties are applied in file order and some depend on earlier ones, so their order in the file
// can change the result. Names are compared without regard to case.
void FcClusterConf::ApplyProperty(const char *name, const char *value) {
  // A property without a value is ignored, whatever its name.
  if (value == nullptr) return;
  auto is = [name](const char *key) { return strcasecmp(name, key) == 0; };
  if (is("hbase.mappingrule.impl")) {
    builtInMappingRules = strcasecmp(value, "com.tesk.fs.TeskTableMappingRules") == 0;
  } else if (is("hbase.available")) {
    hbaseAvailable = strcasecmp(value, "true") == 0;
  } else if (is("hbase.table.namespace.mappings")) {
    // The flag is read as it is at this moment, so hbase.mappingrule.impl affects the mappings
    // only when it comes earlier in the file.
    if (builtInMappingRules) {
      mappingRules.reset(new TableMappingRules(value, std::strlen(value)));
      mappingRules->Dump();
    } else {
      mappingRules.reset();
    }
  } else if (is("fs.default.name")) {
    if (NonEmpty(value)) AddFromDefaultName(value);
  } else if (is("fs.tesk.disable.namecache")) {
    if (strcasecmp(value, "true") == 0) namecacheDisabled = true;
  } else if (is("fs.tesk.trace")) {
    SetClientTraceLevel(value);
  } else if (is("fs.tesk.block.size") || (is("dfs.block.size") && !blockSizeSet)) {
    // The specific key wins in either order. If dfs.block.size comes first, fs.tesk.block.size
    // replaces it; if it comes second, blockSizeSet keeps it out. Among several dfs.block.size
    // properties the first usable one counts.
    if (NonEmpty(value)) {
      const long long size = std::strtoll(value, nullptr, 10);
      if (size > 0) {
        blockSize = size;
        blockSizeSet = true;
      }
    }
  } else if (is("fs.tesk.fuseshard.chunksize")) {
    if (NonEmpty(value)) {
      long long size = std::atoll(value);
      if (size >= 1 && size <= 268435456) fuseShardChunkSize = size;
    }
  } else if (is("fs.tesk.bailout.on.library.mismatch")) {
    if (strcasecmp(value, "false") == 0) bailoutOnLibraryMismatch = false;
  } else if (is("dfs.umaskmode") || (is("dfs.umask") && !umaskSet)) {
    // Follows the same precedence as the block size: dfs.umaskmode replaces an earlier dfs.umask,
    // and a later dfs.umask is ignored once umaskSet is true.
    if (NonEmpty(value)) {
      int mask = std::atoi(value);
      if (mask > 0) {
        umask = mask;
        umaskSet = true;
      }
    }
  } else if (is("fs.tesk.working.dir")) {
    if (NonEmpty(value)) {
      workingDir = value;
      hasWorkingDir = true;
    }
  }
  // Every other name (among them the client properties read elsewhere) is
  // left alone here.
}

void FcClusterConf::AddFromDefaultName(const char *value) {
  UriParts uri = ParseUri(value);
  if (!uri.parsed || !IsTeskScheme(uri.scheme) || uri.host.empty()) return;
  // A port above 65535 would reach the host line cut to 16 bits, another
  // server's port: such a name gives no cluster.
  long port = PortOfText(uri.port);
  if (port < 0) return;
  AddClusterForHostPort(uri.host.c_str(), port > 0 ? int(port) : kDefaultPort);
}

// A line holds a name, then hosts and key=value options in any order: "alpha key=value n1:7222
// n2:7222" gives the name alpha, one option and up to two hosts. Null is returned for fewer than
// two tokens, for a refused option and when no host has an address.
std::unique_ptr<FcClusterEntry> FcClusterConf::ParseClusterLine(const std::string &line) {
  std::vector<std::string> tokens = SpaceTokens(line);
  if (tokens.size() < 2) return nullptr;
  std::unique_ptr<FcClusterEntry> entry(new FcClusterEntry());
  entry->name = tokens[0];
  // The hash covers the line up to the end of the name, leading spaces too.
  entry->hash = fs::String::HashCode(
      line.substr(0, line.find_first_not_of(' ') + tokens[0].size()).c_str());
  for (size_t i = 1; i < tokens.size(); ++i) {
    // Both consumers get a writable copy. For a host, the copy moves into host_texts_ and lives as
    // long as the entry; moving the pointer leaves the characters at the same address. An option's
    // copy is freed at the end of its turn.
    std::unique_ptr<char[]> text(new char[tokens[i].size() + 1]);
    std::memcpy(text.get(), tokens[i].c_str(), tokens[i].size() + 1);
    if (tokens[i].find('=') != std::string::npos) {
      if (SetClusterOptionEntry(entry->name.c_str(), text.get()) != 0) return nullptr;
      continue;
    }
    // Hosts beyond the limit are skipped, not an error, and the loop goes on because options may
    // still follow.
    if (entry->hosts.size() >= size_t(kMaxHostsPerCluster)) continue;
    std::unique_ptr<fs::GrixHost> host(new fs::GrixHost(text.get()));
    // A host without addresses is dropped and does not use up the host limit.
    if (host->GetNumIps() == 0) continue;
    entry->hosts.push_back(host.release());
    entry->host_texts_.push_back(std::move(text));
  }
  if (entry->hosts.empty()) return nullptr;
  NoteClusterOptionsParsed();
  return entry;
}

// Takes ownership. Null is passed through, so callers can hand over the parser's result without
// testing it.
FcClusterEntry *FcClusterConf::Append(std::unique_ptr<FcClusterEntry> entry) {
  if (!entry) return nullptr;
  // Set before the entry becomes visible to other threads, so that GetClient on a listed entry
  // takes the list's lock.
  entry->clusters_lock_ = &clustersLock_;
  std::lock_guard<std::mutex> lock(clustersLock_);
  clusters_.push_back(std::move(entry));
  // The list holds pointers to entries, so the returned address stays valid when the list grows.
  return clusters_.back().get();
}

FcClusterEntry *FcClusterConf::ReadNextCluster(FILE *file) {
  std::string line;
  while (ReadWholeLine(file, &line)) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] == '#') continue;
    // A line that gives no cluster is passed over and reading continues.
    if (FcClusterEntry *entry = Append(ParseClusterLine(line.substr(start)))) return entry;
  }
  return nullptr;
}

// Removes one trailing newline and does not look for an existing cluster of that name; callers
// that want no duplicates search first, as RereadClustersFile does.
FcClusterEntry *FcClusterConf::AddClusterFromLine(const char *line) {
  if (line == nullptr) return nullptr;
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return Append(ParseClusterLine(text));
}

FcClusterEntry *FcClusterConf::GetDefaultCluster() {
  std::lock_guard<std::mutex> lock(clustersLock_);
  // The front entry is the one appended first, which makes it the default.
  return clusters_.empty() ? nullptr : clusters_.front().get();
}

const char *FcClusterConf::GetDefaultClusterName() {
  FcClusterEntry *entry = GetDefaultCluster();
  return entry != nullptr ? entry->name.c_str() : nullptr;
}

// The caller must hold clustersLock_. This function does not take it, since locking a std::mutex
// twice in one thread is undefined. Among entries of equal name, the oldest is found.
FcClusterEntry *FcClusterConf::FindClusterLocked(const char *name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  for (auto &entry : clusters_) {
    if (strcasecmp(entry->name.c_str(), name) == 0) return entry.get();
  }
  return nullptr;
}

FcClusterEntry *FcClusterConf::FindCluster(const char *name) {
  std::lock_guard<std::mutex> lock(clustersLock_);
  return FindClusterLocked(name);
}

FcClusterEntry *FcClusterConf::FindClusterByHostPort(const char *host, uint16_t port) {
  if (host == nullptr || host[0] == '\0') return nullptr;
  // Port 0 means that the text is a cluster name, not a host. This has to be settled before
  // locking, because FindCluster takes the same lock.
  if (port == 0) return FindCluster(host);
  std::lock_guard<std::mutex> lock(clustersLock_);
  for (auto &entry : clusters_) {
    for (const fs::GrixHost *grix : entry->hosts) {
      if (grix->GetPort() != port) continue;
      if (grix->GetHostName() != nullptr && strcasecmp(grix->GetHostName(), host) == 0) {
        return entry.get();
      }
      // The host name did not match, but the text may be an address, which is compared with the
      // addresses of the listed host.
      IpAddr addr;
      if (addr.Parse(host, false) && grix->ContainsIP(&addr)) return entry.get();
    }
  }
  return nullptr;
}

// Tries the hosts from left to right and returns the first cluster found; unusable items are
// skipped without ending the search.
FcClusterEntry *FcClusterConf::FindClusterByHostList(const char *list) {
  if (list == nullptr || list[0] == '\0') return nullptr;
  if (std::strlen(list) >= size_t(kMaxHostListLength)) {
    TESK_TRACE(LibHdfsFCClusterConf, Error, "Length of hosts string too large");
    return nullptr;
  }
  std::string copy(list);
  size_t at = 0;
  // Position size() is still allowed, which handles a trailing comma: "a," gives "a", then one
  // empty item that is skipped, and then `at` passes the end.
  while (at <= copy.size()) {
    size_t comma = copy.find(',', at);
    if (comma == std::string::npos) comma = copy.size();
    std::string item = copy.substr(at, comma - at);
    at = comma + 1;
    if (item.empty()) continue;
    TESK_TRACE(LibHdfsFCClusterConf, Debug, "Token %s", item.c_str());
    long port = kDefaultPort;
    size_t colon = item.find(':');
    if (colon != std::string::npos) {
      std::string port_text = item.substr(colon + 1);
      port = PortOfText(port_text);
      if (port < 0) continue;  // out of range: no such host
      // PortOfText gives 0 for several cases. "node:-5" is skipped here, while "node:" and
      // "node:0" keep port 0, so the item is looked up as a cluster name.
      if (port == 0 && std::atoll(port_text.c_str()) != 0) continue;
      item.resize(colon);
    }
    TESK_TRACE(LibHdfsFCClusterConf, Debug, "host: %s, port: %ld", item.c_str(), port);
    if (FcClusterEntry *entry = FindClusterByHostPort(item.c_str(), uint16_t(port))) {
      return entry;
    }
  }
  return nullptr;
}

int FcClusterConf::QueryDns(const char *) {
  TESK_TRACE(LibHdfsFCClusterConf, Error, "QueryDns: not implemented");
  return -1;
}

// The name must match exactly, unlike in FindCluster, which ignores case. The scan continues after
// a matching name, so the hosts of all entries with that name are considered.
bool FcClusterConf::ClusterContainsIP(const char *name, const IpAddr *addr, int port) {
  if (name == nullptr || addr == nullptr) return false;
  std::lock_guard<std::mutex> lock(clustersLock_);
  for (auto &entry : clusters_) {
    if (entry->name != name) continue;
    for (const fs::GrixHost *host : entry->hosts) {
      if (host->GetPort() == port && host->ContainsIP(addr)) return true;
    }
  }
  return false;
}

FcClusterEntry *FcClusterConf::AddClusterForHostPort(const char *host, int port) {
  if (host == nullptr || host[0] == '\0') return nullptr;
  char line[1024];
  // The text is written twice because a cluster line needs a name before its hosts: node1 and 7222
  // give "node1:7222 node1:7222", a cluster named after its only host.
  int n = std::snprintf(line, sizeof(line), "%s:%d %s:%d", host, port, host, port);
  // snprintf returns the length the full text would need, so a result of 1024 or more means that
  // it was cut. A cut line could name another host or port and is refused.
  if (n < 0 || size_t(n) >= sizeof(line)) {
    TESK_TRACE(LibHdfsFCClusterConf, Error, "Length of hosts string too large");
    return nullptr;
  }
  return AddClusterFromLine(line);
}

// The first item serves as the name, exactly as written, and again as a host: "a,b:7000" becomes
// "a a:7222 b:7000 ". A list of nothing but commas builds an empty line, which gives null.
FcClusterEntry *FcClusterConf::AddClusterFromHostList(const char *list) {
  if (list == nullptr || list[0] == '\0') return nullptr;
  TESK_TRACE(LibHdfsFCClusterConf, Debug, "Add %s", list);
  if (std::strlen(list) >= size_t(kMaxHostListLength)) {
    TESK_TRACE(LibHdfsFCClusterConf, Error, "Length of hosts string too large");
    return nullptr;
  }
  std::string copy(list);
  std::string line;
  size_t at = 0;
  bool first = true;
  while (at <= copy.size()) {
    size_t comma = copy.find(',', at);
    if (comma == std::string::npos) comma = copy.size();
    std::string item = copy.substr(at, comma - at);
    at = comma + 1;
    if (item.empty()) continue;
    TESK_TRACE(LibHdfsFCClusterConf, Debug, "token %s", item.c_str());
    if (first) line += item + " ";
    first = false;
    line += item;
    if (item.find(':') == std::string::npos) line += ":7222";
    line += " ";
  }
  // The line built repeats the first item and adds ports: refuse it when it
  // outgrows the line buffer of the readers.
  if (line.size() >= size_t(kMaxHostListLength)) {
    TESK_TRACE(LibHdfsFCClusterConf, Error, "Length of hosts string too large");
    return nullptr;
  }
  TESK_TRACE(LibHdfsFCClusterConf, Debug, "Line complete %s", line.c_str());
  return AddClusterFromLine(line.c_str());
}

int FcClusterConf::AddClusterFromUri(const char *text) {
  if (text == nullptr) return EINVAL;
  UriParts uri = ParseUri(text);
  if (!uri.parsed || !IsTeskScheme(uri.scheme)) return EINVAL;
  // A URI without a host is accepted and adds nothing, so 0 does not prove that a cluster was
  // added.
  if (uri.host.empty()) return 0;
  long port = PortOfText(uri.port);
  if (port < 0) return EINVAL;
  AddClusterForHostPort(uri.host.c_str(), port > 0 ? int(port) : kDefaultPort);
  return 0;
}

// Packs the addresses of all hosts into one shared array; each host records where its run starts
// and how long it is. Returns the number of addresses, not of hosts. With a null argument it
// returns 0 and leaves the list untouched.
int FcClusterConf::GetGrixHostList(FcClusterEntry *entry, GrixHostList *list) {
  if (entry == nullptr || list == nullptr) return 0;
  int written = 0;
  int hosts = 0;
  for (fs::GrixHost *host : entry->hosts) {
    if (hosts >= GrixHostList::kMaxHosts) break;
    IpAddr *ips = nullptr;
    int count = 0;
    host->GetIPs(&ips, &count);
    // The last host that fits may get only some of its addresses, since its count is cut to the
    // room left.
    if (written + count > GrixHostList::kMaxAddresses)
      count = GrixHostList::kMaxAddresses - written;
    // Normally means that the array is full, as ParseClusterLine keeps out hosts without
    // addresses.
    if (count <= 0) break;
    list->firstAddress[hosts] = &list->addresses[written];
    for (int i = 0; i < count; ++i) list->addresses[written + i] = ips[i];
    list->addressCount[hosts] = count;
    list->port[hosts] = host->GetPort();
    written += count;
    ++hosts;
  }
  list->hostCount = hosts;
  return written;
}

// Replaces the pointer without deleting an earlier client. Null is ignored; clearing is left to
// ForgetClusterClient.
void FcClusterConf::SetClusterClient(FcClusterEntry *entry, FennClient *client) {
  if (entry == nullptr || client == nullptr) return;
  std::lock_guard<std::mutex> lock(clustersLock_);
  entry->client = client;
}

void FcClusterConf::ForgetClusterClient(FcClusterEntry *entry, FennClient *client) {
  if (entry == nullptr) return;
  std::lock_guard<std::mutex> lock(clustersLock_);
  // Cleared only when it is still the same client, so a late call for an old client cannot remove
  // its successor.
  if (entry->client == client) entry->client = nullptr;
}

void FcClusterConf::SetClusterCidClient(FcClusterEntry *entry, FennClient *client) {
  if (entry == nullptr || client == nullptr) return;
  std::lock_guard<std::mutex> lock(clustersLock_);
  entry->cidClient = client;
}

// The service functions are called without clustersLock_ held. The update function receives this
// object and may use its locking methods, which would deadlock otherwise.
int FcClusterConf::UpdateClustersFromGNS() {
  FcClusterEntry *entry = GetDefaultCluster();
  if (entry == nullptr) {
    TESK_TRACE(LibHdfsFCClusterConf, Error,
               "UpdateClustersFromGNS: failed to get default cluster ");
    return -1;
  }
  FennClient *client = entry->GetClient();
  if (client == nullptr) {
    int error = 0;
    client = GetClientServices().get_client_for_cluster(entry->name.c_str(), &error);
    if (client == nullptr) {
      TESK_TRACE(LibHdfsFCClusterConf, Warn,
                 "UpdateClustersFromGNS: failed to get default clnt object %d ", error);
      return -1;
    }
  }
  int status = GetClientServices().update_global_conf(client, this);
  if (status != 0) {
    TESK_TRACE(LibHdfsFCClusterConf, Error,
               "UpdateClustersFromGNS: failed to update clusters from GNS.");
  }
  return status;
}

// Only adds: a known name keeps its entry even if its line has changed, and names gone from the
// file stay in the list. The file lock is held throughout, and FindCluster and Append take the
// list lock inside it, so code holding the list lock must not ask for the file lock.
int FcClusterConf::RereadClustersFile() {
  std::lock_guard<std::mutex> file_lock(fileLock_);
  File file = OpenClustersFile(clustersFilePath_);
  if (!file) {
    return -1;
  }
  std::string line;
  while (ReadWholeLine(file.get(), &line)) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] == '#') continue;
    std::string rest = line.substr(start);
    // With no space in the line, find gives npos and the whole line is the name.
    std::string name = rest.substr(0, rest.find(' '));
    if (name.empty()) continue;
    if (FindCluster(name.c_str()) != nullptr) continue;
    AddClusterFromLine(rest.c_str());
  }
  return 0;
}

// Lists names in file order and adds clusters not yet known on the way. The caller frees each
// stored name, as it comes from strdup. On failure `count` is not written.
int FcClusterConf::GetClusterNames(char **names, int size, int *count) {
  if (names == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> file_lock(fileLock_);
  File file = OpenClustersFile(clustersFilePath_);
  if (!file) {
    return -1;
  }
  int stored = 0;
  std::string line;
  // The room is tested first, so no further line is read once the array is full, and clusters on
  // later lines are not added by this call.
  while (stored < size && ReadWholeLine(file.get(), &line)) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] == '#') continue;
    std::string rest = line.substr(start);
    std::string name = rest.substr(0, rest.find(' '));
    if (name.empty()) continue;
    // The line is parsed only when the name is unknown; a line that is then refused does not
    // appear in the result.
    if (FindCluster(name.c_str()) == nullptr && AddClusterFromLine(rest.c_str()) == nullptr) {
      continue;
    }
    names[stored] = strdup(name.c_str());
    if (names[stored] != nullptr) ++stored;
  }
  if (count != nullptr) *count = stored;
  return 0;
}

int FcClusterConf::RenameFile(const char *from, const char *to) {
  int result = std::rename(from, to);
  if (result != 0) {
    TESK_TRACE(LibHdfsFCClusterConf, Error, "Failed to rename: %s to: %s err: %d ", Nil(from),
               Nil(to), errno);
  }
  return result;
}

bool FcClusterConf::SetClustersFile(const char *path) {
  if (path == nullptr) {
    TESK_TRACE(LibHdfsFCClusterConf, Error, "confFile file is empty");
    return false;
  }
  {
    // Locked only for the comparison, then released, so other users of the path do not wait while
    // the new file is tried.
    std::lock_guard<std::mutex> file_lock(fileLock_);
    if (clustersFilePath_ == path) {
      TESK_TRACE(LibHdfsFCClusterConf, Info, "Cluster conf file: %s updated\n", path);
      return true;
    }
  }
  // Opened only to prove that it can be read; its clusters are not loaded here, and on failure the
  // old path stays in use.
  File file(std::fopen(path, "r"));
  if (!file) {
    TESK_TRACE(LibHdfsFCClusterConf, Error, "Error opening %s, err=%s\n", path,
               ErrnoToString(errno));
    return false;
  }
  file.reset();
  {
    std::lock_guard<std::mutex> file_lock(fileLock_);
    clustersFilePath_.assign(path);
    if (clustersFilePath_.size() > 4095) clustersFilePath_.resize(4095);
  }
  TESK_TRACE(LibHdfsFCClusterConf, Info, "Cluster conf file: %s updated\n", path);
  return true;
}

// Returns 1 for a change, 0 for none and -1 when the file cannot be examined. The new time is
// remembered, so a change is reported to one caller only. While no time is stored, an existing
// file counts as changed.
int FcClusterConf::ClustersFileChanged() {
  std::lock_guard<std::mutex> file_lock(fileLock_);
  struct stat status;
  if (stat(clustersFilePath_.c_str(), &status) != 0) return -1;
  // Tests for difference, not for newer, so a file replaced by an older one is noticed too.
  if (clustersFileMtime_ != 0 && clustersFileMtime_ == int64_t(status.st_mtime)) return 0;
  TESK_TRACE(LibHdfsFCClusterConf, Debug, "File at %s has been modified ",
             clustersFilePath_.c_str());
  clustersFileMtime_ = int64_t(status.st_mtime);
  return 1;
}

// Returns a copy, which stays valid after the lock is released even if SetClustersFile changes the
// path.
std::string FcClusterConf::ClustersFilePath() {
  std::lock_guard<std::mutex> file_lock(fileLock_);
  return clustersFilePath_;
}

namespace {

// The mutex puts installers in sequence, while readers use just the atomic pointer.
std::mutex g_process_conf_mutex;
std::atomic<FcClusterConf *> g_process_conf{nullptr};

}  // namespace

// The acquire load pairs with the release store in InstallProcessClusterConf, so a thread that
// sees the pointer also sees the fully built object. Null means that nothing is installed yet.
FcClusterConf *ProcessClusterConf() { return g_process_conf.load(std::memory_order_acquire); }

// Takes ownership of `conf`. The first installation wins and a later object is deleted, so the
// caller must go on with the returned pointer, not its own.
FcClusterConf *InstallProcessClusterConf(FcClusterConf *conf) {
  std::lock_guard<std::mutex> lock(g_process_conf_mutex);
  FcClusterConf *installed = g_process_conf.load(std::memory_order_acquire);
  if (installed != nullptr) {
    // Installing the current object again must not delete it.
    if (conf != installed) delete conf;
    return installed;
  }
  g_process_conf.store(conf, std::memory_order_release);
  return conf;
}

size_t FcClusterConf::ClusterCount() {
  std::lock_guard<std::mutex> lock(clustersLock_);
  return clusters_.size();
}

}  // namespace tesk
