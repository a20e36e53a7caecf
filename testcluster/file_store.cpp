#include "testcluster/file_store.h"

#include <algorithm>
#include <cstring>

#include "testcluster/sim_sink.h"
#include "testcluster/sim_store.h"

namespace tesk {
namespace testcluster {

void FileStore::AddFile(const SimFid &primary, uint64_t chunkSize, bool dataInPrimaryFid) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  SimFileData data;
  data.chunkSize = chunkSize;
  data.dataInPrimaryFid = dataInPrimaryFid;
  auto old = files_.find(primary);
  if (old != files_.end()) {
    FreePages(&old->second, 0, ~0ULL);
    DropPagesLocked(primary, 0, ~0ULL);
    if (store_) {
      store_->Run("DELETE FROM file_chunks WHERE fid = ?", {primary});
      store_->Run("DELETE FROM file_holes WHERE fid = ?", {primary});
    }
  }
  files_[primary] = data;
  SaveFileLocked(primary);
}

void FileStore::SetCompression(const SimFid &primary, bool compress, uint32_t type) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(primary);
  if (it == files_.end()) return;
  it->second.compress = compress;
  it->second.compressionType = type;
  SaveFileLocked(primary);
}

void FileStore::SetWireSecure(const SimFid &primary, bool on) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(primary);
  if (it == files_.end()) return;
  it->second.wireSecure = on;
  SaveFileLocked(primary);
}

void FileStore::SetTiered(const SimFid &primary, uint64_t volid) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(primary);
  if (it == files_.end()) return;
  it->second.tierVolume = volid;
  SaveFileLocked(primary);
}

uint64_t FileStore::TierVolume(const SimFid &primary) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(primary);
  return it != files_.end() ? it->second.tierVolume : 0;
}

bool FileStore::Has(const SimFid &primary) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.count(primary) != 0;
}

uint64_t FileStore::Size(const SimFid &primary) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(primary);
  return it == files_.end() ? 0 : it->second.size;
}

uint64_t FileStore::ChunkSize(const SimFid &primary) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(primary);
  return it == files_.end() ? 0 : it->second.chunkSize;
}

bool FileStore::Layout(const SimFid &primary, uint64_t *chunkSize,
                       bool *dataInPrimaryFid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(primary);
  if (it == files_.end()) return false;
  *chunkSize = it->second.chunkSize;
  *dataInPrimaryFid = it->second.dataInPrimaryFid;
  return true;
}

bool FileStore::Get(const SimFid &primary, SimFileData *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(primary);
  if (it == files_.end()) return false;
  *out = it->second;
  return true;
}

std::string FileStore::Contents(const SimFid &primary) const {
  bool eof = false;
  uint64_t size = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(primary);
    if (it == files_.end()) return {};
    size = it->second.size;
  }
  std::string out;
  for (uint64_t at = 0; at < size; at += 1u << 20) {
    out += Read(primary, at, static_cast<uint32_t>(std::min<uint64_t>(1u << 20, size - at)), &eof);
  }
  return out;
}

int FileStore::Resolve(const SimFid &fid, SimDataTarget *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stale_.count(fid)) return 116;
  auto file = files_.find(fid);
  if (file != files_.end()) {
    out->primary = fid;
    out->base = 0;
    const SimFileData &data = file->second;
    out->limit = data.chunkSize == 0 ? 0 : (data.dataInPrimaryFid ? 65536 : data.chunkSize);
    return 0;
  }
  auto owner = chunkOwners_.find(fid);
  if (owner == chunkOwners_.end()) return 2;
  const SimFileData &data = files_.at(owner->second.first);
  out->primary = owner->second.first;
  out->base = owner->second.second * data.chunkSize;
  out->limit = data.chunkSize;
  return 0;
}

SimFid FileStore::NewChunkFid(const SimFid &primary) {
  SimFid fid;
  fid.cid = newChunkCid_ < 0 ? primary.cid : static_cast<uint32_t>(newChunkCid_);
  fid.cinum = nextCinum_++;
  fid.uniq = kChunkUniq;
  return fid;
}

int FileStore::Allocate(const SimFid &primary, uint64_t index, SimFid *out) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  if (file == files_.end()) return 2;
  auto chunk = file->second.chunks.find(index);
  if (chunk == file->second.chunks.end()) {
    const SimFid fid = NewChunkFid(primary);
    chunk = file->second.chunks.emplace(index, fid).first;
    chunkOwners_[fid] = {primary, index};
    SaveChunkLocked(fid);
    SaveCounterLocked();
  }
  *out = chunk->second;
  return 0;
}

void FileStore::SetContainerLocation(uint32_t cid, std::string info) {
  std::lock_guard<std::mutex> lock(mutex_);
  containerLocations_[cid] = std::move(info);
}

std::string FileStore::ContainerLocation(uint32_t cid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = containerLocations_.find(cid);
  return found != containerLocations_.end() ? found->second : std::string();
}

