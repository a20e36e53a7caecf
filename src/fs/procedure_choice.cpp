/*
 * Picks procedure numbers from two switches, mcOn_ and suOn_, which share one mutex.
 * FallbackAfterRpcError turns a switch off when the server lacks the procedure and names the older
 * one to send instead. CountDataCall turns mcOn_ on again after enough data calls; suOn_ is not
 * turned back on here.
 */
#include "fs/procedure_choice.h"

#include "fileserver.pb.h"

namespace tesk {

namespace {

// Writes of these compression types have an older form; others go as MC.
bool HasPlainWriteForm(uint32_t compressionType) {
  return compressionType == fs::FCT_OLDLZF || compressionType == fs::FCT_LZF;
}

}  // namespace

uint32_t WithLocalCallMark(uint32_t procedure, bool local) {
  switch (procedure) {
    case fs::FileReadProc:
    case fs::FileWriteProc:
    case fs::FileReadMCProc:
    case fs::FileWriteMCProc:
      return local ? procedure | kLocalCallBit : procedure;
    default:
      return procedure;
  }
}

void ProcedureChoice::CountDataCall() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Calls are counted only while mcOn_ is off. The test is "greater than", so the switch comes
  // back on with call kMcRetryWindow + 1.
  if (!mcOn_ && ++callsSinceMcOff_ > kMcRetryWindow) {
    callsSinceMcOff_ = 0;
    mcOn_ = true;
  }
}

uint32_t ProcedureChoice::ReadProcedure() const {
  return McOn() ? fs::FileReadMCProc : fs::FileReadProc;
}

uint32_t ProcedureChoice::WriteProcedure(uint32_t compressionType) const {
  // A compression type without a plain form goes as MC even while mcOn_ is off.
  return McOn() || !HasPlainWriteForm(compressionType) ? fs::FileWriteMCProc
                                                       : fs::FileWriteProc;
}

uint32_t ProcedureChoice::MkdirProcedure(bool bucketDirectory) {
  if (bucketDirectory) return fs::S3CreateBucketDirProc;
  return SuOn() ? fs::MkdirSUProc : fs::MkdirProc;
}

uint32_t ProcedureChoice::SetattrProcedure() {
  return SuOn() ? fs::SetattrSUProc : fs::SetattrProc;
}

uint32_t ProcedureChoice::FallbackAfterRpcError(uint32_t procedure,
                                                int rpcError,
                                                uint32_t compressionType) {
  // Returning 0 means there is no procedure to fall back to; other errors leave both switches
  // alone.
  if (rpcError != kRpcErrorNoSuchProcedure) return 0;
  // Held to the end, so McOn, SuOn and the methods that use them must not be called below:
  // std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(mutex_);
  // The local mark is masked off to match the case labels and put back on the procedure returned.
  switch (procedure & ~kLocalCallBit) {
    case fs::FileReadMCProc:
      mcOn_ = false;
      callsSinceMcOff_ = 0;
      return WithLocalCallMark(fs::FileReadProc, procedure & kLocalCallBit);
    case fs::FileWriteMCProc:
      mcOn_ = false;
      callsSinceMcOff_ = 0;
      // mcOn_ is already off by now, although this write itself has no older form to use.
      if (!HasPlainWriteForm(compressionType)) return 0;
      return WithLocalCallMark(fs::FileWriteProc, procedure & kLocalCallBit);
    case fs::MkdirSUProc:
      suOn_ = false;
      return fs::MkdirProc;
    case fs::SetattrSUProc:
      suOn_ = false;
      return fs::SetattrProc;
    default:
      return 0;
  }
}

bool ProcedureChoice::McOn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mcOn_;
}

bool ProcedureChoice::SuOn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return suOn_;
}

}  // namespace tesk
