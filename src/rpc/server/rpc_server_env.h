// The environment variables an RPC server reads when it comes up.
#pragma once

#include <cstdint>

namespace tesk {

using EnvLookup = const char *(*)(const char *name);

struct RpcServerEnv {
  uint16_t trace_level = 0;          // TESK_RPCTRACE
  bool ignore_nat_ip = false;        // TESK_RPC_IGNORE_NATIP != 0
  bool splice_enabled = true;        // TESK_DISABLE_VMSPLICE != 1
  bool splice_disabled = false;      // TESK_DISABLE_VMSPLICE == 1 ("Splice Disabled")
  const char *subnets = nullptr;     // TESK_SUBNETS text, null when unset
  bool honour_subnets = false;       // TESK_SOURCE_HONOUR_SUBNETS == "true"
  const char *external = nullptr;    // TESK_EXTERNAL text, null when unset
};

// The C runtime's atoi without its undefined overflow: optional blanks, an
// optional sign and leading digits; 0 without digits; clamped to int.
int EnvInteger(const char *text);

// Reads the variables through `lookup` (getenv by default).
RpcServerEnv ReadRpcServerEnv(EnvLookup lookup = nullptr);

}  // namespace tesk