int FileStore::Import(const SimFid &primary, uint64_t index, const SimFid &chunk) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  if (file == files_.end()) return 2;
  auto owner = chunkOwners_.find(chunk);
  if (owner != chunkOwners_.end()) files_[owner->second.first].chunks.erase(owner->second.second);
  auto replaced = file->second.chunks.find(index);
  if (replaced != file->second.chunks.end() && !(replaced->second == chunk)) {
    chunkOwners_.erase(replaced->second);
    SaveChunkLocked(replaced->second);
  }
  file->second.chunks[index] = chunk;
  chunkOwners_[chunk] = {primary, index};
  SaveChunkLocked(chunk);
  return 0;
}

void FileStore::SetChunkSize(const SimFid &primary, uint64_t chunkSize) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  if (file == files_.end()) return;
  file->second.chunkSize = chunkSize;
  SaveFileLocked(primary);
}

int FileStore::FidMap(const SimFid &primary, uint64_t first, uint32_t count,
                      std::vector<SimFid> *fids, bool *eof) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  if (file == files_.end()) return 2;
  const SimFileData &data = file->second;
  // Chunks up to the last one the file's size reaches or that holds a fid.
  uint64_t end = 0;
  if (data.chunkSize != 0 && data.size != 0) end = (data.size - 1) / data.chunkSize + 1;
  if (!data.chunks.empty()) end = std::max(end, data.chunks.rbegin()->first + 1);
  const uint64_t stop = std::min<uint64_t>(end, first + count + extraFids_);
  for (uint64_t index = first; index < stop; ++index) {
    auto chunk = data.chunks.find(index);
    fids->push_back(chunk == data.chunks.end() ? SimFid{} : chunk->second);
  }
  *eof = first + count >= end;
  return 0;
}

void FileStore::Write(const SimFid &primary, uint64_t offset, std::string_view bytes) {
  SimStore::Change stored(store_);
  std::unique_lock<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  if (file == files_.end()) return;
  SimFileData &data = file->second;
  if (std::shared_ptr<SimSink> sink = data.sink) {
    data.size = std::max<uint64_t>(data.size, offset + bytes.size());
    lock.unlock();
    sink->Take(offset, bytes);
    return;
  }
  const uint64_t pagesBefore = SimPagesOf(data.size);
  size_t done = 0;
  while (done < bytes.size()) {
    const uint64_t at = offset + done;
    const uint64_t inPage = at % kSimPageSize;
    const size_t take = std::min<size_t>(bytes.size() - done, kSimPageSize - inPage);
    SimPage &page = data.pages[at / kSimPageSize];
    if (page.bytes == nullptr) page.bytes = pool_.Take();
    memcpy(page.bytes + inPage, bytes.data() + done, take);
    page.compressionType = 0;
    page.compressed.clear();
    done += take;
  }
  data.size = std::max<uint64_t>(data.size, offset + bytes.size());
  // The pages written, and those between the old end and a new one.
  uint64_t first = pagesBefore, end = pagesBefore;
  if (!bytes.empty()) {
    first = offset / kSimPageSize;
    end = SimPagesOf(offset + bytes.size());
    SavePagesLocked(primary, first, end);
  }
  if (SimPagesOf(data.size) > pagesBefore) {
    first = std::min(first, pagesBefore);
    end = std::max(end, SimPagesOf(data.size));
  }
  SaveHolesLocked(primary, &data, first, end);
  SaveFileLocked(primary);
}

void FileStore::KeepCompressed(const SimFid &primary, uint64_t pageIndex, uint32_t type,
                               const std::string &compressed) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  if (file == files_.end()) return;
  auto page = file->second.pages.find(pageIndex);
  if (page == file->second.pages.end()) return;
  page->second.compressionType = type;
  page->second.compressed = compressed;
  SavePagesLocked(primary, pageIndex, pageIndex + 1);
}

std::string FileStore::Read(const SimFid &primary, uint64_t offset, uint32_t count,
                            bool *eof) const {
  std::string out;
  VisitPieces(primary, offset, count, eof, [&](uint64_t at, size_t length, const SimPage *page) {
    if (page == nullptr) {
      out.append(length, '\0');
    } else {
      out.append(page->bytes + at % kSimPageSize, length);
    }
  });
  return out;
}

void FileStore::VisitPieces(const SimFid &primary, uint64_t offset, uint32_t count, bool *eof,
                            const PieceVisitor &visit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *eof = true;
  auto file = files_.find(primary);
  if (file == files_.end()) return;
  const SimFileData &data = file->second;
  if (offset >= data.size) return;
  const uint64_t end = std::min<uint64_t>(data.size, offset + count);
  *eof = end == data.size;
  auto page = data.pages.lower_bound(offset / kSimPageSize);
  char sinkBytes[kSimPageSize];
  SimPage sinkPage{sinkBytes, 0, {}};
  for (uint64_t at = offset; at < end;) {
    const uint64_t index = at / kSimPageSize;
    const uint64_t take = std::min<uint64_t>(end - at, kSimPageSize - at % kSimPageSize);
    if (data.sink) {
      data.sink->Fill(index * kSimPageSize, sinkBytes, kSimPageSize);
      visit(at, take, &sinkPage);
      at += take;
      continue;
    }
    while (page != data.pages.end() && page->first < index) ++page;
    visit(at, take, page != data.pages.end() && page->first == index ? &page->second : nullptr);
    at += take;
  }
}

