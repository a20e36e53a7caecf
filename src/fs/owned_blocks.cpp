/*
 * Appends a reply's runs to a list, joining neighbours up to a size limit.
 */
#include "fs/owned_blocks.h"

namespace tesk {

void MergeOwnedBlocks(const google::protobuf::RepeatedPtrField<fs::OwnedBlocks> &reply,
                      google::protobuf::RepeatedPtrField<fs::OwnedBlocks> *runs) {
  const fs::OwnedBlocks *previous = nullptr;  // of this reply
  for (const fs::OwnedBlocks &run : reply) {
    const bool follows =
        previous != nullptr && previous->offset() + previous->length() == run.offset();
    // Set whether or not the join succeeds: adjacency is judged on the reply's own runs.
    previous = &run;
    if (follows) {
      // A previous run exists here, so `runs` cannot be empty.
      fs::OwnedBlocks &last = *runs->rbegin();
      // Added in 64 bits, since two 32-bit lengths could wrap. 12 MiB and 4 MiB join to exactly 16
      // MiB; one byte more starts a new run.
      const uint64_t joined = uint64_t{last.length()} + run.length();
      if (joined <= kMaxOwnedRunBytes) {
        last.set_length(uint32_t(joined));
        last.mutable_lvcdids()->MergeFrom(run.lvcdids());
        last.mutable_blockinfo()->MergeFrom(run.blockinfo());
        last.mutable_compressions()->MergeFrom(run.compressions());
        last.mutable_flags6()->MergeFrom(run.flags6());
        continue;
      }
    }
    *runs->Add() = run;
  }
}

}  // namespace tesk
