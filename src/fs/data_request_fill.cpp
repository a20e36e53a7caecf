#include "fs/data_request_fill.h"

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
  if ((procedure & ~kLocalCallBit) == fs::FileReadMCProc) {
    request->set_num13(kMcReadMark);
  } else {
    request->clear_num13();
  }
}

void ClearWriteAttempt(fs::WriteFileRequest *request) {
  request->clear_encryptedlength();
  request->clear_rdmabase();
}

}  // namespace tesk
