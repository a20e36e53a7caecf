/*
 * Trades a token file for tickets over HTTPS and puts them in a ticket file, one line per cluster.
 * FetchTicketsFromJwt checks the files, takes a process-wide lock and walks the clusters file,
 * trying each cluster's IPv4 addresses until one exchange succeeds. Each exchange sends a
 * Base64-encoded protobuf message, adds the returned ticket to a temporary file and stores a new
 * token if the reply has one. The temporary file replaces the ticket file at the end, provided at
 * least one cluster gave a ticket.
 */
#include "security/sso_ticket_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <sys/time.h>

#include "config/client_services.h"
#include "security.pb.h"
#include "security/cluster_conf_parser.h"

namespace tesk {

namespace {

constexpr const char *kDefaultToken = "/tmp/teskToken";
constexpr const char *kDefaultTicket = "/tmp/teskticket_0";
// Every exchange goes to this port of the address (neither the clusters
// file's port nor the per-cluster option is used).
constexpr int kGrixHttpsPort = 7443;

// Lets one thread of the process fetch at a time; other processes are not held back by it.
std::mutex &FetchMutex() {
  static std::mutex mutex;
  return mutex;
}

// libcurl's global set-up runs once per process and is never undone here:
// other users of libcurl in the process rely on it.
void CurlGlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Lines joined with their line ends removed.
std::string JoinLines(const std::string &text) {
  // Carriage returns go too, so a token stored as "ab\r\ncd\n" is sent as "abcd".
  std::string joined;
  joined.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r') joined.push_back(c);
  }
  return joined;
}

// Works on the open descriptor rather than the path, so the file checked is the very file the
// caller goes on to use. Returns 0 or an errno value.
int CheckOwnFile(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  if (info.st_uid != geteuid()) return EPERM;
  return 0;
}

// Missing (ENOENT), or a regular own file readable and writable by us.
int CheckExistingFile(const std::string &path, bool mustExist) {
  // Opening for reading and writing tests both permissions without changing the content.
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return (error == ENOENT && !mustExist) ? 0 : error;
  }
  const int error = CheckOwnFile(fd);
  close(fd);
  return error;
}

// Seconds; 0 for a missing file.
int64_t ModificationTime(const std::string &path, int *error) {
  // Since 0 is returned for a failure as well as a missing file, callers have to look at *error to
  // tell them apart.
  struct stat info {};
  *error = 0;
  if (lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) *error = errno;
    return 0;
  }
  return static_cast<int64_t>(info.st_mtime);
}

}  // namespace

const char *SsoLogTime() {
  static char text[1024];
  timeval now {};
  gettimeofday(&now, nullptr);
  const time_t seconds = now.tv_sec;
  tm local {};
  localtime_r(&seconds, &local);
  const size_t length = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // Microseconds are cut to milliseconds and padded to three digits: 45678 gives ",045".
  snprintf(text + length, sizeof text - length, ",%03d", static_cast<int>(now.tv_usec / 1000));
  return text;
}

void FormatIpv4(char *out, uint32_t value) {
  sprintf(out, "%d.%d.%d.%d", int(value >> 24), int((value >> 16) & 0xff), int((value >> 8) & 0xff),
          int(value & 0xff));
}

size_t AppendHttpBody(char *data, size_t size, size_t count, void *body) {
  const size_t bytes = size * count;
  // An exception must not pass through libcurl's C code, so it is caught here and reported by the
  // return value.
  try {
    static_cast<std::string *>(body)->append(data, bytes);
  } catch (const std::exception &) {  // no memory, or past the largest size
    // 0 makes libcurl end the transfer with a write error.
    fprintf(stderr, "not enough memory (realloc returned NULL)\n");
    return 0;
  }
  return bytes;
}

std::string Base64Encode(const std::string &bytes) {
  // EVP_EncodeBlock also writes a terminating zero, hence the extra byte, which the resize below
  // drops. Four input bytes reserve 9 and leave 8 characters.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&text[0]),
                                     reinterpret_cast<const unsigned char *>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}

