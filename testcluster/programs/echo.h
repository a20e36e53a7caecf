// Transport test program "echo": answers every request with the request's
// own bytes (and bulk data), so any message type makes a round trip.
#pragma once

#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

constexpr int32_t kEchoProgramId = 9901;
constexpr uint16_t kEchoProc = 1;

class EchoProgram : public ProgramModule {
 public:
  int32_t program_id() const override { return kEchoProgramId; }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;
};

}  // namespace testcluster
}  // namespace tesk
