// File data in the store: one row per file (its layout, size and
// counters), per 8 KiB page (its bytes and any compressed form), per chunk
// fid and per stale fid, the number of pages of each file that has any,
// and the next chunk inode number. Sinks are not kept: their data is
// checked, never held. A file extended or punched without writing has no
// pages there by design; a page gone from a file that held it is damage.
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
  // Folders kept before the page counts were have their pages counted once.
  bool pagesCounted = false;
  store->Each("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'file_page_counts'",
              [&](const SimStoreRow &) { pagesCounted = true; });
  store->CreateTable(
      "CREATE TABLE IF NOT EXISTS file_page_counts(fid BLOB PRIMARY KEY, pages INTEGER) "
      "WITHOUT ROWID");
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
  store->Each("SELECT fid, pages FROM file_page_counts", [&](const SimStoreRow &row) {
    auto file = files_.find(row.Fid(0));
    if (file != files_.end()) file->second.keptPages = static_cast<uint64_t>(row.Int(1));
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
  for (auto &[fid, data] : files_) {
    if (!pagesCounted) {
      SavePageCountLocked(fid, &data);
    } else if (data.pages.size() != data.keptPages) {
      store->NoteDamage("file " + std::to_string(fid.cid) + "." + std::to_string(fid.cinum) +
                        "." + std::to_string(fid.uniq) + " of " + std::to_string(data.size) +
                        " bytes holds " + std::to_string(data.pages.size()) + " pages of the " +
                        std::to_string(data.keptPages) + " it kept");
    }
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
  SavePageCountLocked(primary, &file->second);
}

void FileStore::SavePageCountLocked(const SimFid &primary, SimFileData *data) {
  if (data->pages.size() == data->keptPages) return;
  store_->Run("INSERT OR REPLACE INTO file_page_counts VALUES(?, ?)",
              {primary, static_cast<uint64_t>(data->pages.size())});
  data->keptPages = data->pages.size();
}

void FileStore::DropPagesLocked(const SimFid &primary, uint64_t first, uint64_t end) {
  if (!store_) return;
  store_->Run("DELETE FROM file_pages WHERE fid = ? AND idx >= ? AND idx < ?",
              {primary, PageBound(first), PageBound(end)});
  auto file = files_.find(primary);
  if (file != files_.end()) SavePageCountLocked(primary, &file->second);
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
