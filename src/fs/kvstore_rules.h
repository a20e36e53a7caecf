// Reading key-value store scan pages and container inode listings.
#pragma once

#include <cstddef>

#include "fileserver.pb.h"

namespace tesk {

// Status of a scan page whose range goes on past it; the page is valid.
constexpr int kScanPageCutShort = 28;

// Appends the entries of one scan page to `collected`, one by one, stopping
// when `collected` holds `limit` entries (0: no limit). Returns the page's
// status when it is neither 0 nor kScanPageCutShort (nothing appended),
// else 0; `*more` tells whether the scan is to ask for the next page, from
// the page's `cookie`.
int AppendScanPage(const fs::KvstoreScanResponse &page, size_t limit,
                   fs::KvList *collected, bool *more);

// Copies the inode records of a listing reply, in order, into the caller's
// `room` records; returns the number copied.
size_t CopyInodeRecords(const fs::ContainerGetInodesResponse &reply,
                        fs::MiniInodeMsg *records, size_t room);

}  // namespace tesk
