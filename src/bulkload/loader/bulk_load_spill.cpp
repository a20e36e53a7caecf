/*
 * Ties the rows of one spill to a tablet and keeps that tie current until the spill is imported.
 * The constructor takes the tablet from the entry at hand; RefreshTablet and CheckTablet look it
 * up again by the first row's key and replace tablet_ only on success. Both go through the tablet
 * cache, where removing the entry is what forces a new answer. An open file is closed through the
 * loader's data path, so the loader and its client parts must outlive the spill.
 */
#include "bulkload/loader/bulk_load_spill.h"

#include "bulkload/loader/bulk_loader.h"
#include "fs/cache/plain_fid.h"
#include "fs/data/data_path.h"
#include "platform/api_common_error_string.h"
#include "platform/clock.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/key_log_text.h"
#include "table/table_handle.h"
#include "table/tablet_cache.h"

namespace tesk {
namespace bulkload {

namespace {

uint64_t NowMs() { return static_cast<uint64_t>(CurrentClock().RealtimeNanos() / 1000000); }

}  // namespace

// The spill gets `this` as its schema source, so it must not be used after this object is gone.
// The spill and ranges_ are built from the same family id list.
BulkLoadSpill::BulkLoadSpill(BulkLoader *loader, TabletEntry *tablet, std::string_view key)
    : loader_(loader), ranges_(loader->family_ids()) {
  ToFidMsg(tablet->fid, &tablet_);
  // In incremental mode the bound is the end of the partition that holds `key`, while full mode
  // takes the end of the whole tablet. BulkLoader::Append opens another spill once a row reaches
  // it.
  endKey_ = loader->incremental() ? std::string(tablet->FindPartitionEnd(key)) : tablet->endKey;
  spill_ = std::make_unique<Spill>(loader->family_ids(), this, 1, nullptr, loader->json(), NowMs());
  TESK_TRACE(BulkLoadClient, Debug,
             "maxKey=[%s] @ key=[%s] for tablet %llu.%llu.%llu during spill init.",
             KeyLogText(endKey_).c_str(), KeyLogText(key).c_str(),
             static_cast<unsigned long long>(tablet_.cid()),
             static_cast<unsigned long long>(tablet_.cinum()),
             static_cast<unsigned long long>(tablet_.uniq()));
}

BulkLoadSpill::~BulkLoadSpill() { Release(); }

// The answer lies in family_, so the next call overwrites what an earlier pointer shows: use it
// before asking for another family. Null means that the lookup failed.
const fs::SchemaFamily *BulkLoadSpill::GetSchemaFamily(int32_t familyId) {
  TableHandle *table = loader_->table();
  const int error = table->info().GetColumnFamilySchema(familyId, &family_);
  if (error != 0) {
    const PlainFid &fid = table->fid();
    TESK_TRACE(
        BulkLoadClient, Error,
        "GetSchemaFamily failed to get entry for table %s, error %lld for familyid %lld fid %llu.%llu.%llu",
        table->pathText(), static_cast<long long>(error), static_cast<long long>(familyId),
        static_cast<unsigned long long>(fid.cid), static_cast<unsigned long long>(fid.cinum),
        static_cast<unsigned long long>(fid.uniq));
    return nullptr;
  }
  return &family_;
}

// Empty when the spill has no rows or Release has already freed them.
std::string_view BulkLoadSpill::FirstKey() const {
  return spill_ && spill_->rows() ? spill_->rows()->Key() : std::string_view();
}

std::string_view BulkLoadSpill::LastKey() const {
  return spill_ && spill_->last_row() ? spill_->last_row()->Key() : std::string_view();
}

int BulkLoadSpill::FlushSpillFile() {
  if (file_ == nullptr) return 0;
  const int result = loader_->client().data->CloseInode(file_, true);
  // Cleared before the result is looked at, so that a failed close is not tried a second time by
  // Release or the destructor.
  file_ = nullptr;
  if (result != 0) {
    TESK_TRACE(
        BulkLoadClient, Error,
        "Failed to flush/close spillfile with error %s(%lld) for spillfid %llu.%llu.%llu tabletfid %llu.%llu.%llu",
        ApiCommonErrorString(result), static_cast<long long>(result),
        static_cast<unsigned long long>(spillFid_.cid()),
        static_cast<unsigned long long>(spillFid_.cinum()),
        static_cast<unsigned long long>(spillFid_.uniq()),
        static_cast<unsigned long long>(tablet_.cid()),
        static_cast<unsigned long long>(tablet_.cinum()),
        static_cast<unsigned long long>(tablet_.uniq()));
  }
  return result;
}

// Searches by the first row, so the rows must still be held: after Release the key would be empty.
int BulkLoadSpill::LookupTablet(TabletEntry *entry) {
  return TabletCache::GetTablet(loader_->table(), loader_->client().client, FirstKey(), entry,
                                loader_->incremental());
}

int BulkLoadSpill::RefreshTablet() {
  TabletEntry entry;
  int error = LookupTablet(&entry);
  if (error != 0) {
    TESK_TRACE(BulkLoadClient, Error, "Got err %lld for spillfid = %llu.%llu.%llu table %s",
               static_cast<long long>(error), static_cast<unsigned long long>(spillFid_.cid()),
               static_cast<unsigned long long>(spillFid_.cinum()),
               static_cast<unsigned long long>(spillFid_.uniq()), loader_->table()->pathText());
    return error;
  }
  // A different tablet is taken as it is. The same one may just be the old cache entry, so it is
  // removed and looked up once more; that second answer counts even if it names the same tablet
  // again.
  if (entry.fid == ToPlainFid(tablet_)) {
    TabletCache::RemoveTablet(loader_->table(), entry);
    if ((error = LookupTablet(&entry)) != 0) {
      TESK_TRACE(
          BulkLoadClient, Error,
          "Failed refresh tablet for spillfile with error %s(%lld) for spillfid %llu.%llu.%llu",
          ApiCommonErrorString(error), static_cast<long long>(error),
          static_cast<unsigned long long>(spillFid_.cid()),
          static_cast<unsigned long long>(spillFid_.cinum()),
          static_cast<unsigned long long>(spillFid_.uniq()));
      return error;
    }
  }
  ToFidMsg(entry.fid, &tablet_);
  TESK_TRACE(
      BulkLoadClient, Debug,
      "Refreshed the tablet for spillfile for spillfid %llu.%llu.%llu, tabletfid %llu.%llu.%llu",
      static_cast<unsigned long long>(spillFid_.cid()),
      static_cast<unsigned long long>(spillFid_.cinum()),
      static_cast<unsigned long long>(spillFid_.uniq()),
      static_cast<unsigned long long>(tablet_.cid()),
      static_cast<unsigned long long>(tablet_.cinum()),
      static_cast<unsigned long long>(tablet_.uniq()));
  return 0;
}

int BulkLoadSpill::CheckTablet() {
  TabletEntry entry;
  int error = LookupTablet(&entry);
  if (error != 0) {
    TESK_TRACE(BulkLoadClient, Error, "Got err %lld for spillfid = %llu.%llu.%llu %s",
               static_cast<long long>(error), static_cast<unsigned long long>(spillFid_.cid()),
               static_cast<unsigned long long>(spillFid_.cinum()),
               static_cast<unsigned long long>(spillFid_.uniq()), loader_->table()->pathText());
    return error;
  }
  // Unlike in RefreshTablet, the entry is removed whatever tablet it names, so the comparison
  // below never rests on the first answer.
  TabletCache::RemoveTablet(loader_->table(), entry);
  if ((error = LookupTablet(&entry)) != 0) return error;
  if (entry.fid == ToPlainFid(tablet_)) return kStale;
  ToFidMsg(entry.fid, &tablet_);
  return 0;
}

// A close error is only logged here, as there is no result to carry it. Calling this again does no
// harm, which the destructor relies on: file_ is null by then and the rows are gone.
void BulkLoadSpill::Release() {
  FlushSpillFile();
  spill_.reset();
  writer_.Release();
}

}  // namespace bulkload
}  // namespace tesk