bool FileStore::CompressedPage(const SimFid &primary, uint64_t pageIndex, uint32_t *type,
                               std::string *bytes) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  if (file == files_.end()) return false;
  auto page = file->second.pages.find(pageIndex);
  if (page == file->second.pages.end() || page->second.compressionType == 0) return false;
  *type = page->second.compressionType;
  *bytes = page->second.compressed;
  return true;
}

std::vector<uint64_t> FileStore::DataClusters(const SimFid &primary, uint64_t first, size_t max,
                                              bool *more) const {
  constexpr uint64_t kPagesPerCluster = 65536 / kSimPageSize;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint64_t> clusters;
  *more = false;
  auto file = files_.find(primary);
  if (file == files_.end()) return clusters;
  const auto &pages = file->second.pages;
  for (auto page = pages.lower_bound(first * kPagesPerCluster); page != pages.end(); ++page) {
    const uint64_t cluster = page->first / kPagesPerCluster;
    if (!clusters.empty() && clusters.back() == cluster) continue;
    if (clusters.size() == max) {
      *more = true;
      break;
    }
    clusters.push_back(cluster);
  }
  return clusters;
}

void FileStore::Punch(const SimFid &primary, uint64_t offset, uint64_t length) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  if (file == files_.end()) return;
  const uint64_t first = (offset + kSimPageSize - 1) / kSimPageSize;
  const uint64_t end = (offset + length) / kSimPageSize;
  FreePages(&file->second, first, end);
  DropPagesLocked(primary, first, end);
  SaveHolesLocked(primary, &file->second, first, end);
}

void FileStore::FreePages(SimFileData *data, uint64_t first, uint64_t end) {
  auto page = data->pages.lower_bound(first);
  while (page != data->pages.end() && page->first < end) {
    pool_.Give(page->second.bytes);
    page = data->pages.erase(page);
  }
}

void FileStore::Truncate(const SimFid &primary, uint64_t size) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  if (file == files_.end() || file->second.size == size) return;
  SimFileData &data = file->second;
  const uint64_t pagesBefore = SimPagesOf(data.size);
  if (size < data.size) {
    const uint64_t keep = SimPagesOf(size);
    FreePages(&data, keep, UINT64_MAX);
    DropPagesLocked(primary, keep, UINT64_MAX);
    // Chunks wholly past the new end are deleted: their fids answer 116.
    if (data.chunkSize != 0) {
      const uint64_t keepChunks = (size + data.chunkSize - 1) / data.chunkSize;
      for (auto chunk = data.chunks.lower_bound(keepChunks); chunk != data.chunks.end();) {
        stale_.insert(chunk->second);
        chunkOwners_.erase(chunk->second);
        SaveChunkLocked(chunk->second);
        chunk = data.chunks.erase(chunk);
      }
    }
    auto partial = data.pages.find(size / kSimPageSize);
    if (size % kSimPageSize != 0 && partial != data.pages.end()) {
      SimPage &page = partial->second;
      const size_t cut = size % kSimPageSize;
      if (page.bytes != nullptr) std::fill(page.bytes + cut, page.bytes + kSimPageSize, '\0');
      page.compressionType = 0;
      page.compressed.clear();
      SavePagesLocked(primary, size / kSimPageSize, size / kSimPageSize + 1);
    }
  }
  data.size = size;
  SaveHolesLocked(primary, &data, std::min(pagesBefore, SimPagesOf(size)),
                  std::max(pagesBefore, SimPagesOf(size)));
  SaveFileLocked(primary);
}

void FileStore::CountSync(const SimFid &primary) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  if (file == files_.end()) return;
  ++file->second.syncs;
  SaveFileLocked(primary);
}

void FileStore::SetAtimeTracked(const SimFid &primary, bool on) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  if (file == files_.end()) return;
  file->second.atimeTracked = on;
  SaveFileLocked(primary);
}

bool FileStore::AtimeTracked(const SimFid &primary) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  return file != files_.end() && file->second.atimeTracked;
}

void FileStore::CountAtimeUpdate(const SimFid &primary) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  if (file == files_.end()) return;
  ++file->second.atimeUpdates;
  SaveFileLocked(primary);
}

bool FileStore::TakeFlip() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (flips_ == 0) return false;
  --flips_;
  return true;
}

SimFid FileStore::MakeChunkStale(const SimFid &primary, uint64_t index) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  if (file == files_.end()) return {};
  auto chunk = file->second.chunks.find(index);
  if (chunk == file->second.chunks.end()) return {};
  stale_.insert(chunk->second);
  chunkOwners_.erase(chunk->second);
  const SimFid stale = chunk->second;
  const SimFid fresh = NewChunkFid(primary);
  chunk->second = fresh;
  chunkOwners_[fresh] = {primary, index};
  SaveChunkLocked(stale);
  SaveChunkLocked(fresh);
  SaveCounterLocked();
  return fresh;
}

}  // namespace testcluster
}  // namespace tesk
