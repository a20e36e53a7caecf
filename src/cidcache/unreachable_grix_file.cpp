#include "cidcache/unreachable_grix_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cidcache/grix_backoff.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr size_t kHeader = 8;
constexpr size_t kRecordSize = 3472;
constexpr size_t kAddressesAt = 264;
constexpr size_t kAddressSize = 24;
constexpr size_t kCountsAt = 3064;
constexpr size_t kPortsAt = 3264;
constexpr size_t kEntriesAt = 3464;
constexpr size_t kAdditionalAt = 3468;
constexpr int32_t kFamilyIpv4 = 2;
constexpr int32_t kFamilyIpv6 = 23;

int32_t GetInt(const uint8_t *p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

void PutInt(uint8_t *p, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

size_t RecordAt(int index) { return kHeader + static_cast<size_t>(index) * kRecordSize; }

bool NameIs(const uint8_t *record, const std::string &cluster) {
  return strnlen(reinterpret_cast<const char *>(record), kUnreachableNameMax + 1) ==
             cluster.size() &&
         memcmp(record, cluster.data(), cluster.size()) == 0;
}

bool DecodeAddress(const uint8_t *p, IpAddr *out) {
  const int32_t family = GetInt(p + 16);
  if (family == kFamilyIpv4) {
    *out = IpAddr(static_cast<uint32_t>(GetInt(p)));
  } else if (family == kFamilyIpv6) {
    *out = IpAddr::FromIpv6Bytes(p, 16);
  } else {
    return false;
  }
  out->set_flags(p[20]);
  return true;
}

void EncodeAddress(const IpAddr &address, uint8_t *p) {
  memset(p, 0, kAddressSize);
  if (address.IsIpv4()) {
    PutInt(p, static_cast<int32_t>(address.Ipv4()));
    PutInt(p + 16, kFamilyIpv4);
  } else if (address.IsIpv6()) {
    memcpy(p, address.Ipv6Bytes(), 16);
    PutInt(p + 16, kFamilyIpv6);
  }
  p[20] = address.flags();
}

// Records in use, bounded to the file's 8.
int RecordsInUse(const UnreachableFileImage &image) {
  const int32_t used = GetInt(image.data());
  return used < 0 ? 0 : used > kUnreachableRecords ? kUnreachableRecords : used;
}

bool DecodeRecord(const uint8_t *record, UnreachableGrixTable *table) {
  const int32_t entries = GetInt(record + kEntriesAt);
  if (entries < 0 || entries > kUnreachableEntries) {
    TESK_TRACE(Cidcache, Debug, "Invalid number of grixs: %d", entries);
    return false;
  }
  UnreachableGrixTable out;
  out.numAdditionalIpPorts = GetInt(record + kAdditionalAt);
  if (out.numAdditionalIpPorts < 0 || out.numAdditionalIpPorts >= kUnreachableEntries) {
    TESK_TRACE(Cidcache, Debug, "Invalid number of additional ports: %d", out.numAdditionalIpPorts);
    return false;
  }
  int next = 0;
  for (int i = 0; i < entries; ++i) {
    const int32_t count = GetInt(record + kCountsAt + 4 * i);
    const int32_t port = GetInt(record + kPortsAt + 4 * i);
    if (count < 0 || count > kUnreachableAddresses - next || port < 0 || port > 0xffff) {
      TESK_TRACE(Cidcache, Debug, "Invalid grix entry %d in the unreachable grix file", i);
      return false;
    }
    UnreachableGrix entry;
    entry.port = static_cast<uint16_t>(port);
    for (int a = 0; a < count; ++a, ++next) {
      IpAddr address;
      if (!DecodeAddress(record + kAddressesAt + kAddressSize * next, &address)) return false;
      entry.addresses.push_back(address);
    }
    out.entries.push_back(entry);
  }
  *table = out;
  return true;
}

bool OpenPrivateFolder(const std::string &folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    TESK_TRACE(Cidcache, Error, "%s is not a private folder of this user, not using it",
               folder.c_str());
    return false;
  }
  return true;
}

}  // namespace

int UnreachableGrixTable::TotalAddresses() const {
  int total = 0;
  for (const UnreachableGrix &entry : entries) total += static_cast<int>(entry.addresses.size());
  return total;
}

std::string UnreachableGrixFolder(const std::string &temp) {
  std::string base = temp;
  if (base.empty()) {
    const char *env = getenv("TEMP");
    base = env && *env ? env : "/tmp";
  }
  const std::string folder = base + "/tesk-client." + std::to_string(geteuid());
  return OpenPrivateFolder(folder) ? folder : std::string();
}

std::string UnreachableGrixFilePath(const std::string &folder) {
  return folder + "/unreachableGrixs." + std::to_string(geteuid());
}

