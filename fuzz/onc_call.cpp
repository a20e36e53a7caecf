// ONC calls as they come: a record mark with the call that follows it on
// a connection, and a call a transport hands over whole, of any length.
#include <cstdint>

#include "rpc/frame/frame_onc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tesk::ReadOncCallHeader(data, size);
  if (size < tesk::kOncRecordMarkSize) return 0;
  uint32_t length = 0;
  if (tesk::ParseOncRecordMark(data, &length) != tesk::FrameError::kNone) return 0;
  // The call's first piece, when the input holds it.
  const size_t piece = tesk::OncFirstPieceLength(length);
  if (size - tesk::kOncRecordMarkSize < piece) return 0;
  tesk::OncCallHeader call;
  tesk::ParseOncCall(data + tesk::kOncRecordMarkSize, length, &call);
  return 0;
}
