/*
 * Encodes a file id as varint fields 1 to 3, in that order, and returns the bytes.
 */
#include "testcluster/programs/sim_fid_bytes.h"

#include "testcluster/programs/wire_reader.h"

namespace tesk {
namespace testcluster {

std::string FidBytes(const SimFid &fid) {
  std::string out;
  WriteVarintField(1, fid.cid, &out);
  WriteVarintField(2, fid.cinum, &out);
  WriteVarintField(3, fid.uniq, &out);
  return out;
}

}  // namespace testcluster
}  // namespace tesk
