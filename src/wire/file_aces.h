// The access-control expressions a file keeps, serialised, in its extended
// attribute "ace".
#pragma once

#include "common.pb.h"

namespace tesk {

// Name of the extended attribute that holds a serialised FileACEs.
constexpr char kAceXattrName[] = "ace";

// Builds the set to store from the caller's set `given`.
// - `aces` of the result holds one entry per right, ordered by right (file
//   rights 1..3, then directory rights 20..23); the expression of a right is
//   the last one `given` lists for it.
// - With `stored` (the file's current set) the caller's set is merged into
//   it: a right that `given` does not name keeps its stored expression, and
//   the stored `flag2` stays when `given` has none.
// - `flag2` and `flag3` otherwise come from `given`; no other field is set.
// `out` may be the same object as `given` or `stored`.
void MergeFileAces(const fs::FileACEs &given, const fs::FileACEs *stored,
                   fs::FileACEs *out);

}  // namespace tesk
