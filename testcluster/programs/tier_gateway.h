// The tiering gateway (program 38) of every node, serving the offloaded
// data of the file store's tier model (testcluster/tier_model.h):
//   2    VCD locations: for the access token's run of clusters, one
//        location per purged cluster and one gateway token per backend file
//        (13 for a token expired, revoked or sent with another expiry).
//   4    data read: an object range named by a gateway token (nothing sent
//        back for a read-ahead, which is counted), a cluster's stored bytes
//        by VCD id under the access token, or (neither given) the plain
//        bytes of the chunk fids named (pattern bytes, TierGatewayByte, for
//        fids the store does not know). Encrypted with OpenSSL when the
//        file's tier sends data encrypted.
//   5    file transfers: queued with a transfer id, polled until the
//        scripted number of "in progress" answers is used up; a finished
//        offload offloads the file, a recall brings it back. "Gateway busy"
//        answers as scripted; a status scripted on the switchboard comes
//        back as the reply's error.
//   10   presence: every named VCD present (or none, as scripted).
//   1000 and 1001: stripes allocated and deleted.
// Statuses a test needs (19, 11, 13, 10033) come from the switchboard; what
// was asked is in its log.
#pragma once

#include "testcluster/file_store.h"
#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

constexpr int32_t kTierGatewayProgramId = 38;
constexpr uint64_t kMaxGatewayRead = 16u << 20;

inline uint8_t TierGatewayByte(uint64_t i) { return static_cast<uint8_t>(i * 13 + 5); }

class TierGatewayProgram : public ProgramModule {
 public:
  explicit TierGatewayProgram(FileStore *store, FsNamespace *names = nullptr)
      : store_(store), names_(names) {}
  int32_t program_id() const override { return kTierGatewayProgramId; }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;
  bool ServeStatus(uint16_t procedure, const std::string &request, int32_t status,
                   Answer *answer) override;

 private:
  std::string Locations(const std::string &request);
  std::string DataRead(const std::string &request, Answer *answer);
  std::string FileTransfer(const std::string &request);
  void Finish(const SimTransfer &transfer);

  FileStore *store_;
  FsNamespace *names_;
};

}  // namespace testcluster
}  // namespace tesk
