/*
 * Moves a file's data, cluster by cluster, into backend files and back, and answers from memory
 * what went where. Offload packs the clusters, writes the backends, punches the local ranges and
 * then publishes the result in files_, by file, and chunkFile_, by chunk; Recall takes both
 * entries out and writes the purged data back. Queries by chunk go through chunkFile_ to the
 * owning file. Tokens, scripted transfers, stripes and counters are separate state under the same
 * mutex_. That mutex is not recursive, so a method holding it must not call another that locks it.
 */
#include "testcluster/tier_model.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "testcluster/file_store.h"
#include "testcluster/programs/data_codecs.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr uint64_t kCluster = 65536;
// A cluster is eight of these blocks. Offload also uses this size to turn file offsets into keys
// of the store's page map.
constexpr uint64_t kBlock = 8192;
constexpr uint32_t kBackendMode = 0100644;
// Backend fragment files are stripelet files, which clients keep cached.
constexpr uint32_t kStripeletSubtype = 7;

std::string FidText(const SimFid &fid) {
  // Three 10-digit numbers, two dots and the terminator need 33 characters at most.
  char text[64];
  snprintf(text, sizeof text, "%u.%u.%u", fid.cid, fid.cinum, fid.uniq);
  return text;
}

// On failure `fid` may already be partly overwritten, as sscanf stores each number when it reads
// it.
bool ParseFid(const char *text, SimFid *fid) {
  return sscanf(text, "%u.%u.%u", &fid->cid, &fid->cinum, &fid->uniq) == 3;
}

// A cluster's record without its stored bytes.
SimTierCluster RecordOf(const SimTierCluster &cluster) {
  // Copied field by field so that a listing doesn't copy up to 64 KiB of stored bytes per cluster.
  // A field added to SimTierCluster must be added here too, or Clusters will return its default.
  SimTierCluster record;
  record.index = cluster.index;
  record.compression = cluster.compression;
  record.blocks = cluster.blocks;
  record.vcdCycle = cluster.vcdCycle;
  record.vcdSeq = cluster.vcdSeq;
  record.purged = cluster.purged;
  record.fragments = cluster.fragments;
  return record;
}

}  // namespace

uint64_t TierModel::NowMs() const {
  // Whole milliseconds, rounded down: 1999999 ns gives 1.
  return static_cast<uint64_t>(CurrentClock().RealtimeNanos() / 1000000);
}

// The namespace picks the fid and the store then gets a file under the same one; Offload needs
// both, since it later writes the bytes to the store and the size to the namespace.
SimFid TierModel::NewBackend(FsNamespace *names, uint32_t cid) {
  SimCaller root;
  const SimFid fid = names->MakeUnnamed(root, cid, kBackendMode, kStripeletSubtype);
  store_->AddFile(fid, 0, true);
  return fid;
}

