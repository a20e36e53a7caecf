// Ticket files (one "cluster base64" line per cluster) and key files (one
// base64 token); the payload is an encrypted block under keyFileKey.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/bounded_format.h"
#include "platform/errno_text.h"
#include "security/key_file_key.h"
#include "security/security.h"
#include "security/security_log.h"
#include "security/security_mutex.h"

namespace tesk {
namespace fs {

namespace {

constexpr int kTicketLineMax = 65536;   // a line, its newline included, is shorter
constexpr int kKeyPayloadMax = 256;

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

int TrailingPads(const unsigned char *text, int len) {
  if (len >= 2 && text[len - 1] == '=' && text[len - 2] == '=') return 2;
  if (len >= 1 && text[len - 1] == '=') return 1;
  return 0;
}

// Splits at blanks and tabs.
std::vector<std::string> Tokens(const std::string &line) {
  std::vector<std::string> tokens;
  size_t at = 0;
  while (at < line.size()) {
    size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos) end = line.size();
    tokens.push_back(line.substr(start, end - start));
    at = end;
  }
  return tokens;
}

bool IsComment(const std::vector<std::string> &tokens) {
  return tokens.empty() || tokens[0][0] == '#';
}

// Reads one line of at most `max` bytes (newline included) into `line`,
// without the newline. 0 at end of file, else 1; -1 for a longer line,
// whose first max - 1 bytes are kept and whose rest is skipped, so that no
// piece of it is ever read as a line of its own.
int ReadLine(FILE *file, size_t max, std::string *line) {
  line->clear();
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    if (c == '\n') return 1;
    if (line->size() + 1 >= max) {
      while ((c = std::fgetc(file)) != EOF && c != '\n') {
      }
      return -1;
    }
    line->push_back(char(c));
  }
  return line->empty() ? 0 : 1;
}

// Opens a ticket or key file for reading. A file that is not a regular
// file owned by the effective user (or root), or that others may write,
// is refused (13) with an error line: its tickets or keys could be anyone's.
// Other failures give the open's error number.
int OpenOwnFile(const char *path, const char *kind, File *file) {
  // Non-blocking until it is known to be a regular file (a FIFO would
  // block the open).
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    const int err = errno;
    close(fd);
    return err;
  }
  const uid_t owner = status.st_uid;
  const uid_t me = geteuid();
  const char *refusal = nullptr;
  char why[96];
  if (!S_ISREG(status.st_mode)) {
    refusal = "not a regular file";
  } else if (owner != me && owner != 0) {
    std::snprintf(why, sizeof(why), "owned by uid %u, not by uid %u or root", unsigned(owner),
                  unsigned(me));
    refusal = why;
  } else if ((status.st_mode & S_IWOTH) != 0) {
    refusal = "others may write it";
  }
  if (refusal != nullptr) {
    close(fd);
    SecError("Refusing %s %s: %s\n", kind, path, refusal);
    return EACCES;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file->reset(fdopen(fd, "r"));
  if (!*file) {
    const int err = errno;
    close(fd);
    return err;
  }
  return 0;
}

bool FileMtime(const char *path, int64_t *mtime) {
  struct stat status;
  if (stat(path, &status) != 0) return false;
  *mtime = int64_t(status.st_mtime);
  return true;
}

}  // namespace

void Security::GetKeyForKeyFile(Key *key) {
  unsigned char bytes[32];
  if (KeyFileKey(bytes)) {
    key->set_key(bytes, sizeof(bytes));
  } else {
    key->clear_key();
  }
}

int Security::GetEncodedLengthForKeyFileData(int n) {
  return n <= 0 ? 0 : ((n + 34) / 3) * 4;
}

int Security::GetDecodedLengthForKeyFileData(const unsigned char *text, int len) {
  if (text == nullptr || len <= 0) return 0;
  int a = (len / 4) * 3;
  switch (TrailingPads(text, len)) {
    case 1: return a - 33;
    case 2: return a - 34;
    default: return a == 0 ? 0 : a - 32;
  }
}

