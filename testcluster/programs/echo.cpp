/*
 * Copies the message and the bulk data into the answer unchanged, and leaves any procedure but
 * kEchoProc unserved by returning false.
 */
#include "testcluster/programs/echo.h"

namespace tesk {
namespace testcluster {

bool EchoProgram::Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
                        Answer *answer) {
  if (procedure != kEchoProc) return false;
  answer->message = request;
  answer->bulk.assign(bulk);
  return true;
}

}  // namespace testcluster
}  // namespace tesk
