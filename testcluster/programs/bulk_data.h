// Transport test program "bulk data".
//   kBulkSendProc: the request's varint field 1 is a byte count n; the answer
//     carries n bytes of bulk data (byte i is i * 31 + 7, low 8 bits) and a
//     message whose field 1 is n.
//   kBulkReceiveProc: the answer's field 1 is the number of bulk bytes the
//     request carried and field 2 their byte sum, so the client's data can
//     be checked without the program keeping it.
#pragma once

#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

constexpr int32_t kBulkDataProgramId = 9903;
constexpr uint16_t kBulkSendProc = 1;
constexpr uint16_t kBulkReceiveProc = 2;
constexpr uint64_t kMaxBulkBytes = 64u << 20;

// Byte i of the pattern the program sends.
inline uint8_t BulkPatternByte(uint64_t i) { return static_cast<uint8_t>(i * 31 + 7); }

class BulkDataProgram : public ProgramModule {
 public:
  int32_t program_id() const override { return kBulkDataProgramId; }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;
};

}  // namespace testcluster
}  // namespace tesk
