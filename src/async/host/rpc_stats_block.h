// The RPC layer's statistics block as the embedding host reads it.
#pragma once

namespace tesk {

// Stores in *out the address of the RPC layer's statistics block, which
// is made zero-filled and counted into from the first call on (null when
// it cannot be made). The same block for every call.
void GetRpcStatsBlock(void **out);

}  // namespace tesk