bool Base64Decode(const std::string &text, std::string *bytes) {
  bytes->clear();
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  std::string out(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
                                     reinterpret_cast<const unsigned char *>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return false;
  // EVP_DecodeBlock counts padding as decoded zero bytes. Eight characters ending in "==" give
  // length 6, and taking off 2 leaves the 4 real bytes.
  size_t padding = 0;
  if (text[text.size() - 1] == '=') ++padding;
  if (text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<size_t>(length) - padding);
  *bytes = std::move(out);
  return true;
}

// Returns 0 or an errno value. The text is cleared first, so a file that cannot be opened leaves
// it empty, while a read error can leave the part read so far.
int ReadOwnFile(const std::string &path, std::string *text) {
  text->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = CheckOwnFile(fd);
  char buffer[4096];
  while (error == 0) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    text->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return error;
}

int ReplaceOwnFile(const std::string &path, const std::string &text) {
  // A fresh name each time, created exclusively: nothing that already lies
  // at the temporary name (a link an attacker placed) is followed.
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) return errno;
  fchmod(fd, S_IRUSR | S_IWUSR);
  int error = 0;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      error = errno;
      break;
    }
    done += static_cast<size_t>(wrote);
  }
  // The data is flushed before the rename, so the path names either the old file or the complete
  // new one. The temporary name lies in the same directory because rename cannot cross file
  // systems.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) unlink(temp.c_str());
  return error;
}

// Returns 0 once the ticket line is written. Other results are a libcurl code, the server's status
// or -1, so the caller can only rely on zero against non-zero.
int ExchangeJwtForTicket(const std::string &address, const SsoFetchRequest &request,
                         const std::string &clusterName, const std::string &ticketTemp,
                         bool append) {
  const std::string tokenPath = request.tokenPath.empty() ? kDefaultToken : request.tokenPath;
  fs::GetJwtTicketRequest message;
  std::string token;
  ReadOwnFile(tokenPath, &token);
  message.set_token(JoinLines(token));
  if (!request.refreshTokenPath.empty()) {
    // The refresh token is optional: if its file cannot be read, the request goes out without it.
    std::string refresh;
    if (ReadOwnFile(request.refreshTokenPath, &refresh) == 0) {
      message.set_refreshtoken(JoinLines(refresh));
    }
  }
  if (!request.callerText.empty()) message.set_cluster(request.callerText);
  const std::string body = Base64Encode(message.SerializeAsString());
  const std::string url =
      "https://" + address + ":" + std::to_string(kGrixHttpsPort) + "/login/token";
  const std::string trust = request.trustStorePath.empty()
                                ? std::string(GetTeskHome()) + "/conf/ssl_truststore.pem"
                                : request.trustStorePath.substr(0, 4095);

  CurlGlobalInitOnce();
  CURL *curl = curl_easy_init();
  if (curl == nullptr) return CURLE_FAILED_INIT;
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  // libcurl does not copy this buffer, so body has to live until the transfer ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, trust.c_str());
  // The server's certificate must chain to the trust file and, as the URL holds an IP address,
  // must be valid for that address.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // HTTP statuses of 400 and above become a libcurl error, so an error page does not reach the
  // decoder.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // The asterisk bypasses proxies for every host, including those set in the environment.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.totalTimeoutMs);
  // Keeps libcurl from using signals for timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, request.verbose ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendHttpBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    fprintf(stderr, "HTTP(s) Request failed with GRIX %s", curl_easy_strerror(code));
    return code;
  }
  std::string decoded;
  fs::GetJwtTicketResponse response;
  if (!Base64Decode(reply, &decoded) || !response.ParseFromString(decoded)) {
    fprintf(stderr, "Failed to parse response size recived %zu\n", decoded.size());
    return -1;
  }
  if (response.status() != 0) {
    fprintf(stderr, "Error : %s code : %d\n", response.error().c_str(), response.status());
    return response.status();
  }
  const int result = WriteTicketLine(response, clusterName, ticketTemp, append);
  // The new token is stored even if the ticket line failed, and its own result is not passed on.
  // The next exchange reads the token file again and so sends the new token.
  WriteJwtTokenFile(response, tokenPath);
  return result;
}

int WriteTicketLine(const fs::GetJwtTicketResponse &reply, const std::string &clusterName,
                    const std::string &ticketPath, bool append) {
  if (!reply.has_ticket() || ticketPath.empty()) return -1;
  std::string lines;
  // Appending reads the lines gathered so far and rewrites the whole file with the new one added;
  // otherwise the file starts afresh.
  if (append) ReadOwnFile(ticketPath, &lines);
  lines += clusterName + " " + reply.ticket() + "\n";
  return ReplaceOwnFile(ticketPath, lines) == 0 ? 0 : -1;
}

