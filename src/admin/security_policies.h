// Security policies of files. A file carries its policies as one composite
// policy id (0: none) that the policy server (program 5001) maps to an
// ordered list of policy ids; policies also have names. These calls
// translate between names, ids and composite ids through the client's four
// policy caches (asking the policy server on a miss and caching every
// answer), read a file's policies and set them by writing a new composite
// id into its attributes. Each returns 0 or an error number; requests
// carry the calling thread's credentials, and none is sent when they cannot
// be filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common.pb.h"
#include "fileserver.pb.h"

namespace tesk {

class FennClient;

// Longest policy name (the shared configuration's default).
size_t MaxPolicyNameLength();

// The policy ids of `compositeId` into `ids`; 120 (no such attribute) for
// composite id 0, 13 when the server answers nothing.
int FillSecurityPolicyIds(FennClient *client, uint32_t compositeId, std::vector<uint32_t> *ids);
// The names of the policies of `compositeId`, joined by ",", into `names`;
// `count` the number of names.
int FillSecurityPolicyNames(FennClient *client, uint32_t compositeId, std::string *names,
                            int *count);
// The ids of the comma-separated policy `names` (empty pieces skipped), in
// order. A name longer than MaxPolicyNameLength() gives 22 with `ids` left
// as it was; a failed lookup leaves the ids of the names before it.
int LookupSecurityPolicyIds(FennClient *client, std::string_view names,
                            std::vector<uint32_t> *ids);
// Appends the names of `count` policy ids, joined by ",", to `text`;
// `handled` (may be null) the number of ids named before a failure.
int LookupSecurityPolicyName(FennClient *client, const uint32_t *ids, int count,
                             std::string *text, int *handled);
// The same two look-ups as the common table layer names them: the ids of
// the comma-separated `names` (count in `*count`), and the names of `count`
// ids as one comma-separated text (count in `*named`).
int ApiCommonGetSecurityPolicyIds(FennClient *client, const char *names,
                                  std::vector<uint32_t> *ids, int *count);
int ApiCommonGetSecurityPolicyNames(FennClient *client, const uint32_t *ids, int count,
                                    std::string *names, int *named);
// The composite id of the ids or the names in `info`. A refusal is
// reported to the file server as an audit record of `fid`; `failedId` (may
// be null) gets the refused policy's id when the server names one.
int GetCompositePolicyId(FennClient *client, const fs::FidMsg &fid,
                         const fs::CompositePolicyInfo &info, uint32_t *compositeId,
                         uint32_t *failedId);
// Sets the policies of `fid` to exactly `ids` (none: clears them).
int SetCompositePolicyId(FennClient *client, const fs::FidMsg &fid, const uint32_t *ids,
                         int count, uint32_t *failedId);
// Sets the policies of `fid` to the comma-separated names of the first
// `length` bytes of `text`; an empty text or a single blank clears them.
int SetSecurityPolicyNames(FennClient *client, const fs::FidMsg &fid, const char *text,
                           size_t length);
// The names of the policies of `fid` into `reply`'s value; 120 for a file
// without policies.
int GetSecurityPolicyNames(FennClient *client, const fs::FidMsg &fid,
                           fs::GetXAttrResponse *reply);
// Files `request` (its audit details filled by the caller) for `fid` with
// the file server: 0, the reply's status or the call's error.
int ExternalAudit(FennClient *client, const fs::FidMsg &fid, fs::ExternalAuditRequest *request);

}  // namespace tesk
