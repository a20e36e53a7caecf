// The cluster group from the location server and the global clusters file
// written from it.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "cidcache/cid_cache_types.h"
#include "cidcache/cluster_group_file.h"
#include "cidcache/global_clusters_files.h"
#include "config/client_services.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// One writer of the global clusters file at a time in the process.
std::mutex &GlobalFileLock() {
  // A function-local static is built on first use, and C++ makes that thread-safe, so the lock is
  // ready whichever thread writes first.
  static std::mutex lock;
  return lock;
}

// `ok` tells only whether the file could be opened. A file that can't be opened gives an empty
// string, so the caller can go on with no local lines.
std::string ReadWholeFile(const std::string &path, bool *ok) {
  std::ifstream in(path);
  *ok = in.good();
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string CidCache::GlobalClustersConfPath() const {
  return GlobalClustersConfPathIn(options_.installFolder);
}

fs::grix::ClusterGroupListResponse CidCache::GetCGInfoAndUpdateGlobalConf() {
  fs::grix::ClusterGroupListRequest request;
  AddCredentials(request.mutable_creds());
  fs::grix::ClusterGroupListResponse reply;
  // The status reader receives the base message type. Its downcast holds because the reply handed
  // over in this same call is a ClusterGroupListResponse.
  const int result = SendReqToGrixWithErrorHandling(
      fs::GrixProgramId, 327, request, &reply, true, nullptr,
      [](const google::protobuf::MessageLite &m) {
        return static_cast<const fs::grix::ClusterGroupListResponse &>(m).status();
      });
  const char *function = "tesk::fs::CidCache::GetCGInfoAndUpdateGlobalConf";
  if (result != 0) {
    char text[512];
    snprintf(text, sizeof text, "%s: Failed to fetch CGInfo with error %s (%d)", function,
             ApiCommonErrorString(result), result);
    TESK_TRACE(Cidcache, Error, "%s: Failed to fetch CGInfo with error %s(%d)", function,
               ApiCommonErrorString(result), result);
    // Clearing first keeps fields of a partly filled reply from reaching the caller beside the
    // error; only the status and the message are set afterwards.
    reply.Clear();
    reply.set_status(result);
    reply.set_errmsg(text);
    return reply;
  }
  // An empty list leaves the present global file alone. Tickets are not installed on this path,
  // hence the false.
  if (reply.clusters_size() > 0) {
    TESK_TRACE(Cidcache, Info, "Received Cluster Group info numClusters %d", reply.clusters_size());
    WriteGlobalClustersConf(reply.clusters(), false);
  }
  return reply;
}

// Builds the whole text first, writes it to a temporary file and renames that over the real one,
// so a reader sees either the old content or the new, never half a file. Every failure returns
// before the tickets and before the client is told of the path.
void CidCache::WriteGlobalClustersConf(
    const google::protobuf::RepeatedPtrField<fs::grix::ClusterGroupConf> &group,
    bool installTickets) {
  const std::string path = GlobalClustersConfPath();
  const std::string temporary = path + ".tmp";
  // A configured path wins over the looked-up one. If neither can be opened, the new file holds
  // the group's entries alone.
  std::string localPath = options_.clusterConfPath;
  if (localPath.empty()) {
    char buffer[4096];
    if (GetClusterConfPath(buffer, sizeof buffer) == 0) localPath = buffer;
  }
  bool localOk = false;
  const std::string local = ReadWholeFile(localPath, &localOk);
  if (!localOk) TESK_TRACE(Cidcache, Error, "Failed to open %s err: %d", localPath.c_str(), errno);
  const std::string text =
      BuildGlobalClustersText(group, client_ ? client_->DefaultClusterName() : "", local);

  // All writers use the same temporary name, so opening, writing and renaming must not interleave
  // between threads.
  std::lock_guard<std::mutex> lock(GlobalFileLock());
  // O_TRUNC discards what an earlier unfinished write left under this name, and O_NOFOLLOW makes
  // the open fail if the name is a symbolic link.
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    TESK_TRACE(Cidcache, Error, "Failed Opening %s errno %d", temporary.c_str(), errno);
    return;
  }
  size_t put = 0;
  // write may take only part of the text, so the loop goes on from `put`; an interrupted call is
  // simply repeated.
  while (put < text.size()) {
    const ssize_t n = write(fd, text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  close(fd);
  // Only a completely written file is renamed. Otherwise the previous global file stays in use.
  if (put != text.size() || rename(temporary.c_str(), path.c_str()) != 0) {
    TESK_TRACE(Cidcache, Error, "Failed to install %s errno %d", path.c_str(), errno);
    return;
  }
  // The name is checked again because BuildGlobalClustersText drops bad entries from its text
  // only; `group` still contains them.
  if (installTickets && client_) {
    for (const fs::grix::ClusterGroupConf &entry : group) {
      if (entry.has_encodedticket() && IsClusterNameText(entry.clustername())) {
        client_->InstallClusterTicket(entry.clustername(), entry.encodedticket());
      }
    }
  }
  // Comes after the rename, so the client is switched only to a file that is in place.
  if (client_) client_->UseGlobalClustersFile(path);
  // A trust store sent by a server would decide whom the client trusts:
  // it is never written as the global trust store.
  for (const fs::grix::ClusterGroupConf &entry : group) {
    if (entry.has_text10() && !entry.text10().empty()) {
      TESK_TRACE(
          Cidcache, Warn, "Trust store of cluster %s in the cluster group list not installed as %s",
          entry.clustername().c_str(), GlobalTrustStorePathIn(options_.installFolder).c_str());
    }
  }
}

}  // namespace tesk
