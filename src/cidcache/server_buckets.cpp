/*
 * Sorts a server's addresses into a fixed array of port buckets, each with the addresses for one
 * port, their kind and an RDMA port. Internal addresses go in first, under their own ports and
 * then again under each secondary port; external ones follow and join those buckets or open their
 * own. Each pass finds its bucket with FindBucket and adds to it with Append, which keeps the
 * filled buckets at the front.
 */
#include "cidcache/server_buckets.h"

#include <cstdio>

#include "platform/trace.h"

namespace tesk {

namespace {

constexpr const char *kBucketIps = "tesk::fs::CidCache::bucketIps";

void LogInternal(int kind, const IpAddr &address, uint16_t port, uint16_t rdmaPort) {
  GTrace *trace = CurrentTrace();
  if (!trace || !trace->Enabled(TraceModule::Cidcache, TraceLevel::Debug)) return;
  char where[96];
  snprintf(where, sizeof where, "%s: %s", kBucketIps, kind == 2 ? "external" : "internal");
  char ip[kIpTextSize];
  address.Format(ip, sizeof ip);
  TESK_TRACE(Cidcache, Debug, "%s ip %s port %u rdmaport %u", where, ip, unsigned(port),
             unsigned(rdmaPort));
}

// A bucket already holding this port and kind comes before any free one, since buckets fill from
// the front. The same port with another kind gets a bucket of its own. Null when others hold all
// the buckets.
PortBucket *FindBucket(PortBucket buckets[kPortBuckets], uint16_t port, int kind) {
  for (int i = 0; i < kPortBuckets; ++i) {
    PortBucket &bucket = buckets[i];
    if ((bucket.port == 0 || bucket.port == port) && (bucket.kind == 0 || bucket.kind == kind)) {
      return &bucket;
    }
  }
  return nullptr;
}

void Append(PortBucket *bucket, uint16_t port, const IpAddr &address) {
  bucket->port = port;
  if (bucket->count < kBucketAddresses) bucket->addresses[bucket->count++] = address;
}

// Index 0 belongs to the main ports, index i + 1 to secondary port i; 0 when the server lists
// fewer.
uint16_t RdmaPort(const fs::Server &server, int i) {
  return i < server.rdmaports_size() ? static_cast<uint16_t>(server.rdmaports(i)) : 0;
}

}  // namespace

// The address message wins if it yields a valid address; otherwise the IPv4 field is used.
IpAddr AddressOf(const fs::IPAddress &address) {
  IpAddr result;
  if (address.has_hostipaddr()) {
    result.FromIpAddrMsg(address.hostipaddr());
    if (result.IsValid()) return result;
  }
  return IpAddr(static_cast<uint32_t>(address.host()));
}

void BucketServerAddresses(const fs::Server &server, int kinds, bool useSingleKrellPort,
                           PortBucket buckets[kPortBuckets]) {
  // FindBucket takes port 0 and kind 0 as free, so leftovers of an earlier use must go first.
  for (int i = 0; i < kPortBuckets; ++i) buckets[i] = PortBucket();
  const bool internal = (kinds & 1) != 0;
  const bool external = (kinds & 2) != 0;
  const bool hasExternal = server.externalips_size() > 0;
  // 1 or 2 alone is kept; any other value, such as 3 for both, counts as internal.
  const int k = (kinds == 1 || kinds == 2) ? kinds : 1;
  uint16_t lastPort = 0;
  // Without external addresses the plain ones are used whatever the kinds, so a client with kinds
  // 2 still gets buckets, marked 2.
  if (!hasExternal || internal) {
    for (const fs::IPAddress &address : server.ips()) {
      const uint16_t port = static_cast<uint16_t>(address.port());
      lastPort = port;
      PortBucket *bucket = FindBucket(buckets, port, k);
      if (!bucket) continue;
      Append(bucket, port, AddressOf(address));
      bucket->kind = k;
      bucket->rdmaPort = RdmaPort(server, 0);
      LogInternal(k, AddressOf(address), port, bucket->rdmaPort);
    }
    if (!useSingleKrellPort) {
      for (int i = 0; i < server.secondaryports_size(); ++i) {
        const uint16_t port = static_cast<uint16_t>(server.secondaryports(i));
        PortBucket *bucket = FindBucket(buckets, port, k);
        if (!bucket) continue;
        for (const fs::IPAddress &address : server.ips()) {
          Append(bucket, port, AddressOf(address));
          bucket->rdmaPort = RdmaPort(server, i + 1);
          LogInternal(k, AddressOf(address), port, bucket->rdmaPort);
        }
        bucket->kind = k;
      }
    }
  }
  if (hasExternal && external) {
    const int rounds = useSingleKrellPort ? 1 : server.externalports_size();
    for (int i = 0; i < rounds; ++i) {
      int kind;
      int port;
      // With both kinds allowed, external addresses go under the internal ports, looked up as kind
      // 1 to join the existing buckets. With main port 700 and secondary port 701, round 0 uses
      // 700 and round 1 uses 701.
      if (internal) {
        kind = 1;
        if (i == 0) {
          port = lastPort;
        } else if (i - 1 < server.secondaryports_size()) {
          port = server.secondaryports(i - 1);
        } else {
          continue;
        }
      } else {
        kind = 2;
        if (i >= server.externalports_size()) continue;
        port = server.externalports(i);
      }
      PortBucket *bucket = FindBucket(buckets, static_cast<uint16_t>(port), kind);
      if (!bucket) continue;
      for (const fs::IPAddress &address : server.externalips()) {
        Append(bucket, static_cast<uint16_t>(port), AddressOf(address));
        char ip[kIpTextSize];
        AddressOf(address).Format(ip, sizeof ip);
        TESK_TRACE(Cidcache, Debug, "%s: external ip %s port %u ", kBucketIps, ip, unsigned(port));
      }
      // An internal bucket goes from 1 to 3, a fresh one from 0 to 2.
      bucket->kind |= 2;
    }
  }
}

}  // namespace tesk
