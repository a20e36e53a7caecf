// Which procedure number carries a file-server operation that has an older
// and a newer numbered form, and the local-call mark of data calls.
#pragma once

#include "platform/error_numbers.h"

#include <cstdint>
#include <mutex>

namespace tesk {

// RPC error with which the transport reports that the server serves no such
// program and procedure.
constexpr int kRpcErrorNoSuchProcedure = kSymlinkLoop;

// Bit 15 of a procedure number marks a call to a file server on the
// client's own host; only the data read and write procedures carry it.
constexpr uint32_t kLocalCallBit = 0x8000;

// `procedure` with the local-call mark when `local` is true and the
// procedure is one of the data read and write procedures; unchanged
// otherwise.
uint32_t WithLocalCallMark(uint32_t procedure, bool local);

// The per-client switches between the older and newer forms of reads,
// writes, directory creation and attribute changes. Both switches start on.
// The MC switch, once off, turns on again after kMcRetryWindow further reads
// and writes; the SU switch stays off for the client's life. Safe to use
// from several threads.
class ProcedureChoice {
 public:
  static constexpr uint32_t kMcRetryWindow = 8192;

  // Counts one read or write call (once per call, not per try) while the
  // MC switch is off; the window's last count turns it on again.
  void CountDataCall();
  // Procedure for one read attempt.
  uint32_t ReadProcedure() const;
  // Procedure for one write attempt of the given FileCompressionType.
  uint32_t WriteProcedure(uint32_t compressionType) const;
  // Procedure for a directory creation; a bucket directory has its own.
  uint32_t MkdirProcedure(bool bucketDirectory);
  // Procedure for an attribute change (not an access-time update).
  uint32_t SetattrProcedure();

  // After a call of `procedure` (local mark allowed) failed with `rpcError`:
  // the older procedure number with which the same operation is to be
  // retried at once, or 0 when the failure is final. Turns the matching
  // switch off when the server does not serve the newer form.
  // `compressionType` matters for writes only.
  uint32_t FallbackAfterRpcError(uint32_t procedure, int rpcError,
                                 uint32_t compressionType = 0);

  bool McOn() const;
  bool SuOn() const;

 private:
  mutable std::mutex mutex_;
  bool mcOn_ = true;
  bool suOn_ = true;
  uint32_t callsSinceMcOff_ = 0;
};

}  // namespace tesk
