// Small rules the asynchronous file-server steps share.
#pragma once

#include <cstdint>

#include <google/protobuf/message_lite.h>

#include "async/async_client.h"
#include "async/steps/krell_comm.h"
#include "common.pb.h"
#include "fileserver.pb.h"
#include "platform/error_numbers.h"

namespace tesk {
namespace async_steps {

// The status a file server gives a read of a tiered file.
constexpr int32_t kTieredFileStatus = kTieredFile;

// Errors of the server lookup arrive negated; completions get them positive.
inline int32_t Positive(int32_t result) { return result < 0 ? -result : result; }

// The reply check of a typed file-server call: the status its reply
// carries.
template <typename Reply>
int GetTypedReplyStatus(uint16_t, uint16_t, const google::protobuf::MessageLite &reply) {
  return static_cast<const Reply &>(reply).status();
}

// The reply check of a file read. "Tiered file" is the read's own answer,
// not one to ask again: the read ends with it and goes on through the
// tiered road, so the reply policy is given the reply as usable and the
// read's completion finds the status with TieredReadAnswer.
inline int GetReadReplyStatus(uint16_t, uint16_t, const google::protobuf::MessageLite &reply) {
  const int status = static_cast<const fs::ReadFileResponse &>(reply).status();
  return status == kTieredFileStatus ? 0 : status;
}
// The read's error when a usable reply says "tiered file", else 0.
inline int32_t TieredReadAnswer(const fs::ReadFileResponse &reply) {
  return reply.status() == kTieredFileStatus ? kTieredFileStatus : 0;
}

// The file-server work thread of a file: all its steps run there.
inline int SlotOf(const fs::FidMsg &fid) { return PickKrellWorkThread(fid.cid() + fid.cinum()); }

// The caller's credentials when given, else the client's: 0 or an error.
inline int32_t FillCredentials(AsyncClient *client, const fs::CredentialsMsg *given,
                               fs::CredentialsMsg *out) {
  out->Clear();
  if (given != nullptr) {
    *out = *given;
    return 0;
  }
  return client->AddCredentials(out);
}

}  // namespace async_steps
}  // namespace tesk
