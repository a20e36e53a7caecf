// The receive call-back of a remote read: where the bulk data of the reply
// goes, decided from the reply's header before the data is read.
#include <algorithm>

#include "fs/data/io_buffers.h"
#include "fs/data/read_vector.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint64_t kSealOverhead = 32;  // the cipher's IV and tag

bool AnyCompressed(const fs::ReadFileResponse &reply) {
  for (const auto &block : reply.blockinfo()) {
    if (block.flag3()) return true;
  }
  return false;
}

uint64_t StreamCapacity(const iovec *vector, int32_t count) {
  uint64_t bytes = 0;
  for (int32_t i = 0; i < count; ++i) bytes += vector[i].iov_len;
  return bytes;
}

// Encrypted data: receive pages cut to the payload length.
void DeliverSealed(RdIovArg *arg) {
  const fs::ReadFileResponse &reply = *arg->response;
  const uint64_t payload = reply.has_num12() ? reply.num12() : arg->bulkLength;
  // Room for the sealed bytes. In stream mode it is one page more than the caller's entries hold
  // together; otherwise it is the receive pages of the piece.
  const uint64_t room = arg->streamMode
                            ? StreamCapacity(arg->callerIov, arg->callerCount) + kDataPageSize
                            : static_cast<uint64_t>(arg->bufferCount) * kDataPageSize;
  // The length named in the reply must be exactly what the transport announced, and may pass the
  // room only by the cipher's own bytes. With 3 receive pages the room is 24576, so 24608 bytes
  // are still taken and 24609 are malformed.
  if (payload != arg->bulkLength || payload > room + kSealOverhead) {
    arg->malformed = true;
    return;
  }
  // Rounded up, so the cipher's bytes can need one page more than `bufferCount`: 24608 bytes take
  // 4 pages where 3 were planned, hence the larger of the two below.
  const int32_t pages = static_cast<int32_t>((payload + kDataPageSize - 1) / kDataPageSize);
  arg->buffers->TakeReceivePages(std::max(arg->bufferCount, pages));
  uint64_t left = payload;
  for (const iovec &page : arg->buffers->receive) {
    // There can be more receive pages than the payload fills; the spare ones stay out of the
    // vector. 10000 bytes give two entries, of 8192 and 1808.
    if (left == 0) break;
    const uint64_t take = std::min<uint64_t>(left, kDataPageSize);
    arg->deliveryIov.push_back({page.iov_base, take});
    left -= take;
  }
}

}  // namespace

// A reply without blocks, or one that leaves isRemote unset, has no padding; the field must be
// present and false. A piece at offset 10000 then has 10000 - 8192 = 1808 bytes of padding.
uint64_t LeadingPadding(const fs::ReadFileResponse &reply, uint64_t pieceOffset) {
  if (reply.blockinfo_size() == 0 || !reply.has_isremote() || reply.isremote()) return 0;
  return pieceOffset & kReadPageMask;
}

bool PlanBlockPlacement(const fs::ReadFileResponse &reply, uint64_t pieceOffset,
                        uint32_t pieceLength, uint64_t plainLength, const iovec *callerIov,
                        int32_t callerCount, std::vector<ReadBlockLayout> *blocks,
                        std::vector<uint64_t> *placed, bool *direct) {
  const uint64_t padding = LeadingPadding(reply, pieceOffset);
  // The order of the tests matters: the first keeps the unsigned subtraction in the second from
  // wrapping, and the third bounds `m` for the reads of `callerIov` in the loop.
  if (plainLength < padding ||
      LayOutReadBlocks(reply, pieceOffset, pieceLength, plainLength - padding, blocks) != 0 ||
      static_cast<int32_t>(blocks->size()) > callerCount) {
    return false;
  }
  placed->clear();
  *direct = true;
  // A false returned from inside the loop leaves `placed` partly filled and `direct` as it stood,
  // so after a failure none of the outputs may be used.
  for (size_t m = 0; m < blocks->size(); ++m) {
    const ReadBlockLayout &block = (*blocks)[m];
    // Padding and first block share entry 0: 1808 bytes of padding and a plain block of 6384 fill
    // its page exactly, and one byte more is refused.
    const uint64_t bytes = block.wireLength + (m == 0 ? padding : 0);
    if (bytes > kDataPageSize && !block.compressed) return false;
    placed->push_back(bytes);
    // Direct placement is all or nothing for the piece: a single compressed block or short caller
    // entry sends every block through the receive pages.
    if (block.compressed || bytes > callerIov[m].iov_len) *direct = false;
  }
  return true;
}

