/*
 * Turns the process environment into one plain settings struct. ReadRpcServerEnv fetches each
 * variable through a replaceable lookup, and numeric ones pass through EnvInteger, so malformed
 * text yields 0 instead of an error. Unset variables keep the struct's defaults.
 */
#include "rpc/server/rpc_server_env.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tesk {

int EnvInteger(const char *text) {
  while (isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
    value = value * 10 + (*text - '0');
    // Stopping just past INT_MAX + 1 keeps the long long from overflowing on long digit runs, yet
    // lets "-2147483648" through exactly; "99999999999" stops at 9999999999 and is clamped below.
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

RpcServerEnv ReadRpcServerEnv(EnvLookup lookup) {
  if (!lookup) lookup = [](const char *name) -> const char * { return getenv(name); };
  RpcServerEnv env;
  if (const char *value = lookup("TESK_RPCTRACE")) {
    env.trace_level = static_cast<uint16_t>(EnvInteger(value));
  }
  if (const char *value = lookup("TESK_RPC_IGNORE_NATIP")) {
    env.ignore_nat_ip = EnvInteger(value) != 0;
  }
  if (const char *value = lookup("TESK_DISABLE_VMSPLICE")) {
    env.splice_disabled = EnvInteger(value) == 1;
    env.splice_enabled = !env.splice_disabled;
  }
  env.subnets = lookup("TESK_SUBNETS");
  const char *honour = lookup("TESK_SOURCE_HONOUR_SUBNETS");
  env.honour_subnets = honour && strcmp(honour, "true") == 0;
  env.external = lookup("TESK_EXTERNAL");
  return env;
}

}  // namespace tesk
