// Host names in fuzzed configuration files must not reach the system's
// resolver (slow, and a network dependency): this program's own
// getaddrinfo, which the library's calls bind to, knows no name.
#pragma once

#include <netdb.h>

extern "C" int getaddrinfo(const char *, const char *, const struct addrinfo *,
                           struct addrinfo **results) {
  *results = nullptr;
  return EAI_NONAME;
}
