/*
 * Serves replica listings, container and tablet statistics, splits, merges, compactions and
 * gateway lookups, with one handler per procedure number. A handler parses its request and returns
 * the serialized reply; one that does not parse is answered with a bare status 22. Tables and
 * tablets are reached through callbacks, and what is needed later is copied out of them.
 * Replication times, recorded compactions, gateways and scripted replicas live in the model's
 * replication state, not in the table.
 */
#include "testcluster/programs/table_server_replication.h"

#include <vector>

#include "dbserver.pb.h"
#include "testcluster/programs/sim_fid_msg.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

// A tablet with fewer rows than this is too small to split.
constexpr size_t kSmallestSplit = 2;

// The row keys of `tablet` in order.
std::vector<std::string> KeysOf(const SimTable &table, const SimTablet &tablet) {
  std::vector<std::string> keys;
  // Rows are sorted by key, so the walk starts at the tablet's first possible key and can end at
  // the first key the tablet does not hold.
  for (auto it = table.rows.lower_bound(tablet.start); it != table.rows.end(); ++it) {
    if (!tablet.Holds(it->first)) break;
    keys.push_back(it->first);
  }
  return keys;
}

std::string List(TableModel *tables, const std::string &message) {
  fs::TableReplicaListRequest in;
  fs::TableReplicaListResponse out;
  if (!in.ParseFromString(message) || !in.has_tablefid()) return StatusOnly(kInvalid);
  const SimFid table = FromMsg(in.tablefid());
  std::vector<fs::TableReplicaDesc> added;  // through the replica calls
  const bool known = tables->WithTable(table, [&](SimTable &t) {
    for (const fs::TableReplicaDesc &desc : t.schema.replicas) {
      // The flag selects one kind: index replicas when it is set, all other replicas when it is
      // not, never a mixture. The descriptors are copied because they are used after the callback
      // has ended.
      if (SimIsIndexReplica(desc) == in.getsindexes()) added.push_back(desc);
    }
  });
  if (!known) return StatusOnly(kNotFound);
  tables->replication().List(table, in.getsindexes(), in.wantstats(), &out);
  // Beside the scripted ones, the replicas the table's own adds made.
  for (const fs::TableReplicaDesc &desc : added) {
    *out.add_replicas() = desc;
    // With statistics asked for, each of these replicas gets an entry of its own, which carries
    // nothing but the replica id.
    if (in.wantstats()) out.add_replicastats()->set_replicaid(desc.replicaid());
  }
  out.set_status(0);
  return out.SerializeAsString();
}

std::string Share(TableModel *tables, const std::string &message) {
  fs::TableReplicaStatsRequest in;
  fs::TableReplicaStatsResponse out;
  if (!in.ParseFromString(message) || !in.has_cid()) return StatusOnly(kInvalid);
  fs::TableActivity activity;
  // Having no activity to report is not an error: the reply then has status 0 and no report.
  if (tables->replication().Share(in.cid(), FromMsg(in.tablefid()), &activity)) {
    *activity.mutable_tablefid() = in.tablefid();
    *out.mutable_treport() = activity;
  }
  out.set_status(0);
  return out.SerializeAsString();
}

// The keys asked about must lie in the tablet.
std::string ReplTime(TableModel *tables, const std::string &message) {
  fs::TabletBucketReplTimeRequest in;
  fs::TabletBucketReplTimeResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  const SimFid fid = FromMsg(in.tabletfid());
  int32_t status = kStale;
  tables->WithTablet(fid, [&](SimTable &, SimTablet &tablet) {
    // The end may equal the tablet's own end: for a tablet from "c" to "m", a range from "d" to
    // "m" is inside and one to "n" is not. An empty end fits only a tablet without an end.
    const bool inside = tablet.Holds(in.startkey()) &&
                        (in.endkey().empty() ? tablet.end.empty()
                                             : tablet.end.empty() || in.endkey() <= tablet.end);
    status = inside ? 0 : kOutOfRange;
  });
  if (status == 0) {
    // The time is looked up only for a range that passed, so a refused request gets a status
    // without time or sync flag.
    const auto [time, done] = tables->replication().ReplTime(fid);
    out.set_repltime(time);
    out.set_syncdone(done);
  }
  out.set_status(status);
  return out.SerializeAsString();
}