bool ReadUnreachableFile(const std::string &path, UnreachableFileImage *image) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_size == 0 || static_cast<size_t>(st.st_size) == kUnreachableFileSize);
  image->assign(kUnreachableFileSize, 0);
  size_t got = 0;
  while (ok && got < kUnreachableFileSize) {
    const ssize_t n = read(fd, image->data() + got, kUnreachableFileSize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (!ok || (got != 0 && got != kUnreachableFileSize)) {
    image->assign(kUnreachableFileSize, 0);
    return false;
  }
  return true;
}

bool FindUnreachableRecord(const UnreachableFileImage &image, const std::string &cluster,
                           UnreachableGrixTable *table, bool *corrupt) {
  if (corrupt) *corrupt = false;
  if (image.size() != kUnreachableFileSize) return false;
  if (cluster.size() > kUnreachableNameMax) {
    TESK_TRACE(Cidcache, Debug, "clusterName_: %s length is too long", cluster.c_str());
    return false;
  }
  const int used = RecordsInUse(image);
  for (int i = 0; i < used; ++i) {
    const uint8_t *record = image.data() + RecordAt(i);
    if (!NameIs(record, cluster)) continue;
    TESK_TRACE(Cidcache, Debug, "Found grix cluster information for: %s", cluster.c_str());
    const bool decoded = DecodeRecord(record, table);
    if (corrupt) *corrupt = !decoded;
    return decoded;
  }
  return false;
}

bool PutUnreachableRecord(UnreachableFileImage *image, const std::string &cluster,
                          const UnreachableGrixTable &table) {
  if (cluster.size() > kUnreachableNameMax ||
      table.entries.size() > static_cast<size_t>(kUnreachableEntries) ||
      table.TotalAddresses() > kUnreachableAddresses) {
    return false;
  }
  image->resize(kUnreachableFileSize);
  const int used = RecordsInUse(*image);
  int index = -1;
  for (int i = 0; i < used && index < 0; ++i) {
    if (NameIs(image->data() + RecordAt(i), cluster)) index = i;
  }
  if (index < 0 && used == kUnreachableRecords) {
    int32_t replace = GetInt(image->data() + 4);
    if (replace < 0 || replace >= kUnreachableRecords) replace = 0;
    index = replace;
    PutInt(image->data() + 4, (replace + 1) % kUnreachableRecords);
  } else if (index < 0) {
    index = used;
    PutInt(image->data(), used + 1);
  }
  uint8_t *record = image->data() + RecordAt(index);
  memset(record, 0, kRecordSize);
  memcpy(record, cluster.data(), cluster.size());
  int next = 0;
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const UnreachableGrix &entry = table.entries[i];
    PutInt(record + kCountsAt + 4 * i, static_cast<int32_t>(entry.addresses.size()));
    PutInt(record + kPortsAt + 4 * i, entry.port);
    for (const IpAddr &address : entry.addresses) {
      EncodeAddress(address, record + kAddressesAt + kAddressSize * next++);
    }
  }
  PutInt(record + kEntriesAt, static_cast<int32_t>(table.entries.size()));
  PutInt(record + kAdditionalAt, table.numAdditionalIpPorts);
  return true;
}

int WriteUnreachableFile(const std::string &path, const UnreachableFileImage &image) {
  if (image.size() != kUnreachableFileSize) return -1;
  srand(NowSeconds());
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    temporary = path + "." + std::to_string(getpid()) + "." + std::to_string(rand() % 1000);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return -1;
  size_t put = 0;
  while (put < image.size()) {
    const ssize_t n = write(fd, image.data() + put, image.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  const int writeErrno = errno;
  close(fd);
  if (put != image.size()) {
    TESK_TRACE(Cidcache, Error, "Failed to write to file:%s err: %d", temporary.c_str(),
               writeErrno);
    unlink(temporary.c_str());
    return -1;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    TESK_TRACE(Cidcache, Error, "Failed to rename: %s to: %s", temporary.c_str(), path.c_str());
    unlink(temporary.c_str());
    return error;
  }
  return 0;
}

bool UnreachableTablesDiffer(const UnreachableGrixTable &old, const UnreachableGrixTable &fresh) {
  if (old.numAdditionalIpPorts != fresh.numAdditionalIpPorts) {
    TESK_TRACE(Cidcache, Debug,
               "numAdditionalIpPorts mismatched need to persist to unreachableGrix");
    return true;
  }
  for (const UnreachableGrix &entry : old.entries) {
    if (entry.addresses.empty()) {
      TESK_TRACE(Cidcache, Debug,
                 "numIpsPerGrix is 0 in oldgrixinfo. need to persist unreachableGrix");
      return true;
    }
  }
  if (old.TotalAddresses() != fresh.TotalAddresses()) {
    TESK_TRACE(Cidcache, Debug,
               "newgrix and oldgrix count mismatch need to persistunreachableGrix");
    return true;
  }
  for (const UnreachableGrix &entry : old.entries) {
    for (const IpAddr &address : entry.addresses) {
      bool found = false;
      for (const UnreachableGrix &other : fresh.entries) {
        for (const IpAddr &candidate : other.addresses) found = found || candidate == address;
      }
      if (!found) {
        TESK_TRACE(Cidcache, Debug, "new unreachable grix entry found need to persist");
        return true;
      }
    }
  }
  return false;
}

}  // namespace tesk