int Security::EncodeDataForWritingToKeyFile(const unsigned char *in, int n,
                                            unsigned char *out, int capacity,
                                            int *out_len) {
  int local = 0;
  if (out_len == nullptr) out_len = &local;
  *out_len = 0;
  int needed = GetEncodedLengthForKeyFileData(n);
  if (capacity < needed) return ENOSPC;
  if (n == 0) return 0;
  Key key;
  GetKeyForKeyFile(&key);
  std::vector<unsigned char> block(size_t(n) + 32);
  int block_len = 0;
  int err = Encrypt(&key, in, n, block.data(), int(block.size()), &block_len);
  if (err != 0) return err;
  std::vector<unsigned char> text(size_t(needed) + 1);
  int text_len = EVP_EncodeBlock(text.data(), block.data(), block_len);
  if (text_len <= 0 || text_len > needed) return EIO;
  std::memcpy(out, text.data(), size_t(text_len));
  *out_len = text_len;
  return 0;
}

int Security::DecodeDataFromKeyFile(const unsigned char *text, int len, unsigned char *out,
                                    int capacity, int *out_len) {
  int local = 0;
  if (out_len == nullptr) out_len = &local;
  *out_len = 0;
  if (text == nullptr || len < 0) return EINVAL;
  int a = (len / 4) * 3 - TrailingPads(text, len);
  int payload = a <= 0 ? 0 : a - 32;
  if (capacity < payload) return ENOSPC;
  if (len == 0) return 0;
  if (len % 4 != 0) return EIO;
  std::vector<unsigned char> block(size_t(len / 4) * 3 + 1);
  int decoded = EVP_DecodeBlock(block.data(), text, len);
  if (decoded < 0) return EIO;
  decoded -= TrailingPads(text, len);
  Key key;
  GetKeyForKeyFile(&key);
  return Decrypt(&key, block.data(), decoded, out, capacity, out_len);
}

int TicketAndKeyStore::SetTicketAndKeyWithEncodedString(Security *security,
                                                        const char *cluster,
                                                        const char *base64) {
  if (security == nullptr || base64 == nullptr) return EINVAL;
  const auto *text = reinterpret_cast<const unsigned char *>(base64);
  int len = int(std::strlen(base64));
  if (len <= 32) {
    SecError("Failed to parse (decode phase) the TicketAndKeyLine \n");
    return EBADF;
  }
  if (Security::GetDecodedLengthForKeyFileData(text, len) >= kTicketLineMax + 1) {
    SecError("TicketAndKey line too big\n");
    return E2BIG;
  }
  std::vector<unsigned char> payload(kTicketLineMax);
  int payload_len = 0;
  int err = security->DecodeDataFromKeyFile(text, len, payload.data(), int(payload.size()),
                                            &payload_len);
  if (err != 0) {
    SecError("Failed to parse (decode phase) the TicketAndKeyLine err: %d\n", err);
    return EBADF;
  }
  TicketAndKey tk;
  if (!tk.ParseFromArray(payload.data(), payload_len)) {
    SecError("Failed to parse (parse protobuf phase) the TicketAndKeyLine entry err %u\n", 0u);
    return EBADF;
  }
  ServerKeyType type = GrixKey;
  const std::string &blob = tk.encryptedticket();
  if (blob.empty() ||
      security->GetTicketKeyType(reinterpret_cast<const unsigned char *>(blob.data()),
                                 int(blob.size()), &type) != 0) {
    SecError("Failed to parse ticket in the TicketAndKeyLine \n");
    return EBADF;
  }
  if (type == KrellUtilKey) type = ServerKey;
  if (!IsValidType(type)) return EINVAL;
  SecInfo("Adding TicketAndKey entry for cluster %s keyType: %d\n",
          cluster ? cluster : "(nil)", int(type));
  return SetTicketAndKey(type, cluster, &tk);
}

int TicketAndKeyStore::SetTicketAndKeyFile(Security *security, const char *path, bool) {
  if (path == nullptr) return EINVAL;
  File file;
  if (const int err = OpenOwnFile(path, "ticket and key file", &file)) {
    SecInfo("Failed to open ticket and key file %s, err %s (%u)\n", path,
            ErrnoToString(err), unsigned(err));
    return err;
  }
  std::string line;
  int got;
  while ((got = ReadLine(file.get(), kTicketLineMax, &line)) != 0) {
    if (got < 0) {
      SecError("TicketAndKey line too big\n");
      return E2BIG;
    }
    std::vector<std::string> tokens = Tokens(line);
    if (IsComment(tokens)) continue;
    if (tokens.size() < 2) {
      SecError("TicketAndKey file %s parsing failed clusterName %s\n", path,
               tokens[0].c_str());
      return EINVAL;
    }
    int err = SetTicketAndKeyWithEncodedString(security, tokens[0].c_str(),
                                               tokens[1].c_str());
    if (err != 0) {
      SecError("Failed to SetTicketAndKeyWithEncodedString err %u\n", unsigned(err));
      return err;
    }
  }
  return 0;
}

