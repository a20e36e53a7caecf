#include "testcluster/programs/stream_server.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "testcluster/programs/data_codecs.h"
#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/message_document.h"
#include "testcluster/programs/sim_aces.h"
#include "testcluster/programs/table_server_messages.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int32_t kNotHere = kNoDevice;
// A primary fetch that finds nothing waits for an activation this long,
// looking again every step.
constexpr uint32_t kParkStepMs = 2;
constexpr uint32_t kParkLimitMs = 100;
// Room made in a fetch's reply beyond the bytes its scans asked for, and
// the most made at once.
constexpr uint64_t kRowRoom = 16 * 1024;
constexpr uint64_t kMostReserved = 1024 * 1024;

SimFid ReadFid(std::string_view bytes) {
  SimFid fid;
  WalkFields(bytes, [&](const WireField &f) {
    if (f.wireType != 0) return;
    if (f.number == 1) fid.cid = static_cast<uint32_t>(f.value);
    if (f.number == 2) fid.cinum = static_cast<uint32_t>(f.value);
    if (f.number == 3) fid.uniq = static_cast<uint32_t>(f.value);
  });
  return fid;
}

std::string FidMessage(const SimFid &fid) {
  std::string out;
  WriteVarintField(1, fid.cid, &out);
  WriteVarintField(2, fid.cinum, &out);
  WriteVarintField(3, fid.uniq, &out);
  return out;
}

// Unsigned bytes, then the shorter first.
bool Less(const std::string &a, const std::string &b) { return a < b; }

bool InTablet(const SimFeedTablet &t, const std::string &key) {
  return !Less(key, t.startKey) && (t.endKey.empty() || Less(key, t.endKey));
}

// One scan of a fetch request, as the server reads it.
struct FetchScan {
  SimFid tablet;
  std::string start;
  std::string stop;
  uint64_t prefetch = 0;
};

// The caller of a request (its credentials message).
struct Caller {
  uint32_t uid = 0;
  std::vector<uint32_t> gids;
};

Caller ReadCaller(std::string_view creds) {
  Caller caller;
  WalkFields(creds, [&](const WireField &f) {
    if (f.wireType != 0) return;
    if (f.number == 1) caller.uid = static_cast<uint32_t>(f.value);
    if (f.number == 2) caller.gids.push_back(static_cast<uint32_t>(f.value));
  });
  return caller;
}

// A served row: its key and families as kept (a message row's document
// holds its row time already).
void AppendRow(const SimFeedRow &row, std::string *response, std::string *plain) {
  std::string scanRow;
  WriteVarintField(1, row.key.size(), &scanRow);
  *plain += row.key;
  for (const auto &[family, value] : row.families) {
    std::string index;
    WriteVarintField(1, static_cast<uint64_t>(static_cast<int64_t>(family)), &index);
    WriteVarintField(2, value.size(), &index);
    WriteBytesField(2, index, &scanRow);
    *plain += value;
  }
  WriteBytesField(2, scanRow, response);
}

std::string FeedNotice(const SimFid &table, const std::string &feedKey) {
  std::string notice;
  WriteBytesField(1, FidMessage(table), &notice);
  WriteBytesField(2, feedKey, &notice);
  return notice;
}

// The next key of a feed after `feed` (its bytes up to the sequence).
std::string FeedEnd(const std::string &feed) { return feed + std::string(1, '\x7f'); }

// Over the rows of feed `feed` (none when null): rows, messages, first and
// last offset and the row times (the last offset -1 without rows).
void MessageRowStats(const StreamFeeds &feeds, const SimFid &table, const std::string *feed,
                     SimFeedTablet *t) {
  t->hasStats = true;
  t->counter1 = t->counter2 = 0;
  t->firstValue = 0;
  t->lastValue = -1;
  t->hasTimeRange = false;
  if (feed == nullptr) return;
  bool first = true;
  feeds.VisitRows(table, *feed, FeedEnd(*feed), [&](const SimFeedRow &row) {
    if (row.firstOffset < 0) return true;
    if (first) {
      t->firstValue = row.firstOffset;
      t->lastValue = row.firstOffset + row.count - 1;
      t->minTime = t->maxTime = row.time;
      t->hasTimeRange = true;
      first = false;
    }
    ++t->counter1;
    t->counter2 += row.count;
    t->firstValue = std::min(t->firstValue, row.firstOffset);
    t->lastValue = std::max(t->lastValue, row.firstOffset + row.count - 1);
    t->minTime = std::min(t->minTime, row.time);
    t->maxTime = std::max(t->maxTime, row.time);
    return true;
  });
}

}  // namespace

StreamServerProgram::StreamServerProgram(StreamFeeds *feeds, TableModel *tables,
                                         StreamGroups *groups, ContainerHere here)
    : feeds_(feeds), tables_(tables), groups_(groups), here_(std::move(here)) {
  ConnectStreamGroups(groups_, tables_);
}

