/*
 * Lays out and fills the folder a client reads its cluster settings and tickets from. Create or
 * Use must come first, because they set the home path and the writers return ENOENT while it is
 * empty. Each writer builds its whole text in memory before handing it to the atomic file write,
 * so a formatting error leaves an existing file untouched.
 */
#include "testcluster/cluster_folder.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "security/security.h"
#include "security/ticket_file_writer.h"

namespace tesk {
namespace testcluster {

namespace {

// A result other than 0 ends the nftw walk, so the first entry that cannot be removed leaves the
// rest in place.
int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path) == 0 ? 0 : errno;
}

// A user name becomes part of a file name: only plain name characters.
bool IsPlainName(const std::string &name) {
  // With '/' refused below, a name cannot lead out of the tickets folder: "ann@site" passes,
  // "../ann" and an empty name do not.
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '@';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

ClusterFolder::~ClusterFolder() {
  // FTW_DEPTH visits a folder's contents before the folder, which has to be empty to be removed.
  // FTW_PHYS removes a symbolic link itself instead of following it. The walk keeps at most 16
  // folders open.
  if (!home_.empty() && !keep_) nftw(home_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

int ClusterFolder::Create() {
  const char *tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/teskcluster.XXXXXX";
  if (!mkdtemp(&pattern[0])) return errno;
  // Set before the subfolders are made, so that the destructor also removes a folder whose setup
  // failed halfway.
  home_ = pattern;
  for (const char *sub : {"/conf", "/tickets"}) {
    if (mkdir((home_ + sub).c_str(), 0700) != 0) return errno;
  }
  return 0;
}

int ClusterFolder::Use(const std::string &path) {
  // An existing path is accepted whatever it is; if it is a plain file, making "conf" below it
  // fails with ENOTDIR. Parent folders are not made.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  char *absolute = realpath(path.c_str(), nullptr);
  if (absolute == nullptr) return errno;
  // Kept as an absolute path, so a later change of the working directory does not move the folder.
  home_ = absolute;
  free(absolute);
  keep_ = true;
  for (const char *sub : {"/conf", "/tickets"}) {
    if (mkdir((home_ + sub).c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

std::string ClusterFolder::TicketFilePath(const std::string &user) const {
  return home_ + "/tickets/teskticket_" + user;
}

// The folder of the Hadoop version the client looks in by default.
constexpr char kHadoopVersionDir[] = "/hadoop-3.3.4";

std::string ClusterFolder::CoreSitePath() const {
  return home_ + "/hadoop" + kHadoopVersionDir + "/etc/hadoop/core-site.xml";
}

int ClusterFolder::WriteCoreSite() {
  if (home_.empty()) return ENOENT;
  if (access(CoreSitePath().c_str(), F_OK) == 0) return 0;
  std::string dir = home_;
  // mkdir makes one level at a time, and the parts joined must give the folder in CoreSitePath.
  for (const char *part : {"/hadoop", kHadoopVersionDir, "/etc", "/hadoop"}) {
    dir += part;
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  return WriteFileAtomically(CoreSitePath(),
                             "<?xml version=\"1.0\"?>\n<configuration>\n</configuration>\n");
}

int ClusterFolder::WriteDbClientConf() {
  if (home_.empty()) return ENOENT;
  const std::string path = home_ + "/conf/dbclient.conf";
  if (access(path.c_str(), F_OK) == 0) return 0;
  return WriteFileAtomically(path, "# settings of the table clients (none set)\n");
}

std::string FormatClustersFile(const std::vector<ClusterLine> &lines) {
  std::string text;
  for (const ClusterLine &line : lines) {
    text += line.name;
    text += line.secure ? " secure=true" : " secure=false";
    for (const std::string &host : line.hosts) text += " " + host;
    text += "\n";
  }
  return text;
}

int ClusterFolder::WriteClustersFile(const std::vector<ClusterLine> &lines) {
  if (home_.empty()) return ENOENT;
  return WriteFileAtomically(ClustersFilePath(), FormatClustersFile(lines));
}

namespace {

int FormatTicketFile(const std::vector<std::pair<std::string, fs::TicketAndKey>> &tickets,
                     std::string *text) {
  for (const auto &entry : tickets) {
    std::string line;
    const int error = FormatTicketFileLine(fs::Security::GetSecurityInstance(), entry.first,
                                           entry.second, &line);
    if (error) return error;
    *text += line;
  }
  return 0;
}

}  // namespace

int ClusterFolder::WriteServerTicketFile(
    const std::vector<std::pair<std::string, fs::TicketAndKey>> &tickets) {
  if (home_.empty()) return ENOENT;
  std::string text;
  const int error = FormatTicketFile(tickets, &text);
  return error ? error : WriteFileAtomically(home_ + "/conf/teskserverticket", text);
}

int ClusterFolder::WriteTicketFile(
    const std::string &user,
    const std::vector<std::pair<std::string, fs::TicketAndKey>> &tickets) {
  if (home_.empty()) return ENOENT;
  // Checked before the name becomes part of a path; TicketFilePath itself accepts any text.
  if (!IsPlainName(user)) return EINVAL;
  std::string text;
  const int error = FormatTicketFile(tickets, &text);
  return error ? error : WriteFileAtomically(TicketFilePath(user), text);
}

}  // namespace testcluster
}  // namespace tesk
