// Page-by-page listing from the file server that holds a container: the
// inodes of a container (or of one of its snapshots) with their attributes.
// The request goes out through `call`, which returns 0 or the error of the
// RPC and fills the reply.
#pragma once

#include <cstdint>
#include <functional>

#include "common.pb.h"

namespace tesk {

using InodeAttributesCall = std::function<int(
    const fs::GetInodeAttributesRequest &, fs::GetInodeAttributesResponse *)>;

// One page of the inodes of `cid` (snapshot `snapcid`). The request carries
// `*cookie` only when its first field is present, so an empty cookie asks
// for the first page. On success `*inodes` holds the page's inodes in the
// server's order, `*cookie` the reply's cookie (empty when the reply has
// none, so that the next call starts from the beginning) and `*done` the
// reply's completion flag. Returns 0, the call's error or the reply's
// non-zero status; on an error the outputs are left unchanged.
int GetInodeAttributesPage(
    uint32_t cid, uint32_t snapcid, const InodeAttributesCall &call,
    fs::InodeIteratorCookie *cookie, uint8_t *done,
    google::protobuf::RepeatedPtrField<fs::InodeMetadata> *inodes);

}  // namespace tesk
