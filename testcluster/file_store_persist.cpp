// File data in the store: one row per file (its layout, size and
// counters), per 8 KiB page (its bytes and any compressed form), per hole
// (a run of pages below the size that holds none: the file was extended
// or punched without writing there), per chunk fid and per stale fid, and
// the next chunk inode number. Every page below a file's size is held or
// inside a hole: a page missing elsewhere was lost, a page in a hole or
// past the end was not taken away, and either is damage. Sinks are not
// kept: their data is checked, never held.
#include <algorithm>
#include <cstring>

#include "testcluster/file_store.h"
#include "testcluster/sim_store_table.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr char kNextCinum[] = "files.next_chunk_cinum";

const SimStoreTable<SimFileData> &Files() {
  static const SimStoreTable<SimFileData> table(
      "files", {"fid"}, {"fid"},
      {{"chunk_size", &SimFileData::chunkSize},
       {"data_in_primary", &SimFileData::dataInPrimaryFid},
       {"size", &SimFileData::size},
       {"compress", &SimFileData::compress},
       {"compression_type", &SimFileData::compressionType},
       {"wire_secure", &SimFileData::wireSecure},
       {"syncs", &SimFileData::syncs},
       {"atime_tracked", &SimFileData::atimeTracked},
       {"atime_updates", &SimFileData::atimeUpdates},
       {"tier_volume", &SimFileData::tierVolume}});
  return table;
}

// Page indices as the store's integers (an open end is the largest).
int64_t PageBound(uint64_t index) {
  return static_cast<int64_t>(std::min<uint64_t>(index, INT64_MAX));
}

std::string Pages(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " page" : " pages");
}

// Why the file's pages and holes do not make up its size, or empty.
std::string PagesAmiss(const SimFileData &data) {
  const uint64_t needed = SimPagesOf(data.size);
  uint64_t inHoles = 0, covered = 0;
  for (const auto &[first, end] : data.holes) {
    const uint64_t from = std::max(first, covered), to = std::min(end, needed);
    if (to > from) inHoles += to - from;
    covered = std::max(covered, end);
  }
  uint64_t held = 0, stray = 0;
  covered = 0;
  auto hole = data.holes.begin();
  for (const auto &[index, page] : data.pages) {
    for (; hole != data.holes.end() && hole->first <= index; ++hole) {
      covered = std::max(covered, hole->second);
    }
    ++(index < covered || index >= needed ? stray : held);
  }
  if (held < needed - inHoles) {
    return "holds " + std::to_string(held) + " of the " + Pages(needed - inHoles) +
           " its size needs outside its holes";
  }
  if (stray != 0) return "holds " + Pages(stray) + " in its holes or past its end";
  return {};
}

}  // namespace

void FileStore::Persist(SimStore *store) {
  SimStore::Change stored(store);
  std::lock_guard<std::mutex> lock(mutex_);
  Files().Create(store);
  store->CreateTable(
      "CREATE TABLE IF NOT EXISTS file_pages(fid BLOB, idx INTEGER, bytes BLOB, "
      "compression_type INTEGER, compressed BLOB, PRIMARY KEY(fid, idx)) WITHOUT ROWID");
  store->CreateTable(
      "CREATE TABLE IF NOT EXISTS file_chunks(chunk BLOB PRIMARY KEY, fid BLOB, idx INTEGER) "
      "WITHOUT ROWID");
  store->CreateTable("CREATE TABLE IF NOT EXISTS stale_fids(fid BLOB PRIMARY KEY) WITHOUT ROWID");
  store->CreateTable(
      "CREATE TABLE IF NOT EXISTS file_holes(fid BLOB, first_page INTEGER, end_page INTEGER, "
      "PRIMARY KEY(fid, first_page)) WITHOUT ROWID");
  for (auto &file : files_) FreePages(&file.second, 0, UINT64_MAX);
  files_.clear();
  chunkOwners_.clear();
  stale_.clear();
  Files().Load(store, [&](const SimStoreRow &row, SimFileData data) {
    files_[row.Fid(0)] = std::move(data);
  });
  store->Each("SELECT chunk, fid, idx FROM file_chunks", [&](const SimStoreRow &row) {
    auto file = files_.find(row.Fid(1));
    if (file == files_.end()) return;
    const uint64_t index = static_cast<uint64_t>(row.Int(2));
    file->second.chunks[index] = row.Fid(0);
    chunkOwners_[row.Fid(0)] = {row.Fid(1), index};
  });
  store->Each("SELECT fid, idx, bytes, compression_type, compressed FROM file_pages",
              [&](const SimStoreRow &row) {
                auto file = files_.find(row.Fid(0));
                if (file == files_.end()) return;
                SimPage &page = file->second.pages[static_cast<uint64_t>(row.Int(1))];
                page.bytes = pool_.Take();
                const std::string_view bytes = row.Bytes(2);
                memcpy(page.bytes, bytes.data(), std::min<size_t>(bytes.size(), kSimPageSize));
                row.Get(3, &page.compressionType);
                row.Get(4, &page.compressed);
              });
  store->Each("SELECT fid FROM stale_fids",
              [&](const SimStoreRow &row) { stale_.insert(row.Fid(0)); });
  store->Each("SELECT fid, first_page, end_page FROM file_holes", [&](const SimStoreRow &row) {
    auto file = files_.find(row.Fid(0));
    if (file == files_.end()) return;
    file->second.holes[static_cast<uint64_t>(row.Int(1))] = static_cast<uint64_t>(row.Int(2));
  });
  // Chunk fids of this store's counter (uniquifier 7, from its first
  // number on); imported chunks bring fids of their own.
  int64_t highest = -1;
  auto counted = [&](const SimFid &chunk) {
    if (chunk.uniq == kChunkUniq && chunk.cinum >= kFirstChunkCinum) {
      highest = std::max<int64_t>(highest, chunk.cinum);
    }
  };
  for (const auto &[chunk, owner] : chunkOwners_) counted(chunk);
  for (const SimFid &chunk : stale_) counted(chunk);
  uint64_t next = nextCinum_;
  store->LoadCounterBeyond(kNextCinum, highest, &next);
  nextCinum_ = static_cast<uint32_t>(next);
  store_ = store;
  for (const auto &[fid, data] : files_) {
    const std::string amiss = PagesAmiss(data);
    if (amiss.empty()) continue;
    store->NoteDamage("file " + std::to_string(fid.cid) + "." + std::to_string(fid.cinum) + "." +
                      std::to_string(fid.uniq) + " of " + std::to_string(data.size) + " bytes " +
                      amiss);
    break;
  }
}

