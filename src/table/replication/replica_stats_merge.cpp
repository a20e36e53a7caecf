/*
 * Both entry points match statuses by replicaid with a linear search over the target list. One
 * folds a container's report into a running total, so it is called once per report; the other then
 * lays that total over the server's own list.
 */
#include "table/replication/replica_stats_merge.h"

#include <algorithm>

namespace tesk {
namespace {

// Zero counts as no value, so a container reporting 0 cannot pull the minimum down: 0 and 7 give
// 7, 5 and 7 give 5, two zeros stay 0.
uint32_t SmallestNonZero(uint32_t a, uint32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

bool HasErrorCode(const fs::TableReplicaStatus &status, int code) {
  for (const auto &error : status.errors()) {
    if (error.code() == code) return true;
  }
  return false;
}

void Combine(const fs::TableReplicaStatus &from, fs::TableReplicaStatus *to) {
  to->set_minpendingts(SmallestNonZero(to->minpendingts(), from.minpendingts()));
  to->set_maxpendingts(std::max(to->maxpendingts(), from.maxpendingts()));
  to->set_bucketspending(to->bucketspending() + from.bucketspending());
  to->set_bytespending(to->bytespending() + from.bytespending());
  to->set_putspending(to->putspending() + from.putspending());
  to->set_num7(to->num7() + from.num7());
  for (const auto &error : from.errors()) {
    // `to` is searched anew for each error, so a code that `from` holds twice is still added once.
    if (!HasErrorCode(*to, error.code())) *to->add_errors() = error;
  }
}

}  // namespace

void MergeReplicaStatuses(const ReplicaStatusList &report,
                          ReplicaStatusList *merged) {
  for (const auto &entry : report) {
    auto same = std::find_if(merged->begin(), merged->end(),
                             [&](const fs::TableReplicaStatus &s) {
                               return s.replicaid() == entry.replicaid();
                             });
    if (same == merged->end()) {
      *merged->Add() = entry;
    } else {
      Combine(entry, &*same);
    }
  }
}

void TakeFreshStatuses(const ReplicaStatusList &fresh, ReplicaStatusList *listed) {
  ReplicaStatusList saved;
  saved.Swap(listed);
  *listed = fresh;
  for (const auto &server : saved) {
    auto same = std::find_if(listed->begin(), listed->end(),
                             [&](const fs::TableReplicaStatus &s) {
                               return s.replicaid() == server.replicaid();
                             });
    fs::TableReplicaStatus *into = nullptr;
    if (same == listed->end()) {
      // The new entry can be found by the next search, so a later saved status with the same
      // replicaid lands in it too.
      into = listed->Add();
      into->set_replicaid(server.replicaid());
    } else {
      into = &*same;
    }
    into->set_copytablepercentage(server.copytablepercentage());
    for (const auto &error : server.errors()) *into->add_errors() = error;
  }
}

}  // namespace tesk