std::string Stat(TableModel *tables, const std::string &message) {
  fs::TabletStatRequest in;
  fs::TabletStatResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  const bool known = tables->WithTablet(FromMsg(in.tablet()), [&](SimTable &table, SimTablet &t) {
    uint64_t bytes = 0;
    const std::vector<std::string> keys = KeysOf(table, t);
    for (const std::string &key : keys) {
      bytes += key.size();
      // `at` finds every key, since the keys were gathered from the same table within this
      // callback.
      for (const auto &[family, value] : table.rows.at(key)) bytes += value.size();
    }
    fs::SpaceUsage *usage = out.mutable_usage();
    usage->set_numrows(keys.size());
    usage->set_num2(bytes);
    // Rounded up to whole pages of 8192 bytes: 0 bytes take 0 pages, 1 byte takes 1, and 8193
    // bytes take 2.
    usage->set_pages((bytes + 8191) / 8192);
  });
  out.set_status(known ? 0 : kStale);
  return out.SerializeAsString();
}

// Splits at the middle row; too few rows: 22 with regiontoosmall.
std::string Split(TableModel *tables, const std::string &message) {
  fs::TabletSplitRequest in;
  fs::TabletSplitResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  SimFid table;
  std::string middle;
  bool tooSmall = false;
  const bool known = tables->WithTablet(FromMsg(in.tablet()), [&](SimTable &t, SimTablet &tablet) {
    // The request names only the tablet, while the split below needs the table's fid and a key, so
    // both are picked up here.
    table = t.fid;
    const std::vector<std::string> keys = KeysOf(t, tablet);
    tooSmall = keys.size() < kSmallestSplit;
    // With 2 rows this is index 1, with 5 rows index 2. It is never 0, because smaller tablets
    // were ruled out, so at least one row lies before the split key.
    if (!tooSmall) middle = keys[keys.size() / 2];
  });
  if (!known) {
    out.set_status(kStale);
  } else if (tooSmall) {
    out.set_status(kInvalid);
    out.set_regiontoosmall(true);
  } else {
    // The split runs after the callback has returned, when the references to the table and its
    // tablet are no longer in use.
    out.set_status(tables->Split(table, middle) ? 0 : kInvalid);
  }
  return out.SerializeAsString();
}

std::string Compact(TableModel *tables, const std::string &message) {
  fs::TabletCompactRequest in;
  fs::TabletCompactResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  const SimFid fid = FromMsg(in.tablet());
  const bool known = tables->WithTablet(fid, [](SimTable &, SimTablet &) {});
  // The tablet is checked first, so a request with a stale tablet and no compaction type is
  // answered as stale.
  if (!known) {
    out.set_status(kStale);
  } else if (!in.has_compactiontype()) {
    out.set_status(kInvalid);
  } else {
    // Compacting here means noting the type asked for; no row is touched.
    tables->replication().RecordCompaction(fid, in.compactiontype());
    out.set_status(0);
  }
  return out.SerializeAsString();
}

std::string Merge(TableModel *tables, const std::string &message) {
  fs::TabletMergeRequest in;
  fs::TabletMergeResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  const SimFid fid = FromMsg(in.tablet());
  SimFid table;
  const bool known = tables->WithTablet(fid, [&](SimTable &t, SimTablet &) { table = t.fid; });
  // The model's merge result goes out unchanged as the status, unlike the split's yes or no, which
  // is turned into 0 or 22.
  out.set_status(known ? tables->Merge(table, fid) : kStale);
  return out.SerializeAsString();
}

std::string Gateways(TableModel *tables, const std::string &message) {
  fs::GatewayLookupRequest in;
  fs::GatewayLookupResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  // The request only has to parse; nothing in it affects the answer.
  tables->replication().Gateways(&out);
  out.set_status(0);
  return out.SerializeAsString();
}

}  // namespace

bool ServeReplicationProcedure(TableModel *tables, uint16_t procedure, const std::string &request,
                               Answer *answer) {
  switch (procedure) {
    case 7: answer->message = Stat(tables, request); return true;
    case 64: answer->message = List(tables, request); return true;
    case 65: answer->message = Share(tables, request); return true;
    case 101: answer->message = Split(tables, request); return true;
    case 103: answer->message = Compact(tables, request); return true;
    case 104: answer->message = Merge(tables, request); return true;
    case 110: answer->message = Gateways(tables, request); return true;
    case 122: answer->message = ReplTime(tables, request); return true;
    // The return value says only whether the procedure is served here. A failed request still
    // returns true, with its error inside the message.
    default: return false;
  }
}

}  // namespace testcluster
}  // namespace tesk
