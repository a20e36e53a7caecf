// The tiering gateway (program 38) of every node, serving the data of
// offloaded files:
//   4  data read: answers status 0 and, as reply data, the sum of the
//      request's lengths (at most kMaxGatewayRead) of pattern bytes
//      (byte i is TierGatewayByte(i)); datalen tells the count. A read
//      that names a chunk fid of a file in the cluster's file store gets
//      that file's bytes instead: for each offset (in the fid) and length,
//      what the file holds there, cut at its end.
//   10 presence: every named unit is present.
// Statuses a test needs (19: not this volume's gateway) come from the
// switchboard; what was asked is in its log.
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
  explicit TierGatewayProgram(FileStore *store = nullptr) : store_(store) {}
  int32_t program_id() const override { return kTierGatewayProgramId; }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;

 private:
  FileStore *store_;
};

}  // namespace testcluster
}  // namespace tesk
