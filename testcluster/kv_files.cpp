/*
 * Keeps key-value files in memory, with an optional copy in the store. An incoming key message is
 * turned into a sort key whose byte order is the key order, and that string indexes the pairs; the
 * message handed back by scans is rebuilt from it. Put, Delete, Get and Scan first validate
 * through CheckKey, which takes mutex_ itself, and lock only afterwards. Persist has to run before
 * changes that should reach the store.
 */
#include "testcluster/kv_files.h"

#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/sim_store.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int32_t kUintKey = 1, kLongKey = 2, kVarKey = 3;

// A key read from its message: its type, and its sort key (the type, then
// the number big-endian or the bytes). False for a key that is none.
bool SortKeyOf(const std::string &message, int32_t *type, std::string *sortKey) {
  // The message may hold its fields in any order, so they are collected first and judged after the
  // walk. If a field repeats, the last one counts.
  uint64_t typeValue = 0, number = 0;
  std::string bytes;
  bool hasNumber = false, hasBytes = false;
  const bool whole = WalkFields(message, [&](const WireField &f) {
    if (f.number == 1 && f.wireType == 0) typeValue = f.value;
    if ((f.number == 2 || f.number == 3) && f.wireType == 0) number = f.value, hasNumber = true;
    if (f.number == 4 && f.wireType == 2) bytes.assign(f.bytes), hasBytes = true;
  });
  if (!whole) return false;
  *type = static_cast<int32_t>(typeValue);
  // The type byte comes first, so keys of different types never collide. Outputs may be partly
  // written when the result is false.
  sortKey->assign(1, static_cast<char>(typeValue));
  if (*type == kVarKey) {
    if (!hasBytes) return false;
    sortKey->append(bytes);
    return true;
  }
  if (*type != kUintKey && *type != kLongKey) return false;
  // A number left out reads as 0, while a byte key without its bytes is refused above.
  if (!hasNumber) number = 0;
  const int width = *type == kUintKey ? 4 : 8;
  // Fixed width and high byte first make string order equal unsigned number order. A 32-bit key
  // 258 becomes the bytes 1, 0, 0, 1, 2, which sorts after key 3 as 1, 0, 0, 0, 3.
  for (int i = width - 1; i >= 0; --i) sortKey->push_back(static_cast<char>(number >> (8 * i)));
  return true;
}

// The key message again, written by the server.
std::string KeyMessage(const std::string &sortKey) {
  // Needs a sort key made by SortKeyOf, which holds at least the type byte. Messages that spell
  // the same key differently, such as with zero left out, come back in one form.
  const int32_t type = static_cast<uint8_t>(sortKey[0]);
  std::string out;
  WriteVarintField(1, static_cast<uint64_t>(type), &out);
  if (type == kVarKey) {
    WriteBytesField(4, std::string_view(sortKey).substr(1), &out);
    return out;
  }
  uint64_t number = 0;
  for (size_t i = 1; i < sortKey.size(); ++i)
    number = number << 8 | static_cast<uint8_t>(sortKey[i]);
  WriteVarintField(type == kUintKey ? 2 : 3, number, &out);
  return out;
}

}  // namespace

void KvFiles::Persist(SimStore *store) {
  SimStore::Change stored(store);
  std::lock_guard<std::mutex> lock(mutex_);
  store->CreateTable("CREATE TABLE IF NOT EXISTS kv_files(fid BLOB PRIMARY KEY, key_type INTEGER)");
  store->CreateTable(
      "CREATE TABLE IF NOT EXISTS kv_pairs(fid BLOB, sort_key BLOB, key BLOB, value BLOB, "
      "PRIMARY KEY(fid, sort_key)) WITHOUT ROWID");
  files_.clear();
  store->Each("SELECT fid, key_type FROM kv_files", [&](const SimStoreRow &row) {
    row.Get(1, &files_[row.Fid(0)].keyType);
  });
  store->Each("SELECT fid, sort_key, key, value FROM kv_pairs", [&](const SimStoreRow &row) {
    auto file = files_.find(row.Fid(0));
    // Files are loaded first, so a pair whose file has no row is skipped instead of creating a
    // file.
    if (file == files_.end()) return;
    file->second.pairs[std::string(row.Bytes(1))] =
        SimKvPair{std::string(row.Bytes(2)), std::string(row.Bytes(3))};
  });
  store_ = store;
}

void KvFiles::Create(const SimFid &fid, int32_t keyType) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  // For an existing fid this changes the key type and keeps the pairs.
  files_[fid].keyType = keyType;
  if (store_) store_->Run("INSERT OR REPLACE INTO kv_files VALUES(?, ?)", {fid, keyType});
}

bool KvFiles::Has(const SimFid &fid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.count(fid) != 0;
}