int TierModel::Offload(FsNamespace *names, const SimFid &primary,
                       const SimOffloadOptions &options) {
  SimFileData data;
  // An unknown file returns here, before any backend file has been created.
  if (!store_->Get(primary, &data)) return 2;
  FileTier tier;
  tier.wireSecure = options.wireSecure;
  const SimFid first = NewBackend(names, options.backendCid);
  tier.backends.push_back(first);
  SimFid second;
  if (options.twoFragments) {
    second = NewBackend(names, options.backendCid);
    tier.backends.push_back(second);
  }
  // Backend contents are gathered in memory and written once at the end, so the current length of
  // each string is the offset of the next fragment.
  std::map<SimFid, std::string> backendBytes;
  std::vector<uint64_t> purgeOffsets;
  for (const auto &chunk : data.chunks) {
    SimDataTarget target;
    // A chunk that doesn't resolve is passed over: none of its clusters is recorded or purged.
    if (store_->Resolve(chunk.second, &target) != 0) continue;
    // The chunk ends at its own size or at the end of the file, whichever comes first. A chunk
    // size of 0 means the chunk may run to the end of the file.
    const uint64_t end =
        std::min(data.size, target.base + (data.chunkSize == 0 ? data.size : data.chunkSize));
    for (uint64_t at = target.base; at < end; at += kCluster) {
      bool any = false;
      // One page with data is enough to take the whole cluster. For the cluster at 65536 this
      // looks at pages 8 to 15.
      for (uint64_t p = at / kBlock; p < (at + kCluster) / kBlock; ++p)
        any |= data.pages.count(p) != 0;
      if (!any) continue;  // a hole stays a hole
      SimTierCluster cluster;
      // Counted from the start of the chunk, not of the file; Recall and CorruptBackend add or
      // subtract target.base to convert.
      cluster.index = (at - target.base) / kCluster;
      cluster.compression = options.codec;
      bool eof = false;
      std::string plain = store_->Read(primary, at, kCluster, &eof);
      // The last cluster of a file can be short. Zero padding gives it eight full blocks, and
      // Recall cuts the padding off again.
      plain.resize(kCluster, '\0');
      for (uint64_t b = 0; b < kCluster / kBlock; ++b) {
        const std::string_view page(plain.data() + b * kBlock, kBlock);
        std::string packed;
        SimTierBlock block;
        // The packed form is kept only if it is smaller than 8192 bytes; otherwise the block is
        // stored plain, so a cluster's stored bytes never exceed 64 KiB.
        if (options.codec != 0 && SimCompress(options.codec, page, &packed) &&
            packed.size() < kBlock) {
          block.compressed = true;
          block.clen = static_cast<uint32_t>(packed.size());
        } else {
          packed.assign(page);
        }
        // Taken over the bytes as stored, after compression, so it can be checked without
        // unpacking the block.
        block.crc = SimXorChecksum(packed, 0);
        cluster.blocks.push_back(block);
        // Blocks are joined with no separators. A reader finds the next one by adding clen for a
        // compressed block or 8192 for a plain one.
        cluster.stored += packed;
      }
      {
        // Locked just for the counter, so that the store is read and the blocks are packed without
        // holding mutex_.
        std::lock_guard<std::mutex> lock(mutex_);
        cluster.vcdCycle = primary.cid;
        cluster.vcdSeq = nextVcd_++;
      }
      const std::string &stored = cluster.stored;
      // With two backends an odd length leaves the extra byte to the second: 1001 stored bytes
      // split into 500 and 501.
      const size_t split = options.twoFragments ? stored.size() / 2 : stored.size();
      std::string &one = backendBytes[first];
      // The offset must be taken before the bytes are appended on the next line, or it would point
      // past the fragment.
      cluster.fragments.push_back({first, one.size(), static_cast<uint32_t>(split)});
      one += stored.substr(0, split);
      if (options.twoFragments) {
        std::string &two = backendBytes[second];
        cluster.fragments.push_back(
            {second, two.size(), static_cast<uint32_t>(stored.size() - split)});
        two += stored.substr(split);
      }
      // keepLocal is matched against exact cluster start offsets in the file; an offset inside a
      // cluster has no effect. A kept cluster is still copied to the backend, but its local data
      // stays.
      cluster.purged = options.keepLocal.count(at) == 0;
      if (cluster.purged) purgeOffsets.push_back(at);
      tier.chunks[chunk.second][cluster.index] = cluster;
    }
  }
  // Padding comes after all fragments, so it moves none of their offsets. A backend that received
  // no fragment has no entry here and is neither padded nor written.
  for (auto &backend : backendBytes) {
    if (backend.second.size() < options.minBackendBytes)
      backend.second.resize(options.minBackendBytes, '\0');
    store_->Write(backend.first, 0, backend.second);
    const uint64_t size = backend.second.size();
    // The namespace keeps its own size for the file, which must follow what was just written to
    // the store.
    names->Update(backend.first, nullptr, nullptr, nullptr, &size);
  }
  // Local data is punched only after the backends hold their copy.
  for (uint64_t at : purgeOffsets) store_->Punch(primary, at, kCluster);
  std::lock_guard<std::mutex> lock(mutex_);
  // Must run before the move below, which empties `tier`. TouchesPurged and Clusters look up with
  // at(), so a chunk listed here must also be present in its file's entry.
  for (const auto &chunk : tier.chunks) chunkFile_[chunk.first] = primary;
  files_[primary] = std::move(tier);
  return 0;
}

