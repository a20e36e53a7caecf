/*
 * Sends a computable byte pattern of a requested length, or reduces received bulk data to its
 * length and byte sum.
 */
#include "testcluster/programs/bulk_data.h"

#include "testcluster/programs/wire_reader.h"

namespace tesk {
namespace testcluster {

bool BulkDataProgram::Serve(uint16_t procedure, const std::string &request,
                            std::string_view bulk, Answer *answer) {
  if (procedure == kBulkSendProc) {
    uint64_t count = 0;
    ReadVarintField(request, 1, &count);
    // Clamped before the buffer is sized; field 1 then tells the client the reduced count.
    if (count > kMaxBulkBytes) count = kMaxBulkBytes;
    answer->bulk.resize(count);
    for (uint64_t i = 0; i < count; ++i) answer->bulk[i] = static_cast<char>(BulkPatternByte(i));
    WriteVarintField(1, count, &answer->message);
    return true;
  }
  if (procedure == kBulkReceiveProc) {
    uint64_t sum = 0;
    // Without the cast, a byte of 0xff would add -1 where char is signed.
    for (char byte : bulk) sum += static_cast<uint8_t>(byte);
    WriteVarintField(1, bulk.size(), &answer->message);
    WriteVarintField(2, sum, &answer->message);
    return true;
  }
  return false;
}

}  // namespace testcluster
}  // namespace tesk
