// Extended attributes of a file by fid, and the size of the container that
// holds a fid: single file-server requests through a client's call loop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fs/cache/plain_fid.h"

namespace tesk {

class FennClient;

// 0 with the value, 22 for a name outside the attribute name spaces, or
// the server's error (61 when the file has no such attribute).
int GetXAttr(FennClient *client, const PlainFid &fid, std::string_view name, std::string *value);
// 0, 22 for a bad name, or the server's error (38 when the server does not
// offer the attribute's feature). `hint` (may be null) names a file whose
// access-control expressions the server may share.
int SetXAttr(FennClient *client, const PlainFid &fid, std::string_view name,
             std::string_view value, const PlainFid *hint);
// 0, 22 for a bad name, or the server's error (2 when there is no such
// attribute).
int RemoveXAttr(FennClient *client, const PlainFid &fid, std::string_view name);

// The bytes of the container holding `fid`: 0 or the server's error.
int GetNameContainerSize(FennClient *client, const PlainFid &fid, uint64_t *size);

}  // namespace tesk
