#include "testcluster/programs/stream_server.h"

#include <algorithm>

#include "testcluster/programs/data_codecs.h"
#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/table_server_messages.h"
#include "testcluster/programs/wire_reader.h"

namespace tesk {
namespace testcluster {

namespace {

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

// Unsigned bytes, then the shorter first.
bool Less(const std::string &a, const std::string &b) { return a < b; }

bool InTablet(const SimFeedTablet &t, const std::string &key) {
  return !Less(key, t.startKey) && (t.endKey.empty() || Less(key, t.endKey));
}

// Over the message rows put through the table server, of the feed of a
// ranged request's start key (all of them without a range): rows,
// messages, first and last offset and the row times.
void MessageRowStats(bool ranged, const std::string &start, SimFeedTablet *t) {
  std::string wanted, feed;
  if (ranged && !SimFeedOfKey(start, &wanted)) return;
  bool first = true;
  for (const SimFeedRow &row : t->rows) {
    if (row.firstOffset < 0) continue;
    if (ranged && (!SimFeedOfKey(row.key, &feed) || feed != wanted)) continue;
    if (first) {
      t->counter1 = t->counter2 = 0;
      t->firstValue = t->lastValue = row.firstOffset;
      t->minTime = t->maxTime = row.time;
      t->hasStats = t->hasTimeRange = true;
      first = false;
    }
    ++t->counter1;
    t->counter2 += row.count;
    t->firstValue = std::min(t->firstValue, row.firstOffset);
    t->lastValue = std::max(t->lastValue, row.firstOffset + row.count - 1);
    t->minTime = std::min(t->minTime, row.time);
    t->maxTime = std::max(t->maxTime, row.time);
  }
}

}  // namespace

bool StreamServerProgram::Serve(uint16_t procedure, const std::string &request, std::string_view,
                                Answer *answer) {
  answer->message.clear();
  answer->bulk.clear();
  switch (procedure) {
    case 1:
      return Fetch(request, answer);
    case 2:
      return FeedStat(request, answer);
    case 3: case 4: case 5: case 7:
      answer->message = StatusOnly(0);
      return true;
    case 6:
      WriteVarintField(3, 0, &answer->message);
      return true;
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

bool StreamServerProgram::Fetch(const std::string &request, Answer *answer) {
  std::string plain;
  std::string reply = StatusOnly(0);
  WalkFields(request, [&](const WireField &scan) {
    if (scan.number != 1 || scan.wireType != 2) return;
    SimFid fid;
    WalkFields(scan.bytes, [&](const WireField &f) {
      if (f.number == 1 && f.wireType == 2) fid = ReadFid(f.bytes);
    });
    std::string response = StatusOnly(0);
    SimFeedTablet tablet;
    if (feeds_->Find(fid.cid, fid.cinum, fid.uniq, &tablet)) {
      for (const SimFeedRow &row : tablet.rows) {
        std::string scanRow;
        WriteVarintField(1, row.key.size(), &scanRow);
        plain += row.key;
        for (const auto &family : row.families) {
          std::string index;
          WriteVarintField(1, static_cast<uint64_t>(static_cast<int64_t>(family.first)), &index);
          WriteVarintField(2, family.second.size(), &index);
          WriteBytesField(2, index, &scanRow);
          plain += family.second;
        }
        WriteBytesField(2, scanRow, &response);
      }
    }
    WriteBytesField(2, response, &reply);
  });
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
  answer->message = reply;
  answer->bulk = plain;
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
  if (!feeds_->Find(fid.cid, fid.cinum, fid.uniq, &t)) {
    answer->message = StatusOnly(116);
    return true;
  }
  if (ranged && !InTablet(t, start)) {
    answer->message = StatusOnly(34);
    return true;
  }
  std::string reply = StatusOnly(0);
  if (ranged && !t.endKey.empty() && Less(t.endKey, end)) WriteBytesField(3, t.endKey, &reply);
  MessageRowStats(ranged, start, &t);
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
