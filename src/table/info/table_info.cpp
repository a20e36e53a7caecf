// The table information object: attributes, statistics, the text of a
// refused access; the schema and the tablet map have files of their own.
#include "table/info/table_info.h"

#include "platform/trace.h"
#include "table/rpc/access_error_text.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

constexpr int kStripes = 7;

// Expands to three arguments for %llu.%llu.%llu and evaluates f three times, so pass a plain
// object.
#define FID_OF(f) (unsigned long long)(f).cid, (unsigned long long)(f).cinum, \
                  (unsigned long long)(f).uniq

}  // namespace

// Tables with an equal index share a mutex: cid 2, uniq 3 and cinum 5 give 40 % 7 = 5. A thread
// that holds one table's stripe must therefore not lock another table's, which may be the same
// non-recursive mutex.
std::mutex &TableStripeOf(const PlainFid &fid) {
  static std::mutex stripes[kStripes];
  const uint32_t index = (fid.cid * 16u + fid.uniq + fid.cinum) % kStripes;
  return stripes[index];
}

TableInfo::TableInfo(TableHandle *owner)
    : owner_(owner), fid_(owner->fid()), stripe_(TableStripeOf(owner->fid())) {}

// The inode gives its counted bytes back when it drops the table state.
TableInfo::~TableInfo() = default;

void TableInfo::SetBudget(TableCacheBudget *budget) {
  std::lock_guard<std::mutex> lock(stripe_);
  budget_ = budget;
}

void TableInfo::SetTableAttr(const fs::TableAttr &attr) {
  std::lock_guard<std::mutex> lock(stripe_);
  flags_.isJson = attr.isjson();
  flags_.isStream = attr.istolvan();
  flags_.familyCompression = attr.flag24();
  flags_.hasSecondaryIndex = attr.hassecondaryindex();
  flags_.wireEncryption = attr.has_wireencryption() && attr.wireencryption();
  flags_.isOLT = attr.has_isolt() && attr.isolt();
  // This and the delete timestamp are overwritten only when the message carries them; otherwise an
  // earlier value stays, unlike the flags above.
  if (attr.has_s3bucketvninfo()) {
    if (!s3VnInfo_) s3VnInfo_ = std::make_unique<fs::S3BucketVnInfo>();
    *s3VnInfo_ = attr.s3bucketvninfo();
  }
  if (attr.has_preparefordeletetimestamp()) {
    flags_.prepareForDelete = attr.preparefordeletetimestamp();
  }
  hasAttrs_ = true;
  openAttrs_.set_isjson(flags_.isJson);
  openAttrs_.set_hassecondaryindex(flags_.hasSecondaryIndex);
  openAttrs_.set_istolvan(flags_.isStream);
  openAttrs_.set_isolt(flags_.isOLT);
  TESK_TRACE(Client, Debug, "setTableAttr for fid %llu.%llu.%llu %d", FID_OF(fid_),
             (int)flags_.isOLT);
}

TableAttrFlags TableInfo::Flags() {
  std::lock_guard<std::mutex> lock(stripe_);
  return flags_;
}

bool TableInfo::OpenAttrs(fs::OpenBasicAttrs *out) {
  std::lock_guard<std::mutex> lock(stripe_);
  if (hasAttrs_) *out = openAttrs_;
  return hasAttrs_;
}

void TableInfo::FillObjectStoreTableAttrs(fs::ObjectStoreTableAttrs *out) {
  std::lock_guard<std::mutex> lock(stripe_);
  out->set_tableversion(schemaVersion_);
  out->set_isolt(flags_.isOLT);
  if (s3VnInfo_) *out->mutable_s3bucketvninfo() = *s3VnInfo_;
  if (flags_.prepareForDelete != 0) out->set_preparefordeletets(flags_.prepareForDelete);
}

void TableInfo::UpdateTableStatsLocked(const fs::TableBasicStats &stats) {
  stats_ = stats;
  TESK_TRACE(Client, Debug, "UpdateTableStats for fid %llu.%llu.%llu", FID_OF(fid_));
}

fs::TableBasicStats TableInfo::GetTableBasicStats() {
  std::lock_guard<std::mutex> lock(stripe_);
  return stats_;
}

// Each tablet gets the same share of the table totals, divided by the table's tablet count and not
// by the number in this response. With 10 tablets, 1000 rows and 819200 bytes give 100 rows and 10
// pages of 8192 bytes each; remainders are dropped, so a small table can show 0. The statistics
// are read under the stripe, which the caller must not hold.
void TableInfo::PopulateTabletStats(fs::TabletLookupResponse *response) {
  TESK_TRACE(Client, Debug, "PopulateTabletStats for fid %llu.%llu.%llu totaltablets %d",
             FID_OF(fid_), response->tablets_size());
  const uint64_t tablets = response->totaltablets();
  // Also keeps the divisions below from dividing by zero.
  if (tablets == 0) return;
  const fs::TableBasicStats stats = GetTableBasicStats();
  for (fs::TabletDesc &desc : *response->mutable_tablets()) {
    fs::SpaceUsage *usage = desc.mutable_spaceusage();
    usage->set_numrows(static_cast<uint64_t>(stats.numrows()) / tablets);
    usage->set_pages(static_cast<uint64_t>(stats.totalsize()) / (tablets * 8192));
  }
}

std::string TableInfo::FormatAccessError(const char *user, int error,
                                         const fs::AccessResponse *access) {
  std::string family;
  if (access != nullptr) {
    // The name is copied while the stripe keeps the layout in place; an unknown family leaves it
    // empty.
    std::lock_guard<std::mutex> lock(stripe_);
    if (layout_) {
      if (const fs::SchemaFamily *f = layout_->ById(access->familyid())) family = f->name();
    }
  }
  return AccessErrorText(user, error, access, family);
}

// With schemaValid_ false the next UpdateSchema fetches the attributes and rebuilds the layout,
// whatever version the server reports. The attribute flags, statistics and tablet map stay, and a
// reader that holds the old layout keeps it alive.
void TableInfo::ResetSchema() {
  std::lock_guard<std::mutex> lock(stripe_);
  schemaValid_ = false;
  schemaVersion_ = 0;
  schemaBytes_.clear();
  layout_.reset();
  hasAttrs_ = false;
  openAttrs_.Clear();
  // Runs under the inode table's lock: the owner of the budget counts the
  // freed bytes itself.
  owner_->indexInfo.Drop();
}

}  // namespace tesk
