// The unreachable location-server file: per user, up to 8 cluster records,
// each with the location-server bindings last known unreachable (addresses
// and port) and the number of additional ports of a location server. It
// lives in a private folder of the user (mode 0700, owned by the user),
// is read without following links and only when the user owns it, and is
// replaced through an exclusively created temporary file and a rename.
//
// Layout (27784 bytes, little-endian): int32 records in use (0..8), int32
// next record to replace (0..7), 8 records of 3472 bytes: cluster name
// (257 bytes, zero-terminated) and 7 zero bytes; 100 addresses of 24 bytes
// (16 value bytes, int32 family 2 or 23, flag byte, 3 zero bytes); 400 zero
// bytes; 50 int32 address counts; 50 int32 ports; int32 entries (0..50);
// int32 additional ports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/address/ip_addr.h"

namespace tesk {

constexpr size_t kUnreachableFileSize = 27784;
constexpr int kUnreachableRecords = 8;
constexpr int kUnreachableEntries = 50;
constexpr int kUnreachableAddresses = 100;
constexpr size_t kUnreachableNameMax = 256;

struct UnreachableGrix {
  std::vector<IpAddr> addresses;
  uint16_t port = 0;
};

struct UnreachableGrixTable {
  std::vector<UnreachableGrix> entries;
  int32_t numAdditionalIpPorts = 0;
  int TotalAddresses() const;
};

using UnreachableFileImage = std::vector<uint8_t>;

// The private folder for the file under `temp` ($TEMP when empty, else
// /tmp), created when missing; empty when it is not a folder of this user
// closed to everyone else.
std::string UnreachableGrixFolder(const std::string &temp);
// "<folder>/unreachableGrixs.<euid>".
std::string UnreachableGrixFilePath(const std::string &folder);

// Reads the whole file: true with the image (all zero for an empty file);
// false when it is missing, not a regular file of this user, or neither
// empty nor of the full size.
bool ReadUnreachableFile(const std::string &path, UnreachableFileImage *image);

// The cluster's record in the image, every count bounded: false when there
// is none, the name is too long, or the record does not hold together
// (more than 50 entries, more than 100 addresses, an unknown family).
bool FindUnreachableRecord(const UnreachableFileImage &image, const std::string &cluster,
                           UnreachableGrixTable *table, bool *corrupt = nullptr);

// Puts the cluster's table into the image (its record, else a free one,
// else the next to replace); false for a name too long or a table beyond
// 50 entries or 100 addresses.
bool PutUnreachableRecord(UnreachableFileImage *image, const std::string &cluster,
                          const UnreachableGrixTable &table);

// Writes the image to a new temporary file beside `path` and renames it
// over `path`: 0, -1 when the temporary file cannot be made or written,
// else the rename's error.
int WriteUnreachableFile(const std::string &path, const UnreachableFileImage &image);

// True when `fresh` differs from `old` in what is worth a rewrite: the
// additional ports, the number of addresses, or an old address missing
// from the new ones (order and ports do not count).
bool UnreachableTablesDiffer(const UnreachableGrixTable &old, const UnreachableGrixTable &fresh);

}  // namespace tesk
