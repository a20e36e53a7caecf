// Block locations: hdfsGetHosts and hdfsFreeHosts over the block walk,
// and the fixed default block size.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hdfs/block_hosts.h"
#include "hdfs/hdfs_meta.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// Finds the hosts that hold each block of a byte range and returns them as a null-terminated array
// with one null-terminated host array per block. hdfsGetHosts checks its arguments and passes the
// prepared path to getBlockInfo, which opens the inode, fetches the hosts of the primary fid and
// then steps through the range, asking GetFidMapHosts at each step. Arrays and strings all come
// from the C allocator, and hdfsFreeHosts releases them by walking to the null ends. A failure
// during the walk is held in one error variable and reaches the caller as null with errno set.
constexpr int64_t kDefaultBlockSize = 268435456;

// A null-terminated array of copies of `hosts`, or null.
char **CopyHosts(const std::vector<std::string> &hosts) {
  // The extra zeroed slot is the terminator. With no hosts the result is an empty array, not null,
  // so null means only that memory ran out.
  char **entry = static_cast<char **>(calloc(hosts.size() + 1, sizeof(char *)));
  if (entry == nullptr) return nullptr;
  for (size_t i = 0; i < hosts.size(); ++i) {
    if ((entry[i] = strdup(hosts[i].c_str())) == nullptr) {
      // Slots from i on hold no string yet, so only the copies before i are released.
      for (size_t j = 0; j < i; ++j) free(entry[j]);
      free(entry);
      return nullptr;
    }
  }
  return entry;
}

// Needs non-null entries, which holds because getBlockInfo stores an entry only after testing it.
// Clearing the vector keeps the freed pointers from being used again.
void FreeBlocks(std::vector<char **> *blocks) {
  for (char **entry : *blocks) {
    for (char **host = entry; *host != nullptr; ++host) free(*host);
    free(entry);
  }
  blocks->clear();
}

}  // namespace

