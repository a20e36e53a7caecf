#include "testcluster/programs/echo.h"

namespace tesk {
namespace testcluster {

bool EchoProgram::Serve(uint16_t procedure, const std::string &request, const std::string &bulk,
                        Answer *answer) {
  if (procedure != kEchoProc) return false;
  answer->message = request;
  answer->bulk = bulk;
  return true;
}

}  // namespace testcluster
}  // namespace tesk
