// Key-value store files: files of a file server whose contents are pairs
// of a key (KvStoreKey) and a value, read by key or by key range. Each call
// blocks and goes through the administrative call loop to the server of the
// file's container; each returns 0 or an error number.
#pragma once

#include <cstdint>

#include "fileserver.pb.h"

namespace tesk {

class FennClient;
struct FileAttr;

// A new key-value store file `name` under directory `parent`, with the
// mode and key type of `attr` (key type 0: none sent; a value outside the
// key types is 22). `child` gets the new file's id whenever the reply
// carries one; the entry goes into the client's directory-entry cache.
int CreateKvstore(FennClient *client, const fs::FidMsg &parent, const char *name,
                  const FileAttr &attr, fs::FidMsg *child);
// The pair of `key`; the value (or the server's status) in `reply`.
int LookupKV(FennClient *client, const fs::FidMsg &fid, const fs::KvStoreKey &key,
             fs::KvstoreLookupResponse *reply);
// Every pair from `start` (null: the first) up to `end` (null: the last),
// appended to `out` batch by batch, at most `maxPairs` of them (0 or less: no
// limit); `flag` goes to the server as it is; `name` names the file in the
// log. A batch cut short by the server (status 28) counts. On a failure
// `out` keeps the pairs of the batches before; with no server for the
// container the result is the negated error. A batch that says more pairs
// follow without saying where is 5.
int ScanKV(FennClient *client, const fs::FidMsg &fid, const char *name,
           const fs::KvStoreKey *start, const fs::KvStoreKey *end, int maxPairs, bool flag,
           fs::KvList *out);
// One batch from `start`; the caller reads the pairs, `cookie` and
// `hasmore` from `reply` and asks for the next batch itself. A batch cut
// short (reply status 28) is a good batch: 0, with 28 in the reply.
int ScanKVBatch(FennClient *client, const fs::FidMsg &fid, const fs::KvStoreKey &start,
                const fs::KvStoreKey *end, fs::KvstoreScanResponse *reply);
// Sends the caller's inserts and deletes (`request`, credentials included)
// to the server of `fid`; the answer in `reply`.
int KvMultiop(FennClient *client, const fs::FidMsg &fid, fs::KvStoreMultiopRequest *request,
              fs::KvStoreMultiopResponse *reply);

}  // namespace tesk