void SetupRd(RdIovArg *arg, bool hasRdmaPayload, uint32_t *count, iovec **vector) {
  const fs::ReadFileResponse &reply = *arg->response;
  arg->hasRdmaPayload = hasRdmaPayload;
  arg->isCompressed = AnyCompressed(reply);
  TESK_TRACE(Client, Debug,
             "SetupRd(%llu, %llu) bInfo(%lld) hasRdmaPayload(%d) isCompressed(%d) hasDataKey(%d)\n",
             static_cast<unsigned long long>(arg->request->offset()),
             static_cast<unsigned long long>(arg->request->count()),
             static_cast<long long>(reply.blockinfo_size()), hasRdmaPayload ? 1 : 0,
             arg->isCompressed ? 1 : 0, reply.has_datakey() ? 1 : 0);
  if (arg->isCompressed) {
    for (int k = 0; k < reply.blockinfo_size(); ++k) {
      TESK_TRACE(Client, Debug, "%lld: rbi->len=%llu comp(%lld)", static_cast<long long>(k),
                 static_cast<unsigned long long>(reply.blockinfo(k).num1()),
                 static_cast<long long>(reply.blockinfo(k).flag3()));
    }
  }
  // Set before the reply is judged: it says only that the call-back ran, and `malformed` has to be
  // asked separately.
  arg->setUp = true;
  arg->deliveryIov.clear();
  arg->malformed = false;
  arg->dataIsDirect = false;
  // A data key is looked at before stream mode, so sealed data never lands in the caller's
  // entries. No block layout is made on this branch; `blocks` and `placed` are left as they were.
  if (reply.has_datakey()) {
    DeliverSealed(arg);
  } else if (arg->streamMode) {
    arg->dataIsDirect = true;
    arg->deliveryIov.assign(arg->callerIov, arg->callerIov + arg->callerCount);
  } else if (!PlanBlockPlacement(reply, arg->pieceOffset, arg->pieceLength, arg->bulkLength,
                                 arg->callerIov, arg->callerCount, &arg->blocks, &arg->placed,
                                 &arg->dataIsDirect)) {
    arg->malformed = true;
  } else {
    // The plan allows at most `callerCount` blocks and `bufferCount` is one more than that, so
    // each entry `m` has its receive page.
    if (!arg->dataIsDirect) arg->buffers->TakeReceivePages(arg->bufferCount);
    for (size_t m = 0; m < arg->placed.size(); ++m) {
      arg->deliveryIov.push_back(
          arg->dataIsDirect ? iovec{arg->callerIov[m].iov_base, arg->placed[m]}
                            : arg->buffers->Entry(arg->buffers->receive, m, arg->placed[m]));
    }
  }
  // The caller gets a pointer into `deliveryIov`, so `arg` must outlive the receive and the vector
  // must not change until the data is placed. A malformed reply yields count 0, whatever entries
  // were collected before.
  if (arg->malformed) arg->deliveryIov.clear();
  arg->usedCount = static_cast<int32_t>(arg->deliveryIov.size());
  *count = static_cast<uint32_t>(arg->usedCount);
  *vector = arg->deliveryIov.data();
}

void SetupRdSizer(void *data, uint64_t pending, std::vector<iovec> *buffers) {
  RdIovArg *arg = static_cast<RdIovArg *>(data);
  // Must be set before SetupRd runs, which checks the reply's lengths against it.
  arg->bulkLength = pending;
  uint32_t count = 0;
  iovec *vector = nullptr;
  // This transport places every byte in the frame's stream: never RDMA.
  SetupRd(arg, false, &count, &vector);
  buffers->assign(vector, vector + count);
}

}  // namespace tesk