int WriteJwtTokenFile(const fs::GetJwtTicketResponse &reply, const std::string &tokenPath) {
  if (!reply.has_newtoken() || tokenPath.empty()) return -1;
  return ReplaceOwnFile(tokenPath, reply.newtoken() + "\n") == 0 ? 0 : -1;
}

int FetchTicketsFromJwt(const SsoFetchRequest &given) {
  SsoFetchRequest request = given;
  if (request.tokenPath.empty()) request.tokenPath = kDefaultToken;
  if (request.ticketPath.empty()) request.ticketPath = kDefaultTicket;
  // The process id keeps processes apart, while the lock keeps this process's threads from sharing
  // the name at once.
  const std::string ticketTemp = request.ticketPath + "." + std::to_string(getpid());
  // The ticket file may be missing, as this call can create it; the token file must exist and be
  // writable because a new token may replace it.
  if (const int error = CheckExistingFile(request.ticketPath, false)) {
    fprintf(stderr, "%s invalid permissions errno %d\n", request.ticketPath.c_str(), error);
    return -1;
  }
  if (const int error = CheckExistingFile(request.tokenPath, true)) {
    fprintf(stderr, "%s unable to write to %s errno %d\n", SsoLogTime(), request.tokenPath.c_str(),
            error);
    return -1;
  }
  if (!request.verbose && getenv("TESK_SSO_LIB_DEBUG") != nullptr) request.verbose = true;
  if (!request.refreshTokenPath.empty() && access(request.refreshTokenPath.c_str(), R_OK) != 0) {
    fprintf(stderr, "%s unable to read refreshToken %s \n", SsoLogTime(),
            request.refreshTokenPath.c_str());
    request.refreshTokenPath.clear();
  }
  int error = 0;
  // Taken before waiting for the lock and compared after it. If the time was 100 and is 105 once
  // the lock is held, another fetch finished meanwhile and its tickets serve this caller too.
  // Whole seconds are compared, so a write within the same second goes unnoticed and the fetch
  // runs again.
  const int64_t before = ModificationTime(request.ticketPath, &error);
  if (error != 0) {
    fprintf(stderr, "unable to stat %s errno %d\n", request.ticketPath.c_str(), error);
    return -1;
  }
  std::lock_guard<std::mutex> lock(FetchMutex());
  const int64_t now = ModificationTime(request.ticketPath, &error);
  if (error != 0) {
    fprintf(stderr, "unable to stat %s errno %d\n", request.ticketPath.c_str(), error);
    return -1;
  }
  if (now != 0 && now != before) return 0;  // another thread wrote it meanwhile
  const std::string clusters =
      request.clustersPath.empty()
          ? std::string(GetTeskHome()) + "/conf/tesk-clusters.conf"
          : request.clustersPath;
  // A file that cannot be opened or stat'ed gives its line and no entry.
  fs::ClusterConfParser parser(clusters.c_str(), fs::ClusterConfParser::Reading::kAddressesOnly);
  int count = 0;
  // Clears a file left behind by an earlier process that had the same id.
  unlink(ticketTemp.c_str());
  while (const fs::ClusterConfEntry *entry = parser.GetNextEntry()) {
    const std::vector<fs::GrixHost *> *hosts = entry->GetGrixHosts();
    bool done = false;
    for (size_t h = 0; hosts != nullptr && h < hosts->size() && !done; ++h) {
      IpAddr *ips = nullptr;
      int ipCount = 0;
      (*hosts)[h]->GetIPs(&ips, &ipCount);
      for (int i = 0; i < ipCount && !done; ++i) {
        if (!ips[i].IsIpv4()) continue;  // the URL takes a dotted quad
        char address[16];
        FormatIpv4(address, ips[i].Ipv4());
        // The last argument is false until a cluster has succeeded, so the first ticket starts the
        // file and later ones are added.
        done = ExchangeJwtForTicket(address, request, entry->GetClusterName(), ticketTemp,
                                    count != 0) == 0;
      }
    }
    if (done) ++count;
  }
  // The rename swaps in the new file in one step. A cluster that gave no ticket this time has no
  // line in it, even if the old file had one.
  if (count != 0 && rename(ticketTemp.c_str(), request.ticketPath.c_str()) != 0) count = 0;
  if (count == 0) unlink(ticketTemp.c_str());
  return count != 0 ? 0 : -1;
}

}  // namespace tesk
