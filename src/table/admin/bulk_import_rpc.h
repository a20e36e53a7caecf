// Calls whose request the caller builds completely: the bulk loader hands
// a tablet the spill files it wrote (segments or one bucket file), and the
// key-value store sends a batch of inserts, deletes and updates to the
// file server of a key-value store file. Results: 0, a positive error, or
// the location seam's error negated when no server can be found.
#pragma once

#include "dbserver.pb.h"
#include "kvstore_multiop.pb.h"

namespace tesk {

class FennClient;

constexpr uint16_t kImportSegmentProc = 106;
constexpr uint16_t kImportBucketProc = 108;
constexpr uint16_t kKvStoreMultiOpDBProc = 100;

// Both import calls send the caller's credentials and end at once with 34
// (the tablet no longer covers the keys) or 116 (the tablet is gone): the
// loader decides how to go on.
int ImportSegment(FennClient *client, const fs::FidMsg &tablet,
                  const fs::ImportSegmentRequest &request, fs::ImportSegmentResponse *response);
int ImportBucket(FennClient *client, const fs::FidMsg &tablet,
                 const fs::ImportBucketRequest &request, fs::ImportBucketResponse *response);
// Fills the request's credentials, then sends it to the server of `file`.
int KvStoreMultiOpDB(FennClient *client, const fs::FidMsg &file,
                     fs::KvStoreMultiOpDBRequest *request, fs::KvStoreMultiOpDBResponse *response);

}  // namespace tesk
