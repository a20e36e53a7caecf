/*
 * Adds up the byte counts a reply lists and gives up as soon as a sum passes kMaxPayloadBytes.
 * ReceiveSize turns the plain sum into the length the transport must announce, and CutBySizes
 * later splits the plain data at the per-response sizes.
 */
#include "table/rpc/reply_sizes.h"

#include "table/rpc/payload_crypt.h"

namespace tesk {

namespace {

bool Add(uint64_t *total, uint64_t n) {
  *total += n;
  return *total <= kMaxPayloadBytes;
}

bool RowsSize(const google::protobuf::RepeatedPtrField<fs::GetResponse::Row> &rows,
              uint64_t *total) {
  for (const auto &row : rows) {
    // A row with a nonzero status adds nothing, whatever lengths it lists.
    if (row.status() != 0) continue;
    for (const auto &entry : row.familyindexes()) {
      if (!Add(total, entry.valuelen())) return false;
    }
  }
  return true;
}

}  // namespace

bool GetReplyPlainSize(const fs::GetResponse &reply, uint64_t *total) {
  *total = 0;
  return RowsSize(reply.rows(), total);
}

bool ScanReplyPlainSize(const fs::ScanResponse &reply, uint64_t *total) {
  *total = 0;
  for (const auto &row : reply.rows()) {
    if (!Add(total, row.keylen())) return false;
    for (const auto &entry : row.familyindexes()) {
      if (!Add(total, entry.valuelen())) return false;
    }
  }
  return true;
}

bool MultiGetReplySizes(const fs::MultiTabletGetResponse &reply, size_t requestCount,
                        std::vector<uint64_t> *perResponse, uint64_t *total) {
  *total = 0;
  perResponse->assign(requestCount, 0);
  if (static_cast<size_t>(reply.responses_size()) > requestCount) return false;
  for (int i = 0; i < reply.responses_size(); ++i) {
    uint64_t size = 0;
    if (!RowsSize(reply.responses(i).rows(), &size)) return false;
    (*perResponse)[static_cast<size_t>(i)] = size;
    if (!Add(total, size)) return false;
  }
  return true;
}

uint64_t ReceiveSize(uint64_t plain, bool encrypted) {
  // 100 plain bytes arrive as 132 when encrypted, but 0 stays 0.
  return encrypted && plain != 0 ? plain + 32 : plain;
}

bool CutBySizes(void *data, uint64_t length, const std::vector<uint64_t> &sizes,
                std::vector<iovec> *out) {
  uint64_t offset = 0;
  for (uint64_t size : sizes) {
    // offset never exceeds length, so the subtraction cannot wrap. Length 10 with sizes 4, 0, 6
    // ends at offset 10 and passes; sizes 4, 8 fail because 8 > 6.
    if (size > length - offset) return false;
    out->push_back(iovec{size == 0 ? nullptr : static_cast<char *>(data) + offset,
                         static_cast<size_t>(size)});
    offset += size;
  }
  return offset == length;
}

}  // namespace tesk
