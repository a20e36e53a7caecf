// The temporary install folder of a simulated cluster, laid out like
// TESK_HOME: "conf/tesk-clusters.conf" lists the clusters and their Grix
// hosts, "tickets/teskticket_<user>" holds each user's ticket file, and
// "hadoop/hadoop-3.3.4/etc/hadoop/core-site.xml" the client properties of
// the file-system C API (none set). The folder is made fresh (mode 0700)
// and removed with the object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "security.pb.h"

namespace tesk {
namespace testcluster {

// One line of the clusters file.
struct ClusterLine {
  std::string name;
  bool secure = false;
  std::vector<std::string> hosts;  // "address:port", one Grix host each
};

class ClusterFolder {
 public:
  ClusterFolder() = default;
  ~ClusterFolder();
  ClusterFolder(const ClusterFolder &) = delete;
  ClusterFolder &operator=(const ClusterFolder &) = delete;

  // Makes a fresh folder under $TMPDIR (else /tmp). 0 or an error number.
  int Create();
  // Uses folder `path` (made when missing, kept when the object goes) as
  // it is: a cluster started again on its store finds its folder there.
  int Use(const std::string &path);
  // Leaves the folder on disk when the object goes (the executable's
  // folder outlives a crash of the program that reads it).
  void Keep() { keep_ = true; }

  const std::string &home() const { return home_; }
  std::string ClustersFilePath() const { return home_ + "/conf/tesk-clusters.conf"; }
  std::string TicketFilePath(const std::string &user) const;
  std::string CoreSitePath() const;

  // Writes the clusters file, the first line naming the default cluster.
  int WriteClustersFile(const std::vector<ClusterLine> &lines);
  // Writes an empty core-site.xml unless one is there.
  int WriteCoreSite();
  // Writes an empty "conf/dbclient.conf" (the table clients' settings,
  // which a real install ships) unless one is there.
  int WriteDbClientConf();
  // Writes the ticket file of `user`: one line per (cluster, ticket).
  int WriteTicketFile(const std::string &user,
                      const std::vector<std::pair<std::string, fs::TicketAndKey>> &tickets);
  // Writes "conf/teskserverticket", the server ticket file, in the same
  // format.
  int WriteServerTicketFile(const std::vector<std::pair<std::string, fs::TicketAndKey>> &tickets);

 private:
  std::string home_;
  bool keep_ = false;
};

// The clusters-file text of `lines`.
std::string FormatClustersFile(const std::vector<ClusterLine> &lines);

}  // namespace testcluster
}  // namespace tesk
