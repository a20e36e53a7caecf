#include "testcluster/table_objstore_attrs.h"

#include <memory>

namespace tesk {
namespace testcluster {

namespace {

// Every version `verify` names is the one `held` has.
bool StillHeld(const fs::S3BucketVnInfo &held, const fs::S3BucketVnInfo &verify) {
  return (!verify.has_propsvn() || verify.propsvn() == held.propsvn()) &&
         (!verify.has_policyvn() || verify.policyvn() == held.policyvn()) &&
         (!verify.has_corsvn() || verify.corsvn() == held.corsvn()) &&
         (!verify.has_text4() || verify.text4() == held.text4());
}

}  // namespace

int32_t TableObjectStoreAttrs::Modify(const SimFid &table, const fs::TableAttr &attr,
                                      const fs::S3BucketVnInfo *verify) {
  std::lock_guard<std::mutex> lock(mutex_);
  State &state = tables_[table];
  if (attr.has_s3bucketvninfo()) {
    if (verify != nullptr && !StillHeld(state.versions, *verify)) return kSimBucketVersionsMoved;
    state.versions.MergeFrom(attr.s3bucketvninfo());
    state.hasVersions = true;
  }
  if (attr.has_isolt()) state.isOLT = attr.isolt();
  if (attr.has_preparefordeletetimestamp()) {
    state.prepareForDelete = attr.preparefordeletetimestamp();
  }
  return 0;
}

void TableObjectStoreAttrs::Report(const SimFid &table, fs::TableAttr *attr) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tables_.find(table);
  if (it == tables_.end()) return;
  const State &state = it->second;
  attr->set_isolt(state.isOLT);
  if (state.hasVersions) *attr->mutable_s3bucketvninfo() = state.versions;
  if (state.prepareForDelete != 0) attr->set_preparefordeletetimestamp(state.prepareForDelete);
}

TableObjectStoreAttrs::State TableObjectStoreAttrs::Of(const SimFid &table) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tables_.find(table);
  return it == tables_.end() ? State() : it->second;
}

TableObjectStoreAttrs &ObjectStoreAttrsOf(const TableModel &tables) {
  static std::mutex mutex;
  static std::map<const TableModel *, std::unique_ptr<TableObjectStoreAttrs>> records;
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<TableObjectStoreAttrs> &record = records[&tables];
  if (!record) record = std::make_unique<TableObjectStoreAttrs>();
  return *record;
}

}  // namespace testcluster
}  // namespace tesk
