/*
 * Builds the default reply to a scripted failure, a message that holds nothing but the status.
 */
#include "testcluster/program_module.h"

#include "testcluster/programs/wire_reader.h"

namespace tesk {
namespace testcluster {

bool ProgramModule::ServeStatus(uint16_t, const std::string &, int32_t status, Answer *answer) {
  answer->message.clear();
  // Sign-extended first, as protobuf encodes int32: -1 takes ten bytes.
  WriteVarintField(1, static_cast<uint64_t>(static_cast<int64_t>(status)), &answer->message);
  return true;
}

}  // namespace testcluster
}  // namespace tesk