void TierModel::Recall(const SimFid &primary) {
  FileTier tier;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(primary);
    if (it == files_.end()) return;
    // The copy lets the unpacking and the store writes below run without mutex_. From here on the
    // file counts as not offloaded.
    tier = it->second;
    for (const auto &chunk : tier.chunks) chunkFile_.erase(chunk.first);
    files_.erase(it);
  }
  for (const auto &chunk : tier.chunks) {
    SimDataTarget target;
    if (store_->Resolve(chunk.first, &target) != 0) continue;
    for (const auto &entry : chunk.second) {
      const SimTierCluster &cluster = entry.second;
      // A cluster that was not purged still has its data on the file servers, so writing it back
      // is unnecessary.
      if (!cluster.purged) continue;
      std::string plain;
      size_t at = 0;
      for (const SimTierBlock &block : cluster.blocks) {
        const size_t size = block.compressed ? block.clen : kBlock;
        std::string page;
        if (block.compressed) {
          SimDecompress(cluster.compression, std::string_view(cluster.stored).substr(at, size),
                        kBlock, &page);
        } else {
          page = cluster.stored.substr(at, size);
        }
        plain += page;
        at += size;
      }
      const uint64_t offset = target.base + cluster.index * kCluster;
      const uint64_t size = store_->Size(primary);
      // Drops the zero padding so that the write doesn't lengthen the file. For a file of 70000
      // bytes the cluster at 65536 is cut to 4464.
      if (offset < size) plain.resize(std::min<uint64_t>(plain.size(), size - offset));
      store_->Write(primary, offset, plain);
    }
  }
}

bool TierModel::Offloaded(const SimFid &primary) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.count(primary) != 0;
}

bool TierModel::ChunkTiered(const SimFid &chunk) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return chunkFile_.count(chunk) != 0;
}

bool TierModel::TouchesPurged(const SimFid &chunk, uint64_t chunkOffset, uint64_t length) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto owner = chunkFile_.find(chunk);
  if (owner == chunkFile_.end()) return false;
  const auto &clusters = files_.at(owner->second).chunks.at(chunk);
  // An empty range is checked as one byte, so it still reports the cluster it lies in. Offset
  // 60000 with length 10000 ends at 70000 and checks clusters 0 and 1.
  const uint64_t end = chunkOffset + (length == 0 ? 1 : length);
  for (uint64_t c = chunkOffset / kCluster; c * kCluster < end; ++c) {
    auto it = clusters.find(c);
    if (it != clusters.end() && it->second.purged) return true;
  }
  return false;
}

std::vector<SimTierCluster> TierModel::Clusters(const SimFid &chunk, uint64_t first, size_t max,
                                                bool *more) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SimTierCluster> out;
  *more = false;
  auto owner = chunkFile_.find(chunk);
  if (owner == chunkFile_.end()) return out;
  const auto &clusters = files_.at(owner->second).chunks.at(chunk);
  // `first` may name a hole; the listing then starts at the next cluster present.
  for (auto it = clusters.lower_bound(first); it != clusters.end(); ++it) {
    // Reached only when a further cluster exists, so a listing that ends exactly at `max` leaves
    // `more` false.
    if (out.size() == max) {
      *more = true;
      break;
    }
    out.push_back(RecordOf(it->second));
  }
  return out;
}

