// Extended attributes of a file by fid: get, set, list and remove, each one
// request through the administrative call loop to the file server that
// holds the file's container, with the calling thread's credentials. A
// name outside the attribute name spaces (ValidateXAttrName) is 22 and
// nothing is sent. The reserved name (IsReservedXAttrName) never reaches
// the file server: it stands for the file's security policies, which a get
// reads as their names joined by ",", a set replaces by the names given
// and a remove clears.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fileserver.pb.h"
#include "fs/cache/plain_fid.h"

namespace tesk {

class FennClient;

// 0 with the value (and the server's ace fid, when it has one) in `reply`
// (may be null), 22 for a bad name, or the server's error (61 when the
// file has no such attribute).
int GetXAttr(FennClient *client, const fs::FidMsg &fid, std::string_view name,
             fs::GetXAttrResponse *reply);
// 0, 22 for a bad name, or the server's error (38 when the server does not
// offer the attribute's feature). `hint` (may be null) names a file whose
// access-control expressions the server may share.
int SetXAttr(FennClient *client, const fs::FidMsg &fid, std::string_view name,
             std::string_view value, const fs::FidMsg *hint);
// 0 with the names in `reply` (may be null), or the server's error.
int ListXAttr(FennClient *client, const fs::FidMsg &fid, fs::ListXAttrResponse *reply);
// 0, 22 for a bad name, or the server's error (2 when there is no such
// attribute).
int RemoveXAttr(FennClient *client, const fs::FidMsg &fid, std::string_view name);

// The same by plain fid, the value as a string.
int GetXAttr(FennClient *client, const PlainFid &fid, std::string_view name, std::string *value);
int SetXAttr(FennClient *client, const PlainFid &fid, std::string_view name,
             std::string_view value, const PlainFid *hint);
int RemoveXAttr(FennClient *client, const PlainFid &fid, std::string_view name);

// The bytes of the container holding `fid`: 0 or the server's error.
int GetNameContainerSize(FennClient *client, const PlainFid &fid, uint64_t *size);

}  // namespace tesk
