/*
 * Fills the fields of read, write and allocation requests that do not come from the data, and
 * judges what their replies mean for the caller.
 */
#include "fs/data_request_fill.h"

#include <cerrno>

#include "fs/data_addressing.h"
#include "fs/procedure_choice.h"

namespace tesk {

void FillReadBasics(const fs::CredentialsMsg &creds, uint64_t clientId,
                    int32_t retryCount, fs::ReadFileRequest *request) {
  *request->mutable_creds() = creds;
  request->set_clientid(clientId);
  request->set_flag19(true);
  request->set_flag21(true);
  request->set_retrycount(retryCount);
}

void MarkReadProcedure(uint32_t procedure, fs::ReadFileRequest *request) {
  constexpr uint32_t kMcReadMark = 3;
  // The local-call bit is masked off first, so a marked and an unmarked procedure number compare
  // alike.
  if ((procedure & ~kLocalCallBit) == fs::FileReadMCProc) {
    request->set_num13(kMcReadMark);
  } else {
    // A request reused for the other procedure must not keep the earlier mark.
    request->clear_num13();
  }
}

void ClearWriteAttempt(fs::WriteFileRequest *request) {
  request->clear_encryptedlength();
  request->clear_rdmabase();
}

bool NeedsDeferredMtimeUpdate(uint64_t fileOffset, bool dataInPrimaryFid,
                              const fs::WriteFileResponse &reply) {
  if (reply.mtimeupdated()) return false;
  // Only the start offset counts: with data in the primary fid, 65535 gives false and 65536 gives
  // true.
  return fileOffset >= kPrimaryFidDataBytes || !dataInPrimaryFid;
}

void FillAllocateFidRequest(const fs::FidMsg &primaryFid, uint64_t chunkIndex,
                            fs::IPType ipType, const fs::CredentialsMsg &creds,
                            fs::AllocateFidRequest *request) {
  // Nothing from an earlier use of the request survives.
  request->Clear();
  *request->mutable_primaryfid() = primaryFid;
  request->set_chunkidx(chunkIndex);
  *request->mutable_creds() = creds;
  request->set_flag4(true);
  request->set_iptype(ipType);
  request->set_flag6(false);
  request->set_flag8(true);
}

int ReadAllocateFidReply(const fs::AllocateFidResponse &reply) {
  // The server's own status wins; the fid is checked only on success.
  if (reply.status() != 0) return reply.status();
  return reply.has_fid() && reply.fid().cid() != 0 ? 0 : EINVAL;
}

}  // namespace tesk