bool StreamServerProgram::Serve(uint16_t procedure, const std::string &request, std::string_view,
                                Answer *answer) {
  answer->message.clear();
  answer->bulk.clear();
  switch (procedure) {
    case 1:
      return Fetch(request, answer);
    case 2:
      return FeedStat(request, answer);
    case 3:
      return Heartbeat(request, answer);
    case 4:
      return Subscription(request, answer);
    case 5:
      return SubscriptionAck(request, answer);
    case 6:
      return JoinGroup(request, answer);
    case 7:
      return LogCompaction(request, answer);
    case 8:
      answer->message = StatusOnly(0);
      WriteVarintField(2, static_cast<uint64_t>(feeds_->NextProducerId()), &answer->message);
      WriteVarintField(3, static_cast<uint64_t>(feeds_->producerWindow()), &answer->message);
      return true;
    default:
      return false;
  }
}

bool StreamServerProgram::ServeStatus(uint16_t procedure, const std::string &request,
                                      int32_t status, Answer *answer) {
  if (procedure != 6) return ProgramModule::ServeStatus(procedure, request, status, answer);
  answer->message.clear();
  WriteVarintField(3, static_cast<uint64_t>(static_cast<int64_t>(status)), &answer->message);
  return true;
}

bool StreamServerProgram::TableOfFid(const SimFid &fid, SimFid *table) {
  if (tables_->WithTable(fid, [&](SimTable &t) { *table = t.fid; })) return true;
  return tables_->WithTablet(fid, [&](SimTable &t, SimTablet &) { *table = t.fid; });
}

int32_t StreamServerProgram::ServedStream(const SimFid &fid, SimFid *table) {
  if (!TableOfFid(fid, table)) return kStale;
  return Here(fid.cid) ? 0 : kNotHere;
}

bool StreamServerProgram::Fetch(const std::string &request, Answer *answer) {
  std::string listener;
  bool primary = false;
  Caller caller;
  std::vector<FetchScan> scans;
  WalkFields(request, [&](const WireField &f) {
    if (f.number == 1 && f.wireType == 2) {
      FetchScan scan;
      WalkFields(f.bytes, [&](const WireField &g) {
        if (g.number == 1 && g.wireType == 2) scan.tablet = ReadFid(g.bytes);
        if (g.number == 2 && g.wireType == 2) scan.start.assign(g.bytes);
        if (g.number == 3 && g.wireType == 2) scan.stop.assign(g.bytes);
        if (g.number == 4 && g.wireType == 0) scan.prefetch = g.value;
      });
      scans.push_back(std::move(scan));
    }
    if (f.number == 3 && f.wireType == 2) caller = ReadCaller(f.bytes);
    if (f.number == 4 && f.wireType == 2) listener.assign(f.bytes);
    if (f.number == 6 && f.wireType == 0) primary = f.value != 0;
  });
  // A feed goes idle for the listener's fetcher of this server (each node
  // has its own program): activations reach that fetcher, not the
  // listener's fetchers of other servers.
  char self[24];
  std::snprintf(self, sizeof self, "@%p", static_cast<const void *>(this));
  const std::string idleKey = listener.empty() ? listener : listener + self;
  std::string plain;
  // A reply's rows fit in what its scans asked for and one row more.
  uint64_t asked = 0;
  for (const FetchScan &scan : scans) asked += scan.prefetch;
  plain.reserve(static_cast<size_t>(std::min<uint64_t>(asked + kRowRoom, kMostReserved)));
  std::string reply = StatusOnly(0);
  std::string inactive;
  bool anyRows = false;
  for (const FetchScan &scan : scans) {
    std::string response;
    SimFeedTablet legacy;
    if (feeds_->FindWithoutMessageRows(scan.tablet.cid, scan.tablet.cinum, scan.tablet.uniq,
                                       &legacy)) {
      // A tablet a test laid out by hand: all its rows, opaque.
      response = StatusOnly(0);
      for (const SimFeedRow &row : legacy.rows) AppendRow(row, &response, &plain);
      anyRows = anyRows || !legacy.rows.empty();
      WriteBytesField(2, response, &reply);
      continue;
    }
    SimFid table;
    std::string tabletStart, tabletEnd;
    bool readable = true;
    const bool known = tables_->WithTablet(scan.tablet, [&](SimTable &t, SimTablet &tablet) {
      table = t.fid;
      tabletStart = tablet.start;
      tabletEnd = tablet.end;
      readable = SimFamilyReadable(t, kSimDefaultFamilyId, caller.uid, caller.gids);
    });
    const std::string from = scan.start.empty() ? tabletStart : scan.start;
    int32_t status = 0;
    if (!known) {
      status = kStale;
    } else if (!Here(scan.tablet.cid)) {
      status = kNotHere;
    } else if (from < tabletStart || (!tabletEnd.empty() && !(from < tabletEnd))) {
      status = kOutOfRange;
    } else if (!readable) {
      status = kDenied;
    }
    response = StatusOnly(status);
    if (status == 0) {
      std::string to = scan.stop;
      if (!tabletEnd.empty() && (to.empty() || tabletEnd < to)) to = tabletEnd;
      std::string feed;
      if (!SimFeedOfKey(from, &feed)) feed = from;
      uint64_t bytes = 0;
      const bool any =
          feeds_->FetchFeed(idleKey, table, feed, from, to, [&](const SimFeedRow &row) {
            if (scan.prefetch > 0 && bytes >= scan.prefetch) {
              WriteBytesField(3, row.key, &response);
              return false;
            }
            const size_t before = plain.size();
            AppendRow(row, &response, &plain);
            bytes += plain.size() - before;
            return true;
          });
      if (!any) {
        WriteBytesField(4, FeedNotice(table, from), &inactive);
      } else {
        anyRows = true;
      }
    }
    WriteBytesField(2, response, &reply);
  }
  reply += inactive;
  // Activations go out with primary fetches only: the consumer activates
  // all its idle feeds again when one of those fails, never for a helper.
  const uint64_t fetch = primary && !listener.empty() ? feeds_->BeginPrimaryFetch(idleKey) : 0;
  // A listener whose idle feeds this server forgot cannot hear of their
  // rows: it is told to activate them all.
  if (fetch != 0 && feeds_->TakeForgotten(idleKey)) {
    WriteVarintField(3, 1, &reply);
    anyRows = true;
  }
  for (const auto &[table, feed] : feeds_->TakeActivations(idleKey, fetch)) {
    WriteBytesField(5, FeedNotice(table, feed), &reply);
    anyRows = true;
  }
  const std::string key = feeds_->fetchKey();
  if (!key.empty() && !plain.empty()) {
    std::string sealed;
    if (!SimEncrypt(key, plain, &sealed)) return false;
    std::string keyMessage;
    WriteBytesField(1, key, &keyMessage);
    WriteBytesField(6, keyMessage, &reply);
    plain = sealed;
  }
  int32_t skew = feeds_->fetchLengthSkew();
  if (skew > 0) plain.append(static_cast<size_t>(skew), '\0');
  answer->message = std::move(reply);
  answer->bulk = std::move(plain);
  if (primary && !anyRows && !listener.empty()) {
    // Nothing to hand out: the fetch waits for a feed of the listener to
    // receive rows, as a long poll.
    StreamFeeds *feeds = feeds_;
    // A later primary fetch of the listener ends the wait at once, without
    // notices: the caller has given this one up.
    answer->park = [feeds, idleKey, fetch](Answer *parked) {
      if (feeds->PrimaryFetchSuperseded(idleKey, fetch)) return true;
      bool any = false;
      for (const auto &[table, feed] : feeds->TakeActivations(idleKey, fetch)) {
        WriteBytesField(5, FeedNotice(table, feed), &parked->message);
        any = true;
      }
      return any;
    };
    answer->park_step_ms = kParkStepMs;
    answer->park_limit_ms = kParkLimitMs;
  }
  return true;
}

