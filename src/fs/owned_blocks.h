// Merging of the owned-block runs of an offloaded file.
#pragma once

#include <cstdint>

#include "fileserver.pb.h"
#include "google/protobuf/repeated_field.h"

namespace tesk {

// A merged run never grows beyond this many bytes.
constexpr uint64_t kMaxOwnedRunBytes = 16 * 1024 * 1024;

// Appends the runs of `reply` to `runs`: a run that starts where the
// reply's previous run ends is joined to the last run appended (length
// added, per-block lists appended) as long as the joined length stays
// within kMaxOwnedRunBytes. A reply's first run always starts a new one.
void MergeOwnedBlocks(const google::protobuf::RepeatedPtrField<fs::OwnedBlocks> &reply,
                      google::protobuf::RepeatedPtrField<fs::OwnedBlocks> *runs);

}  // namespace tesk