// Expects start and length not to be negative, since both are cast to unsigned below; hdfsGetHosts
// has checked that. The caller owns the result and frees it with hdfsFreeHosts.
char ***getBlockInfo(CallClient &client, const std::string &path, int64_t start,
                     int64_t length, bool usePri) {
  TESK_TRACE(LibHdfsApiSupport, Debug,
             "-- Enter libhdfs getBlockInfo --  File %s, start %llu, len %lld, usePri %lld",
             path.c_str(), static_cast<unsigned long long>(start),
             static_cast<long long>(length), static_cast<long long>(usePri));
  int error = 0;
  Inode *inode = nullptr;
  for (;;) {
    std::string trail;
    inode = client->Ops().Open(path, &error, false, &trail, nullptr);
    // Follow's result replaces the kOtherCluster code: 0 opens again, and anything else ends the
    // loop and becomes errno.
    if (inode == nullptr && error == kOtherCluster && (error = client.Follow(&trail)) == 0)
      continue;
    break;
  }
  if (inode == nullptr) {
    TESK_TRACE(LibHdfsApiSupport, Error, "getBlockInfo failed, Could not open file %s",
               path.c_str());
    errno = error;
    return nullptr;
  }
  HdfsClient *parts = client.get();
  const FileAttr attr = inode->CachedAttr();
  const uint64_t chunk = attr.chunkSize;
  const bool inPrimary = attr.dataInPrimaryFid;
  // Overrides the caller's choice for small chunks, including a chunk size of 0, when the data
  // starts in the primary fid.
  if (chunk <= kPrimaryFidBytes && inPrimary) usePri = true;
  const bool regular = attr.type == fs::FTRegular;
  const uint64_t size = regular ? inode->fileSize() : 0;
  std::vector<char **> blocks;
  std::vector<std::string> primaryHosts, hosts;
  std::vector<uint16_t> primaryPorts, ports;
  PlainFid fid;
  // A start at or past the end is refused: with size 100, start 100 fails and 99 passes. This also
  // keeps size - h below from wrapping.
  if (regular && (size == 0 || size <= static_cast<uint64_t>(start))) {
    error = EINVAL;
  } else if ((error = GetFidMapHosts(parts, inode, 0, true, &primaryHosts, &primaryPorts,
                                     &fid)) != 0) {
    TESK_TRACE(LibHdfsApiSupport, Error,
               "getBlockInfo failed for file %s, could not get primary's fidmap", path.c_str());
  } else {
    TESK_TRACE(LibHdfsApiSupport, Debug, "getBlockInfo: %s, numChunks %llu, fsize %llu",
               path.c_str(),
               static_cast<unsigned long long>(chunk ? (size + chunk - 1) / chunk : 1),
               static_cast<unsigned long long>(size));
    uint64_t h = static_cast<uint64_t>(start);
    // Blocks past the end of a regular file hold nothing: the walk stops
    // there, so a range of any length gives a bounded answer.
    uint64_t r = static_cast<uint64_t>(length);
    // With size 1000, h 900 and r 500, r becomes 100. A path that is not a regular file keeps the
    // length asked for.
    if (regular) r = std::min(r, size - h);
    int64_t k = 0;
    bool any = false;
    // The test on any lets a length of 0 still yield the one block that holds start.
    while (error == 0 && (!any || r > 0)) {
      const BlockStep step = NextBlockStep(chunk, inPrimary, size, usePri, h, r);
      const uint64_t extent = step.extent, lookup = step.lookup;
      TESK_TRACE(LibHdfsApiSupport, Debug,
                 "getBlockInfo: File %s, chunk %lld offset %llu, reqOff %llu", path.c_str(),
                 static_cast<long long>(k), static_cast<unsigned long long>(lookup),
                 static_cast<unsigned long long>(lookup));
      const bool primary = h < kPrimaryFidBytes && k == 0;
      if ((error = GetFidMapHosts(parts, inode, lookup, primary, &hosts, &ports, &fid)) != 0) {
        TESK_TRACE(LibHdfsApiSupport, Error,
                   "getBlockInfo failed for file %s, could not get fidmap", path.c_str());
        break;
      }
      // The primary fid of a file whose data starts in chunks only places
      // the walk.
      if (!inPrimary && primary) {
        // h, r and any stay as they are, so the next round asks about the same position again.
        // Moving k off 0 makes primary false there; without it the loop would repeat this branch
        // forever.
        k = 1;
        continue;
      }
      if (!hosts.empty() && fid.cid != 0) {
        TESK_TRACE(LibHdfsApiSupport, Debug,
                   "getBlockInfo: File %s, Location %s:%lld for chunk %lld, offset %llu",
                   path.c_str(), hosts[0].c_str(), static_cast<long long>(ports[0]),
                   static_cast<long long>(k), static_cast<unsigned long long>(lookup));
      } else {
        TESK_TRACE(
            LibHdfsApiSupport, Debug,
            "getBlockInfo: File %s, NO LOCATION for chunk %lld, offset %llu, setting to pfid's",
            path.c_str(), static_cast<long long>(k), static_cast<unsigned long long>(lookup));
      }
      // A step without a usable location gets the primary fid's hosts, so each recorded block has
      // an entry, though an empty one if the primary lists no hosts.
      char **entry = CopyHosts(!hosts.empty() && fid.cid != 0 ? hosts : primaryHosts);
      if (entry == nullptr) {
        error = ENOMEM;
        break;
      }
      blocks.push_back(entry);
      any = true;
      // The smaller value keeps r from wrapping: with extent 256 and r 100, n is 100, r drops to 0
      // and the walk ends.
      const uint64_t n = std::min(extent, r);
      r -= n;
      h += n;
      ++k;
    }
  }
  char ***result = nullptr;
  if (error == 0) {
    result = static_cast<char ***>(calloc(blocks.size() + 1, sizeof(char **)));
    if (result == nullptr) {
      TESK_TRACE(LibHdfsApiSupport, Error,
                 "getBlockInfo failed for file %s, could not allocate result array",
                 path.c_str());
      error = ENOMEM;
    } else {
      // Only the pointers are copied, so the entries now belong to result. The vector must not
      // free them on success, which is why FreeBlocks runs only on an error.
      std::copy(blocks.begin(), blocks.end(), result);
    }
  }
  if (error != 0) FreeBlocks(&blocks);
  TESK_TRACE(LibHdfsApiSupport, Debug,
             "-- Exit libhdfs getBlockInfo --  %s, start %llu, len %lld, usePri %lld",
             path.c_str(), static_cast<unsigned long long>(start),
             static_cast<long long>(length), static_cast<long long>(usePri));
  parts->Data().CloseInode(inode, true);
  // The location cache reports a container it cannot locate negated.
  if (error != 0) errno = error < 0 ? -error : error;
  return result;
}

}  // namespace tesk

using namespace tesk;

char ***hdfsGetHosts(hdfsFS fs, const char *path, tOffset start, tOffset length) {
  HdfsClient *parts = CheckFs(fs);
  if (parts == nullptr) return nullptr;
  const char *problem = nullptr;
  if (path == nullptr || *path == '\0') {
    problem = "NULL or Invalid path";
  } else if (start < 0) {
    problem = "start offset cannot be negative";
  } else if (length < 0) {
    problem = "length cannot be negative";
  }
  if (problem != nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "%s", problem);
    errno = EINVAL;
    return nullptr;
  }
  std::string prepared;
  if (PreparePath(path, &prepared) != 0) return nullptr;
  HdfsClientUse use(parts);
  CallClient client(parts);
  return getBlockInfo(client, prepared, start, length, false);
}

void hdfsFreeHosts(char ***blockHosts) {
  if (blockHosts == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "NULL blockHosts");
    errno = EINVAL;
    return;
  }
  for (char ***block = blockHosts; *block != nullptr; ++block) {
    for (char **host = *block; *host != nullptr; ++host) free(*host);
    free(*block);
  }
  free(blockHosts);
}

// The handle is only checked; the answer is the same constant for every valid one.
tOffset hdfsGetDefaultBlockSize(hdfsFS fs) {
  if (CheckFs(fs) == nullptr) return -1;
  return kDefaultBlockSize;
}
