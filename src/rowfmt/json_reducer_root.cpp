// The root level of a reduction: which versions of the row take part, and
// the row times of the result.
#include <algorithm>

#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/json_reducer_call.h"

namespace tesk {
namespace {

int64_t TimeOf(const DocTimestamp &s) { return static_cast<int64_t>(s.time); }

// Drops the versions last updated before the expiry threshold. A version
// created within `ttl` of the threshold lowers it, and the scan starts
// again when it had already passed over an older version.
void DropExpiredVersions(const JsonRCRV2 &r, std::vector<Document *> *documents) {
  int64_t minTs = std::max(r.minTime(), r.minTime2());
  if (minTs <= 0) return;
  bool skipped = false;
  for (bool again = true; again;) {
    again = false;
    skipped = false;
    for (Document *doc : *documents) {
      if (TimeOf(doc->Times().UpdateTime()) < minTs) {
        skipped = true;
        continue;
      }
      const DocTimestamp &created = doc->Times().CreateTime();
      if (created.IsValid() && TimeOf(created) - r.ttl() < minTs) {
        minTs = TimeOf(created) - r.ttl();
        if (skipped) {
          again = true;
          break;
        }
      }
    }
  }
  if (!skipped) return;
  documents->erase(std::remove_if(documents->begin(), documents->end(),
                                  [&](Document *doc) {
                                    return TimeOf(doc->Times().UpdateTime()) < minTs;
                                  }),
                   documents->end());
}

void Widen(int64_t *range, int64_t t) {
  range[0] = std::min(range[0], t);
  range[1] = std::max(range[1], t);
}

Document *NewRoot(Arena *arena, bool isArray, const DocTimestamp &rowTime) {
  Document *doc = Document::New(arena, true, isArray);
  doc->RowHeader().time = rowTime.time;
  doc->RowHeader().uniq = rowTime.uniq;
  return doc;
}

}  // namespace

std::vector<Document *> PrepareRoot(ReduceCall *call, std::vector<Document *> documents,
                                    bool projection, Document **result,
                                    DocTimestamp *latestDeleteOut) {
  *result = nullptr;
  const JsonRCRV2 &r = *call->reducer;
  // The kind of a delete-only result: the first version's, even when it
  // has expired.
  const bool firstIsArray = !documents.empty() && documents[0]->IsArray();
  DropExpiredVersions(r, &documents);

  DocTimestamp latestUpdate, latestDelete, earliestCreate;
  for (Document *doc : documents) {
    latestUpdate = NewerStamp(latestUpdate, doc->Times().UpdateTime());
    latestDelete = NewerStamp(latestDelete, doc->Times().DeleteTime());
  }
  std::vector<Document *> kept;
  for (Document *doc : documents) {
    if (StampLess(doc->Times().UpdateTime(), latestDelete)) continue;
    kept.push_back(doc);
    const DocTimestamp &c = doc->Times().CreateTime();
    if (c.IsValid() && (!earliestCreate.IsValid() || StampLess(c, earliestCreate)))
      earliestCreate = c;
  }
  *latestDeleteOut = latestDelete;

  if (kept.empty()) {
    call->HandTimes(earliestCreate, latestUpdate, latestDelete);
    if (r.keepDeletes() && !documents.empty() && r.purgeBefore() < TimeOf(latestDelete)) {
      Document *deleted = NewRoot(call->arena, firstIsArray, latestDelete);
      deleted->Times().SetUpdateTime(latestDelete);
      deleted->Times().SetDeleteTime(latestDelete);
      deleted->MarkSorted();
      *result = deleted;
    }
    return {};
  }
  if (int64_t *range = r.timeRange()) {
    Widen(range, TimeOf(latestUpdate));
    if (earliestCreate.IsValid()) Widen(range, TimeOf(earliestCreate));
  }
  if (!earliestCreate.IsValid() &&
      !(r.keepDeletes() && TimeOf(latestDelete) >= r.purgeBefore())) {
    call->HandTimes(earliestCreate, latestUpdate, latestDelete);
    return {};
  }
  call->HandTimes(earliestCreate, latestUpdate, latestDelete);

  Document *only = kept[0];
  // A single version passes as it came only when it holds no delete marker
  // to purge. The row header of a lazily decoded version may say "no
  // deletes" while its body holds markers: decoding the body tells (and
  // sets the flag, as an eager decode does), so both decodings give one row.
  const bool mayPass = kept.size() == 1 && !projection &&
                       r.purgeBefore() < TimeOf(only->Times().CreateTime()) &&
                       call->MayPassInput();
  if (mayPass && !r.keepDeletes() && !only->RowHeader().hasDeletes) {
    if (const int err = only->Materialize()) {
      call->error = err;
      return {};
    }
  }
  if (mayPass && (r.keepDeletes() || !only->RowHeader().hasDeletes)) {
    *result = only;
    return {};
  }

  bool anyDeletes = false;
  for (Document *doc : kept) {
    const int err = doc->Materialize();
    if (err != 0) {
      call->error = err;
      return {};
    }
    anyDeletes = anyDeletes || doc->RowHeader().hasDeletes;
  }
  Document *merged = Document::New(call->arena, true, only->IsArray());
  merged->RowHeader().hasDeletes = anyDeletes && r.keepDeletes();
  // Bit 6 of the row flags: some version held delete markers.
  if (anyDeletes && call->Flag(JsonRCRV2::kRowDeleteFlag)) merged->RowHeader().reserved |= 2;
  if (StampLess(merged->Times().UpdateTime(), latestUpdate)) {
    merged->RowHeader().time = latestUpdate.time;
    merged->RowHeader().uniq = latestUpdate.uniq;
    merged->Times().SetUpdateTime(latestUpdate);
    merged->Times().SetDeleteTime(latestDelete);
  }
  const DocTimestamp &create = merged->Times().CreateTime();
  if (earliestCreate.IsValid() && (!create.IsValid() || StampLess(earliestCreate, create)))
    merged->Times().SetCreateTime(earliestCreate);
  *result = merged;
  return kept;
}

}  // namespace tesk