// Searches every cluster of every file, as there is no index by VCD. Unlike Clusters it copies the
// stored bytes too; on a miss both outputs stay untouched.
bool TierModel::FindVcd(uint64_t cycle, uint64_t seq, SimTierCluster *out, SimFid *chunk) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &file : files_) {
    for (const auto &c : file.second.chunks) {
      for (const auto &entry : c.second) {
        if (entry.second.vcdCycle == cycle && entry.second.vcdSeq == seq) {
          *out = entry.second;
          *chunk = c.first;
          return true;
        }
      }
    }
  }
  return false;
}

bool TierModel::WireSecure(const SimFid &chunk) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto owner = chunkFile_.find(chunk);
  // A chunk that isn't tiered gives false.
  return owner != chunkFile_.end() && files_.at(owner->second).wireSecure;
}

bool TierModel::BackendWireSecure(const SimFid &backend) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &file : files_) {
    const auto &b = file.second.backends;
    // Backend fids have no reverse map like chunkFile_, so each file's list is searched.
    if (std::find(b.begin(), b.end(), backend) != b.end()) return file.second.wireSecure;
  }
  return false;
}

void TierModel::SetTransferTarget(uint32_t backendCid, uint64_t tierVolume) {
  std::lock_guard<std::mutex> lock(mutex_);
  transferBackendCid_ = backendCid;
  transferTierVolume_ = tierVolume;
}

uint32_t TierModel::transferBackendCid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transferBackendCid_;
}

uint64_t TierModel::transferTierVolume() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transferTierVolume_;
}

// Changes the byte a third of the way into the stored cluster, first in the copy held here and
// then in the backend file. The block's crc is not recomputed and still describes the old bytes.
// XOR means that a second call puts the byte back.
bool TierModel::CorruptBackend(const SimFid &primary, uint64_t offset) {
  SimTierCluster hit;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto file = files_.find(primary);
    if (file == files_.end()) return false;
    for (auto &chunk : file->second.chunks) {
      SimDataTarget target;
      // The comparison with target.base keeps the unsigned subtraction below from wrapping.
      if (store_->Resolve(chunk.first, &target) != 0 || offset < target.base) continue;
      auto it = chunk.second.find((offset - target.base) / kCluster);
      if (it == chunk.second.end()) continue;
      it->second.stored[it->second.stored.size() / 3] ^= 0x40;
      hit = it->second;
      break;
    }
  }
  // Every offloaded cluster has at least one fragment, so an empty list means that no cluster
  // matched.
  if (hit.fragments.empty()) return false;
  // The same byte of the backend file.
  size_t at = hit.stored.size() / 3;
  // Turns a position in the cluster into one in a backend file. With 3000 stored bytes split 1500
  // and 1500, byte 1000 lies in the first fragment, at f.offset + 1000.
  for (const SimTierFragment &f : hit.fragments) {
    if (at < f.length) {
      bool eof = false;
      std::string byte = store_->Read(f.backend, f.offset + at, 1, &eof);
      if (byte.size() == 1) {
        byte[0] ^= 0x40;
        store_->Write(f.backend, f.offset + at, byte);
      }
      break;
    }
    at -= f.length;
  }
  return true;
}

void TierModel::ContainerVcds(uint32_t cid, uint64_t *vcds, uint64_t *bytes) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *vcds = *bytes = 0;
  for (const auto &file : files_) {
    for (const auto &chunk : file.second.chunks) {
      // Counts by the container of the primary's chunk, not by that of the backend files.
      if (chunk.first.cid != cid) continue;
      for (const auto &entry : chunk.second) {
        ++*vcds;
        *bytes += entry.second.stored.size();
      }
    }
  }
}

std::vector<SimFid> TierModel::BackendsOf(const SimFid &primary) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  return file == files_.end() ? std::vector<SimFid>() : file->second.backends;
}

std::string TierModel::AccessToken(const SimFid &chunk, uint64_t first, uint32_t count,
                                   uint64_t expiryMs) {
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    serial = nextSerial_++;
  }
  char text[160];
  // A token reads like acc:2049.33.5:0:4:1000#7. The serial must follow the '#', because Revoked
  // looks for it there.
  snprintf(text, sizeof text, "acc:%s:%" PRIu64 ":%u:%" PRIu64 "#%" PRIu64, FidText(chunk).c_str(),
           first, count, expiryMs, serial);
  return text;
}

