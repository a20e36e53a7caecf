// One served program of the simulated cluster: it reads a request with its
// own small code (or keeps it opaque) and says what to answer. The node does
// the transport and the faults; a module never touches a socket.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tesk {
namespace testcluster {

struct Answer {
  std::string message;    // serialised reply message, sent as it is
  std::string bulk;       // bulk data after the message
  uint32_t delay_ms = 0;  // the program's own wait before answering
  // A long-polled answer: while `park` answers false (it may complete the
  // answer when it answers true) the call waits `park_step_ms` more, at
  // most `park_limit_ms` of real time in all; then the answer goes out as it stands.
  std::function<bool(Answer *)> park;
  uint32_t park_step_ms = 0;
  uint32_t park_limit_ms = 0;
};

class ProgramModule {
 public:
  virtual ~ProgramModule() = default;
  virtual int32_t program_id() const = 0;
  // Fills `answer` for one call; false for a procedure the program lacks.
  virtual bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
                     Answer *answer) = 0;
  // Fills `answer` for a call the switchboard scripted to fail with reply
  // status `status`; by default a reply whose field 1 is the status.
  virtual bool ServeStatus(uint16_t procedure, const std::string &request, int32_t status,
                           Answer *answer);
};

}  // namespace testcluster
}  // namespace tesk
