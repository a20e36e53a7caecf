/*
 * Checks a key-value batch without carrying it out: Read walks the request's wire fields into the
 * flags of a MultiOp, and ServeKvStoreMultiOp turns those flags and one lookup in the namespace
 * into a status-only answer.
 */
#include "testcluster/programs/kvstore_server.h"

#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int32_t kNoCredentials = kDenied;

struct MultiOp {
  SimFid fid;
  bool hasFid = false;
  bool hasCreds = false;
  // Starts true so that a batch without operations passes; one operation without a key turns it
  // false for good.
  bool keysNamed = true;
};

// Whether every operation (field 1 of the list) names its key (field 1).
bool EveryOpHasKey(std::string_view list) {
  bool all = true;
  const bool whole = WalkFields(list, [&](const WireField &op) {
    if (op.number != 1 || op.wireType != 2) return;
    bool key = false;
    // Bytes that fail to walk count as naming no key, even if a key was seen before the break.
    if (!WalkFields(op.bytes, [&](const WireField &f) { key = key || f.number == 1; })) key = false;
    all = all && key;
  });
  return whole && all;
}

bool Read(const std::string &request, MultiOp *out) {
  return WalkFields(request, [&](const WireField &f) {
    if (f.wireType != 2) return;
    if (f.number == 1) {
      out->hasFid = WalkFields(f.bytes, [&](const WireField &g) {
        if (g.wireType != 0) return;
        if (g.number == 1) out->fid.cid = static_cast<uint32_t>(g.value);
        if (g.number == 2) out->fid.cinum = static_cast<uint32_t>(g.value);
        if (g.number == 3) out->fid.uniq = static_cast<uint32_t>(g.value);
      });
    } else if (f.number >= 2 && f.number <= 4) {
      out->keysNamed = out->keysNamed && EveryOpHasKey(f.bytes);
    } else if (f.number == 13) {
      out->hasCreds = true;
    }
  });
}

}  // namespace

std::string ServeKvStoreMultiOp(const FsNamespace &names, const std::string &request) {
  MultiOp op;
  // The form is checked before the credentials, so a request failing both gets kInvalid.
  if (!Read(request, &op) || !op.hasFid || !op.keysNamed) return StatusOnly(kInvalid);
  if (!op.hasCreds) return StatusOnly(kNoCredentials);
  SimInode inode;
  return StatusOnly(names.Get(op.fid, &inode) ? 0 : kNotFound);
}

}  // namespace testcluster
}  // namespace tesk