bool StreamServerProgram::FeedStat(const std::string &request, Answer *answer) {
  SimFid fid;
  std::string start, end;
  bool ranged = false;
  WalkFields(request, [&](const WireField &f) {
    if (f.wireType != 2) return;
    if (f.number == 1) fid = ReadFid(f.bytes);
    if (f.number == 2) {
      start.assign(f.bytes);
      ranged = true;
    }
    if (f.number == 3) end.assign(f.bytes);
  });
  SimFeedTablet t;
  SimFid table;
  std::string tabletEnd;
  const bool inModel = tables_->WithTablet(fid, [&](SimTable &st, SimTablet &tablet) {
    table = st.fid;
    t.startKey = tablet.start;
    t.endKey = tablet.end;
  });
  if (inModel && !Here(fid.cid)) {
    answer->message = StatusOnly(kNotHere);
    return true;
  }
  if (inModel) {
    std::string feed;
    const bool inFeed = ranged && SimFeedOfKey(start, &feed);
    MessageRowStats(*feeds_, table, inFeed ? &feed : nullptr, &t);
  } else if (!feeds_->Find(fid.cid, fid.cinum, fid.uniq, &t)) {
    answer->message = StatusOnly(kStale);
    return true;
  }
  if (ranged && !InTablet(t, start)) {
    answer->message = StatusOnly(kOutOfRange);
    return true;
  }
  std::string reply = StatusOnly(0);
  if (ranged && !t.endKey.empty() && Less(t.endKey, end)) WriteBytesField(3, t.endKey, &reply);
  if (t.hasStats) {
    std::string info;
    WriteVarintField(1, static_cast<uint64_t>(t.counter1), &info);
    WriteVarintField(2, static_cast<uint64_t>(t.counter2), &info);
    WriteVarintField(3, static_cast<uint64_t>(t.firstValue), &info);
    WriteVarintField(4, static_cast<uint64_t>(t.lastValue), &info);
    if (t.hasTimeRange) {
      std::string range;
      WriteVarintField(1, static_cast<uint64_t>(t.minTime), &range);
      WriteVarintField(2, static_cast<uint64_t>(t.maxTime), &range);
      WriteBytesField(5, range, &info);
    }
    WriteBytesField(4, info, &reply);
  }
  answer->message = reply;
  return true;
}

}  // namespace testcluster
}  // namespace tesk
