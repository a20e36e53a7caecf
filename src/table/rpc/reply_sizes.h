// Sizes of the row data that table replies announce: the bytes of each
// row as its message lists them, summed in 64 bits and bounded, so that a
// reply's bulk data can be checked against what its message says before a
// byte of it is used.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "dbserver.pb.h"

namespace tesk {

// Plain bytes of the rows with status 0 of a get reply; false when the sum
// passes the payload limit.
bool GetReplyPlainSize(const fs::GetResponse &reply, uint64_t *total);
// Plain bytes of a scan reply: each row's key and entries.
bool ScanReplyPlainSize(const fs::ScanResponse &reply, uint64_t *total);
// Per tablet response of a multi-tablet get, and their sum; false when the
// reply lists more responses than the request held (`requestCount`) or a
// sum passes the limit.
bool MultiGetReplySizes(const fs::MultiTabletGetResponse &reply, size_t requestCount,
                        std::vector<uint64_t> *perResponse, uint64_t *total);
// Bytes received for `plain` bytes of rows, encrypted or not.
uint64_t ReceiveSize(uint64_t plain, bool encrypted);
// Cuts `length` bytes at `data` into one iovec per size (null for size 0);
// false when the sizes do not add up to `length`.
bool CutBySizes(void *data, uint64_t length, const std::vector<uint64_t> &sizes,
                std::vector<iovec> *out);

}  // namespace tesk