bool TierModel::ParseAccessToken(const std::string &token, SimFid *chunk, uint64_t *first,
                                 uint32_t *count, uint64_t *expiryMs) const {
  char fid[64];
  // The width 63 leaves room for the terminator in `fid`, and the set of digits and dots stops at
  // the next colon. This checks the form only; expiry and Revoked are separate questions.
  if (sscanf(token.c_str(), "acc:%63[0-9.]:%" SCNu64 ":%u:%" SCNu64, fid, first, count,
             expiryMs) != 4) {
    return false;
  }
  return ParseFid(fid, chunk);
}

std::string TierModel::GatewayToken(const SimFid &backend, uint64_t expiryMs) const {
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both kinds of token draw from this counter, so one revocation limit covers both. It is
    // mutable because this method is const.
    serial = nextSerial_++;
  }
  // The last four characters name the backend file, so that the client
  // can tell tokens of one backend range apart.
  char text[160];
  // For cinum 70000 the tag is 1170, the low 16 bits in hex.
  snprintf(text, sizeof text, "gw:%s:%" PRIu64 "#%" PRIu64 ":%04x", FidText(backend).c_str(),
           expiryMs, serial, backend.cinum & 0xffff);
  return text;
}

bool TierModel::ParseGatewayToken(const std::string &token, SimFid *backend,
                                  uint64_t *expiryMs) const {
  char fid[64];
  uint64_t serial = 0;
  unsigned tag = 0;
  // Reading the tag as a fourth field makes a token that was cut off before it fail.
  if (sscanf(token.c_str(), "gw:%63[0-9.]:%" SCNu64 "#%" SCNu64 ":%x", fid, expiryMs, &serial,
             &tag) != 4) {
    return false;
  }
  return ParseFid(fid, backend);
}

void TierModel::SetTokenLifetimeMs(uint64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  tokenLifetimeMs_ = ms;
}

uint64_t TierModel::tokenLifetimeMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tokenLifetimeMs_;
}

void TierModel::RevokeTokens() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The next serial is the first that stays valid: after serials 1 to 4 the limit is 5, so 4 is
  // refused and 5 is not.
  revokedBelow_ = nextSerial_;
}

bool TierModel::Revoked(const std::string &token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t serial = 0;
  const size_t at = token.find('#');
  // strtoull stops at the colon that follows the serial in a gateway token. A text without '#'
  // keeps serial 0, which is refused once RevokeTokens has run.
  if (at != std::string::npos) serial = strtoull(token.c_str() + at + 1, nullptr, 10);
  return serial < revokedBelow_;
}

uint64_t TierModel::StartTransfer(const SimFid &file, int32_t op) {
  std::lock_guard<std::mutex> lock(mutex_);
  SimTransfer transfer;
  transfer.id = nextTransfer_++;
  transfer.file = file;
  transfer.op = op;
  // The job takes its own copy of the script, so later script changes affect only jobs started
  // after them.
  transfer.polls = scriptPolls_;
  transfer.progressing = scriptProgressing_;
  transfer.finalStatus = scriptFinal_;
  // Each scripted poll completes one fid and the final one completes the last: three polls give a
  // total of 4, reported as 1, 2, 3 and then 4 if the final status is 1.
  if (transfer.progressing) transfer.total = static_cast<int32_t>(transfer.polls.size()) + 1;
  transfers_[transfer.id] = transfer;
  return transfer.id;
}

bool TierModel::Transfer(uint64_t id, SimTransfer *out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = transfers_.find(id);
  if (it == transfers_.end()) return false;
  *out = it->second;
  return true;
}

