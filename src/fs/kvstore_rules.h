// Reading key-value store scan pages and container inode listings.
#pragma once

#include <cstddef>
#include <string>

#include "fileserver.pb.h"
#include "platform/error_numbers.h"

namespace tesk {

// A batch of exactly one key-value operation: the insert of `value` under
// `key`, or (without a value) the removal of `key`; `isset` always sent.
void FillKvInsert(const fs::FidMsg &store, const fs::KvStoreKey &key,
                  const std::string &value, const fs::CredentialsMsg &creds,
                  fs::KvStoreMultiopRequest *request);
void FillKvDelete(const fs::FidMsg &store, const fs::KvStoreKey &key,
                  const fs::CredentialsMsg &creds, fs::KvStoreMultiopRequest *request);

// The first request of a scan; a range scan (rather than a single-page read)
// also sends flag4 false, flag11 true and the caller's flag7.
void FillKvScanRequest(const fs::FidMsg &store, const fs::KvStoreKey *startKey,
                       const fs::KvStoreKey *endKey, bool rangeScan, bool flag7,
                       const fs::CredentialsMsg &creds, fs::KvstoreScanRequest *request);

// Status of a scan page whose range goes on past it; the page is valid.
constexpr int kScanPageCutShort = kNoSpace;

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