int32_t KvFiles::CheckKey(const SimFid &fid, const std::string &key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(fid);
  if (file == files_.end()) return kUnknownFile;
  int32_t type = 0;
  std::string sortKey;
  if (!SortKeyOf(key, &type, &sortKey)) return kBadKey;
  // A file with key type 0 takes keys of every type.
  return file->second.keyType != 0 && file->second.keyType != type ? kBadKey : 0;
}

int32_t KvFiles::Put(const SimFid &fid, const std::string &key, const std::string &value) {
  SimStore::Change stored(store_);
  // Must come before the lock: CheckKey locks mutex_, which is not recursive. The file cannot
  // vanish in between unless Persist runs, as nothing else removes files.
  if (const int32_t status = CheckKey(fid, key)) return status;
  int32_t type = 0;
  std::string sortKey;
  SortKeyOf(key, &type, &sortKey);
  std::lock_guard<std::mutex> lock(mutex_);
  const SimKvPair &pair = files_[fid].pairs[sortKey] = SimKvPair{KeyMessage(sortKey), value};
  if (store_) {
    store_->Run("INSERT OR REPLACE INTO kv_pairs VALUES(?, ?, ?, ?)",
                {fid, sortKey, pair.key, pair.value});
  }
  return 0;
}

int32_t KvFiles::Delete(const SimFid &fid, const std::string &key) {
  SimStore::Change stored(store_);
  if (const int32_t status = CheckKey(fid, key)) return status;
  int32_t type = 0;
  std::string sortKey;
  SortKeyOf(key, &type, &sortKey);
  std::lock_guard<std::mutex> lock(mutex_);
  // kNoSuchKey and kUnknownFile are the same value, so a caller cannot tell a missing key from a
  // missing file.
  if (files_[fid].pairs.erase(sortKey) == 0) return kNoSuchKey;
  if (store_) store_->Run("DELETE FROM kv_pairs WHERE fid = ? AND sort_key = ?", {fid, sortKey});
  return 0;
}

int32_t KvFiles::Get(const SimFid &fid, const std::string &key, std::string *value) const {
  if (const int32_t status = CheckKey(fid, key)) return status;
  int32_t type = 0;
  std::string sortKey;
  SortKeyOf(key, &type, &sortKey);
  std::lock_guard<std::mutex> lock(mutex_);
  const File &file = files_.at(fid);
  auto found = file.pairs.find(sortKey);
  if (found == file.pairs.end()) return kNoSuchKey;
  *value = found->second.value;
  return 0;
}

int32_t KvFiles::Scan(const SimFid &fid, const std::string &start, const std::string &end,
                      SimKvPage *page) const {
  for (const std::string *key : {&start, &end}) {
    if (!key->empty()) {
      if (const int32_t status = CheckKey(fid, *key)) return status;
    }
  }
  int32_t type = 0;
  std::string from, to;
  // An empty start leaves from empty, which sorts before every sort key, so lower_bound gives the
  // first pair.
  if (!start.empty()) SortKeyOf(start, &type, &from);
  if (!end.empty()) SortKeyOf(end, &type, &to);
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(fid);
  if (file == files_.end()) return kUnknownFile;
  const auto &pairs = file->second.pairs;
  size_t bytes = 0;
  *page = SimKvPage();
  for (auto it = pairs.lower_bound(from); it != pairs.end(); ++it) {
    if (!to.empty() && it->first >= to) break;
    const bool full = page->pairs.size() >= pagePairs_;
    // The first pair is taken whatever its size, so every page of a non-empty range makes
    // progress. Only value bytes count towards the budget.
    const bool overBudget = !page->pairs.empty() && bytes + it->second.value.size() > pageBytes_;
    if (full || overBudget) {
      page->more = true;
      // The first pair left out. lower_bound includes its argument, so passing this key as the
      // next start resumes without gap or repeat. With two pairs a page and keys 1, 2, 3, the page
      // holds 1 and 2 and names 3.
      page->nextKey = it->second.key;
      // The status stays 0 for a cut page; this flag tells the caller, and the pair limit wins
      // when both limits are hit.
      page->cutByBytes = overBudget && !full;
      break;
    }
    bytes += it->second.value.size();
    page->pairs.push_back(it->second);
  }
  return 0;
}

size_t KvFiles::Count(const SimFid &fid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(fid);
  return file == files_.end() ? 0 : file->second.pairs.size();
}

void KvFiles::SetScanPage(size_t pairs, size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With 0 a page would be full while empty and name its own start as the next key, so a scan
  // would never advance.
  pagePairs_ = pairs == 0 ? 1 : pairs;
  pageBytes_ = bytes;
}

void KvFiles::SetOmitCookie(bool omit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Scan does not read this flag and still fills nextKey; code that builds a reply has to ask
  // OmitCookie.
  omitCookie_ = omit;
}

bool KvFiles::OmitCookie() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return omitCookie_;
}

}  // namespace testcluster
}  // namespace tesk
