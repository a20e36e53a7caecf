// Whether a client may be taken back by the C API's stale-client cleaner.
#include <atomic>

#include "fs/client/fenn_client.h"

namespace tesk {

namespace {

std::atomic<bool> g_reclaimSwitch{false};

}  // namespace

bool SetClientReclaimSwitch(bool on) { return g_reclaimSwitch.exchange(on); }

bool FennClient::IsReclaimable() const { return g_reclaimSwitch.load() && reclaimable_.load(); }

}  // namespace tesk