int32_t TierModel::PollTransfer(uint64_t id, int32_t *completed, int32_t *total) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = transfers_.find(id);
  if (it == transfers_.end()) return 8;  // no such job
  SimTransfer &transfer = it->second;
  *total = transfer.total;
  if (transfer.answered < transfer.polls.size()) {
    // The increment comes first in effect, so the completed count below includes this poll.
    const int32_t status = transfer.polls[transfer.answered++];
    *completed = transfer.progressing ? static_cast<int32_t>(transfer.answered) : 0;
    return status;
  }
  *completed = transfer.finalStatus == 1 ? transfer.total : 0;
  // Once the script is used up, every further poll repeats this answer.
  return transfer.finalStatus;
}

void TierModel::SetTransferScript(int32_t polls, int32_t finalStatus) {
  // A negative count becomes 0; cast directly to size_t it would ask for a huge vector. No lock is
  // taken here, since SetTransferPolls takes it.
  SetTransferPolls(std::vector<int32_t>(static_cast<size_t>(std::max(polls, 0)), 6), finalStatus,
                   false);  // 6: in progress
}

void TierModel::SetTransferPolls(const std::vector<int32_t> &statuses, int32_t finalStatus,
                                 bool progressing) {
  std::lock_guard<std::mutex> lock(mutex_);
  scriptPolls_ = statuses;
  scriptFinal_ = finalStatus;
  scriptProgressing_ = progressing;
}

void TierModel::SetBusyAnswers(int32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  busyAnswers_ = count;
}

bool TierModel::TakeBusyAnswer() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Test and decrement share one lock, so two requests at once can't both take the last busy
  // answer.
  if (busyAnswers_ == 0) return false;
  --busyAnswers_;
  return true;
}

void TierModel::SetReadDelayMs(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  readDelayMs_ = ms;
}

uint32_t TierModel::readDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only hands out the number; no waiting is done under mutex_.
  return readDelayMs_;
}

void TierModel::SetLocationsDelayMs(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  locationsDelayMs_ = ms;
}

uint32_t TierModel::locationsDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return locationsDelayMs_;
}

void TierModel::CountReadAhead() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++readAheads_;
}

uint64_t TierModel::readAheads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readAheads_;
}

void TierModel::SetVcdsPresent(bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  vcdsPresent_ = present;
}

bool TierModel::vcdsPresent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return vcdsPresent_;
}

std::vector<SimFid> TierModel::AllocStripes(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SimFid> out;
  // At most 64 stripes are given per call, so the caller must go by the size of the result.
  // Numbers keep rising after deletes, so a deleted stripe's fid isn't handed out again.
  for (uint32_t i = 0; i < count && i < 64; ++i) {
    const SimFid stripe{7000, nextStripe_++, 1};
    stripes_.insert(stripe);
    out.push_back(stripe);
  }
  return out;
}

int TierModel::DeleteStripes(const std::vector<SimFid> &stripes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // All fids are checked before any is erased, so one unknown stripe leaves the set as it was. A
  // fid listed twice does no harm, as the second erase finds nothing.
  for (const SimFid &s : stripes) {
    if (stripes_.count(s) == 0) return 2;
  }
  for (const SimFid &s : stripes) stripes_.erase(s);
  return 0;
}

bool TierModel::HasStripe(const SimFid &stripe) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stripes_.count(stripe) != 0;
}

void TierModel::SetStaleContainers(const std::vector<uint32_t> &cids) {
  std::lock_guard<std::mutex> lock(mutex_);
  stale_ = cids;
}

std::vector<uint32_t> TierModel::staleContainers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stale_;
}

uint64_t TierModel::NextCookie(uint32_t cid) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The container fills the high half and a counter shared by all containers the low half: cid 2
  // with counter 0x5000 gives 0x200005000. The halves stay apart while the counter fits 32 bits.
  return (static_cast<uint64_t>(cid) << 32) | nextCookie_++;
}

// The fid is ignored; just the total is kept.
void TierModel::CountAudit(const SimFid &) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++audits_;
}

uint64_t TierModel::audits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return audits_;
}

}  // namespace testcluster
}  // namespace tesk