int KeyStore::SetKeyFile(Security *security, ServerKeyType type, const char *path) {
  if (security == nullptr || path == nullptr) return EINVAL;
  File file;
  if (const int err = OpenOwnFile(path, "key file", &file)) {
    SecDebug("Failed to open ticket and key file %s, err %s (%u)\n", path,
             ErrnoToString(err), unsigned(err));
    return err;
  }
  std::string line;
  std::vector<std::string> tokens;
  int got;
  // Key files have short lines; a longer comment is skipped whole.
  while ((got = ReadLine(file.get(), 256, &line)) != 0) {
    tokens = Tokens(line);
    if (!IsComment(tokens)) break;
    tokens.clear();
  }
  if (tokens.empty()) return 0;
  const auto *text = reinterpret_cast<const unsigned char *>(tokens[0].c_str());
  int len = int(tokens[0].size());
  if (got < 0 || Security::GetDecodedLengthForKeyFileData(text, len) > kKeyPayloadMax) {
    SecError("TicketAndKey file %s line too big\n", path);
    return E2BIG;
  }
  unsigned char payload[kKeyPayloadMax];
  int payload_len = 0;
  int err = security->DecodeDataFromKeyFile(text, len, payload, sizeof(payload), &payload_len);
  if (err != 0) {
    SecError("Failed to parse (decode phase) the KeyFile entry for file %s err %u\n", path,
             unsigned(err));
    return EBADF;
  }
  Key key;
  if (!key.ParseFromArray(payload, payload_len)) {
    SecError("Failed to parse (parse protobuf phase) the KeyFile entry for file %s err %u\n",
             path, 0u);
    return EBADF;
  }
  SetKey(type, &key);
  SecRpcLog(__LINE__, "Obtained Grix key from %s\n", path);
  return 0;
}

int KeyStore::SetKeyFileInternal(Security *security, ServerKeyType type, const char *path) {
  return SetKeyFile(security, type, path);
}

int Security::SetKeyFile(ServerKeyType type, const char *path) {
  std::lock_guard<std::mutex> lock(SecurityMutex());
  return key_store_->SetKeyFile(this, type, path);
}

int Security::SetKeyFileInternal(ServerKeyType type, const char *path) {
  std::lock_guard<std::mutex> lock(SecurityMutex());
  return key_store_->SetKeyFileInternal(this, type, path);
}

int Security::GetUserTicketAndKeyFileLocation(unsigned char *buf, int len) {
  if (buf == nullptr || len <= 0) return ENOSPC;
  char *out = reinterpret_cast<char *>(buf);
  const char *location = std::getenv("TESK_TICKETFILE_LOCATION");
  int err;
  if (location != nullptr) {
    err = FormatPath(out, size_t(len), "%s", location);
  } else {
    err = FormatPath(out, size_t(len), "%s/teskticket_%s",
                     temp_folder_ != nullptr ? temp_folder_ : "/tmp", login_name_);
  }
  return err == 0 ? 0 : ENOSPC;
}

int Security::SetTicketAndKeyFileLockTaken(const char *path) {
  return ticket_store_->SetTicketAndKeyFile(this, path);
}

int Security::SetTicketAndKeyFile(const char *path) {
  std::lock_guard<std::mutex> lock(SecurityMutex());
  int err = SetTicketAndKeyFileLockTaken(path);
  if (err != 0) return err;
  ticket_file_path_ = path;
  has_ticket_file_path_ = true;
  int64_t mtime = 0;
  if (FileMtime(path, &mtime)) ticketFileLastModifiedTime_ = mtime;
  return 0;
}

