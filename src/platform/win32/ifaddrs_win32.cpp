// The local IPv4 interface list over the IP helper.
#include "platform/win32/posix_win32.h"

#include <iphlpapi.h>
#include <stdlib.h>
#include <string.h>

namespace {

// An entry with its own storage for the address it points at.
struct InterfaceEntry {
  struct ifaddrs entry;
  struct sockaddr_in address;
};

constexpr ULONG kAdapterFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_PREFIX;

}  // namespace

int getifaddrs(struct ifaddrs **list) {
  *list = nullptr;
  ULONG size = 0;
  // Without a buffer the call reports the size it needs; any other answer
  // (no adapter at all included) is a failure.
  if (GetAdaptersAddresses(AF_INET, kAdapterFlags, nullptr, nullptr, &size) !=
      ERROR_BUFFER_OVERFLOW) {
    return -1;
  }
  auto *adapters = static_cast<IP_ADAPTER_ADDRESSES *>(malloc(size));
  if (adapters == nullptr) return -1;
  if (GetAdaptersAddresses(AF_INET, kAdapterFlags, nullptr, adapters, &size) !=
      NO_ERROR) {
    free(adapters);
    return -1;
  }
  struct ifaddrs **tail = list;
  for (IP_ADAPTER_ADDRESSES *a = adapters; a != nullptr; a = a->Next) {
    IP_ADAPTER_UNICAST_ADDRESS *unicast = a->FirstUnicastAddress;
    if (unicast == nullptr ||
        unicast->Address.iSockaddrLength < static_cast<INT>(sizeof(sockaddr_in))) {
      continue;
    }
    auto *e = static_cast<InterfaceEntry *>(calloc(1, sizeof(InterfaceEntry)));
    if (e == nullptr) {
      freeifaddrs(*list);
      *list = nullptr;
      free(adapters);
      return -1;
    }
    memcpy(&e->address, unicast->Address.lpSockaddr, sizeof(sockaddr_in));
    e->entry.ifa_addr = reinterpret_cast<struct sockaddr *>(&e->address);
    e->entry.ifa_flags = a->OperStatus == IfOperStatusUp ? IFF_UP : 0;
    *tail = &e->entry;
    tail = &e->entry.ifa_next;
  }
  free(adapters);
  return 0;
}

void freeifaddrs(struct ifaddrs *list) {
  while (list != nullptr) {
    struct ifaddrs *next = list->ifa_next;
    free(list);  // the entry is the start of its InterfaceEntry
    list = next;
  }
}
