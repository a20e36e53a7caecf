/*
 * Drives a spill writer region by region until one is marked done, notes a step for each and
 * copies its chunks to the region's offset in a string, so that tests can compare the layout and
 * read the file back.
 */
#include "spill_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tesk {
namespace bulkload_test {

std::vector<Step> WriteAll(bulkload::SpillWriter *writer, std::string *file) {
  std::vector<Step> steps;
  bulkload::WriteRegion region;
  // Bounds the loop, so a writer that never reports done ends the test instead of hanging it.
  for (int guard = 0; guard < 100000; ++guard) {
    EXPECT_EQ(writer->GetNextRegion(&region), 0);
    steps.push_back({writer->StateName(), region.offset, region.length, region.padLen,
                     static_cast<uint8_t>(region.flags & bulkload::WriteRegion::kWriterBits),
                     region.compressionType});
    if (region.length > 0) {
      // Regions do not come in offset order, so the image grows only when one ends past it. The
      // gap before values at 512 KiB reads as zeros until the metadata fills its part.
      if (file->size() < region.offset + region.length) file->resize(region.offset + region.length);
      uint64_t at = region.offset, total = 0;
      for (const iovec &chunk : region.chunks) {
        std::memcpy(&(*file)[at], chunk.iov_base, chunk.iov_len);
        at += chunk.iov_len;
        total += chunk.iov_len;
      }
      EXPECT_EQ(total, region.length) << steps.back().state;
    }
    if (region.Has(bulkload::WriteRegion::kDone)) break;
  }
  return steps;
}

fs::FidMsg Fid(uint32_t cid, uint32_t cinum, uint32_t uniq) {
  fs::FidMsg fid;
  fid.set_cid(cid);
  fid.set_cinum(cinum);
  fid.set_uniq(uniq);
  return fid;
}

}  // namespace bulkload_test
}  // namespace tesk