void FileStore::SaveFileLocked(const SimFid &primary) {
  if (!store_) return;
  auto file = files_.find(primary);
  if (file != files_.end() && !file->second.sink) Files().Put(store_, {primary}, file->second);
}

void FileStore::SavePagesLocked(const SimFid &primary, uint64_t first, uint64_t end) {
  if (!store_) return;
  auto file = files_.find(primary);
  if (file == files_.end() || file->second.sink) return;
  const auto &pages = file->second.pages;
  for (auto page = pages.lower_bound(first); page != pages.end() && page->first < end; ++page) {
    store_->Run("INSERT OR REPLACE INTO file_pages VALUES(?, ?, ?, ?, ?)",
                {primary, page->first, std::string_view(page->second.bytes, kSimPageSize),
                 page->second.compressionType, page->second.compressed});
  }
}

void FileStore::SaveHolesLocked(const SimFid &primary, SimFileData *data, uint64_t first,
                                uint64_t end) {
  if (!store_ || data->sink || first >= end) return;
  // The holes the range meets or touches are made again with it, so that
  // each hole stays one run.
  auto &holes = data->holes;
  auto hole = holes.lower_bound(first);
  if (hole != holes.begin() && std::prev(hole)->second >= first) --hole;
  while (hole != holes.end() && hole->first <= end) {
    first = std::min(first, hole->first);
    end = std::max(end, hole->second);
    store_->Run("DELETE FROM file_holes WHERE fid = ? AND first_page = ?", {primary, hole->first});
    hole = holes.erase(hole);
  }
  end = std::min(end, SimPagesOf(data->size));
  for (auto page = data->pages.lower_bound(first); first < end; ++page) {
    const uint64_t next = page == data->pages.end() ? end : std::min(page->first, end);
    if (next > first) {
      holes.emplace(first, next);
      store_->Run("INSERT INTO file_holes VALUES(?, ?, ?)", {primary, first, next});
    }
    if (next == end) break;
    first = next + 1;
  }
}

void FileStore::DropPagesLocked(const SimFid &primary, uint64_t first, uint64_t end) {
  if (!store_) return;
  store_->Run("DELETE FROM file_pages WHERE fid = ? AND idx >= ? AND idx < ?",
              {primary, PageBound(first), PageBound(end)});
}

void FileStore::SaveChunkLocked(const SimFid &chunk) {
  if (!store_) return;
  auto owner = chunkOwners_.find(chunk);
  if (owner != chunkOwners_.end()) {
    store_->Run("INSERT OR REPLACE INTO file_chunks VALUES(?, ?, ?)",
                {chunk, owner->second.first, owner->second.second});
  } else {
    store_->Run("DELETE FROM file_chunks WHERE chunk = ?", {chunk});
  }
  if (stale_.count(chunk)) store_->Run("INSERT OR REPLACE INTO stale_fids VALUES(?)", {chunk});
}

void FileStore::SaveCounterLocked() {
  if (store_) store_->SaveCounter(kNextCinum, nextCinum_);
}

}  // namespace testcluster
}  // namespace tesk