int Security::AddNewTeskServerTicketEntries(const char *path) {
  std::lock_guard<std::mutex> lock(SecurityMutex());
  return SetTicketAndKeyFileLockTaken(path);
}

int Security::SetTicketAndKeyWithEncodedString(const char *cluster, const char *base64) {
  std::lock_guard<std::mutex> lock(SecurityMutex());
  return ticket_store_->SetTicketAndKeyWithEncodedString(this, cluster, base64);
}

int64_t Security::GetTicketUpdatedTimeLocked() {
  if (!has_ticket_file_path_) return -1;
  int64_t mtime = 0;
  if (!FileMtime(ticket_file_path_.c_str(), &mtime)) {
    SecDebug("stat on ticket file %s failed\n", ticket_file_path_.c_str());
    return -1;
  }
  return mtime;
}

int64_t Security::GetTicketUpdatedTime() {
  std::lock_guard<std::mutex> lock(SecurityMutex());
  return GetTicketUpdatedTimeLocked();
}

bool Security::IsTicketFileUpdatedLocked() {
  return ticketFileLastModifiedTime_ < GetTicketUpdatedTimeLocked();
}

bool Security::IsTicketFileUpdated() {
  std::lock_guard<std::mutex> lock(SecurityMutex());
  return IsTicketFileUpdatedLocked();
}

int Security::GetAndSetTicketAndKeyFile() {
  int64_t new_time = 0;
  if (has_ticket_file_path_) {
    const char *path = ticket_file_path_.c_str();
    if (!FileMtime(path, &new_time)) {
      SecDebug("stat on ticket file %s failed\n", path);
      return 0;
    }
    if (ticketFileLastModifiedTime_ >= new_time) {
      SecDebug("ticket file %s is not modifed since last check. file mtime %zu "
               "ticketFileLastModifiedTime_ %zu\n",
               path, size_t(new_time), size_t(ticketFileLastModifiedTime_));
      return 0;
    }
    SecDebug("ticket file %s is modifed since last check. file mtime %zu "
             "ticketFileLastModifiedTime_ %zu\n",
             path, size_t(new_time), size_t(ticketFileLastModifiedTime_));
  } else {
    unsigned char location[256];
    if (GetUserTicketAndKeyFileLocation(location, sizeof(location)) != 0) return ENOENT;
    ticket_file_path_ = reinterpret_cast<char *>(location);
    has_ticket_file_path_ = true;
    if (!FileMtime(ticket_file_path_.c_str(), &new_time)) {
      new_time = ticketFileLastModifiedTime_;
    }
  }
  const char *path = ticket_file_path_.c_str();
  SecDebug("GetAndSetTicketAndKeyFile: Using ticketfile %s\n", path);
  int err = SetTicketAndKeyFileLockTaken(path);
  if (err != 0) {
    SecDebug("Failed to set ticket and key file %s, err %s (%u)\n", path, ErrnoToString(err),
             unsigned(err));
    return ENOENT;
  }
  ticketFileLastModifiedTime_ = new_time;
  return 0;
}

int Security::GetTicketAndKeyForCluster(ServerKeyType type, const char *cluster,
                                        TicketAndKey *out) {
  std::lock_guard<std::mutex> lock(SecurityMutex());
  int64_t updated = GetTicketUpdatedTimeLocked();
  if (ticketFileLastModifiedTime_ >= updated && ticket_store_->IsValidType(type) &&
      ticket_store_->GetTicketAndKeyForCluster(type, cluster, out) == 0) {
    return 0;
  }
  int err = GetAndSetTicketAndKeyFile();
  if (err != 0) return err;
  return ticket_store_->GetTicketAndKeyForCluster(type, cluster, out);
}

int Security::GetTicketAndKeyEntry(ServerKeyType type, int index, char *name_buf,
                                   int name_buf_len, TicketAndKey *out) {
  std::lock_guard<std::mutex> lock(SecurityMutex());
  int err = ticket_store_->GetTicketAndKeyEntry(type, index, name_buf, name_buf_len, out);
  if (err == 0) return 0;
  if (GetAndSetTicketAndKeyFile() != 0) return err;
  return ticket_store_->GetTicketAndKeyEntry(type, index, name_buf, name_buf_len, out);
}

}  // namespace fs
}  // namespace tesk
