// Topic feed statistics: the statistics of a key range gathered tablet by
// tablet from the stream servers and merged, or those of one tablet.
#include <cstring>

#include "fs/client/fenn_client.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/stream/stream_server_calls.h"

namespace tesk {

namespace {

constexpr int kOutsideTablet = kOutOfRange;
constexpr int kStaleTablet = kStale;

// Unsigned bytes over the shorter length, then the shorter key first.
bool KeyLess(const std::string &a, KeyBytes b) {
  size_t n = a.size() < b.length ? a.size() : static_cast<size_t>(b.length);
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data, n);
  return c != 0 ? c < 0 : a.size() < b.length;
}

int FeedStatStatus(const google::protobuf::MessageLite &reply) {
  return static_cast<const fs::TopicFeedStatResponse &>(reply).status();
}

void Merge(const fs::TopicFeedStatInfo &e, fs::TopicFeedStatInfo *out, bool *haveRange,
           int64_t *minimum, int64_t *maximum) {
  out->set_num1(out->num1() + e.num1());
  out->set_num2(out->num2() + e.num2());
  if (!out->has_firstseq()) out->set_firstseq(e.firstseq());
  out->set_lastseq(e.lastseq());
  // A tablet that reports no time range counts as [0, 0].
  if (!*haveRange || e.timerange().minstamp() < *minimum) *minimum = e.timerange().minstamp();
  if (!*haveRange || e.timerange().maxstamp() > *maximum) *maximum = e.timerange().maxstamp();
  *haveRange = true;
  out->mutable_timerange()->set_minstamp(*minimum);
  out->mutable_timerange()->set_maxstamp(*maximum);
}

}  // namespace

int StreamServerCalls::FeedStatPass(StreamTableView *table, const TabletEntry &tablet,
                                    const std::string &start, KeyBytes end, bool flag,
                                    fs::TopicFeedStatResponse *response) {
  fs::TopicFeedStatRequest request;
  ToFidMsg(tablet.fid, request.mutable_tabletfid());
  request.set_schemaversion(table->SchemaVersion());
  request.set_startkey(start);
  request.set_endkey(end.data, end.length);
  request.set_flag6(flag);
  int r = client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  if (r != 0) return r;
  return TryLoop({kTopicFeedStatProc, false, true, false, false, true}, request.tabletfid(),
                 &request, response, FeedStatStatus);
}

void StreamServerCalls::AddLastTabletServers(const fs::FidMsg &fid, fs::TopicFeedStatInfo *out) {
  *out->mutable_fid() = fid;
  std::vector<std::string> hosts;
  std::vector<uint16_t> ports;
  std::string master;
  uint16_t masterPort = 0;
  if (!hosts_ || hosts_(fid.cid(), &hosts, &ports, &master, &masterPort) != 0) return;
  out->set_masterhost(master);
  out->set_masterport(masterPort);
  for (size_t i = 0; i < hosts.size(); ++i) {
    out->add_hosts(hosts[i]);
    out->add_ports(i < ports.size() ? ports[i] : 0);
  }
}

int StreamServerCalls::TolvanTopicFeedStat(StreamTableView *table, KeyBytes start, KeyBytes end,
                                           fs::TopicFeedStatInfo *out, bool flag) {
  out->Clear();
  int64_t minimum = INT64_MAX, maximum = INT64_MIN;
  bool haveRange = false;
  std::string current(reinterpret_cast<const char *>(start.data), start.data ? start.length : 0);
  int refreshes = 0;
  const std::string path = table->PathText();
  while (KeyLess(current, end)) {
    TabletEntry tablet;
    KeyBytes key{reinterpret_cast<const uint8_t *>(current.data()), current.size()};
    int result = table->GetTablet(key, &tablet);
    if (result != 0) {
      TESK_TRACE(Client, Error, "GetTabletEntry in TolvanTopicFeedStat failed with error %d",
                 result);
      return result;
    }
    fs::TopicFeedStatResponse response;
    int r = FeedStatPass(table, tablet, current, end, flag, &response);
    if (r == kOutsideTablet || r == kStaleTablet) {
      // The cached tablet is wrong; the same key is looked up afresh, a
      // bounded number of times.
      table->RemoveTablet(tablet);
      if (++refreshes > kMaxTabletRefreshes) {
        TESK_TRACE(Client, Error, "Error in TopicFeedStat for table %s, error: %s(%lld)", path,
                   ApiCommonErrorString(r), static_cast<long long>(r));
        return r;
      }
      if (r == kOutsideTablet) {
        TESK_TRACE(Client, Debug, "Table %s, ERANGE in TopicFeedStat. Retrying with new tablet",
                   path);
        continue;
      }
      TabletEntry fresh;
      result = table->GetTablet(key, &fresh);
      if (result != 0) return result;
      if (fresh.fid == tablet.fid) {
        TESK_TRACE(Client, Error, "Error in TopicFeedStat for table %s, error: %s(%lld)", path,
                   ApiCommonErrorString(kStaleTablet), static_cast<long long>(kStaleTablet));
        return kStaleTablet;
      }
      TESK_TRACE(Client, Debug,
                 "Table %s, ESTALE in TopicFeedStat operation. Retrying with new tablet.", path);
      continue;
    }
    if (r != 0) {
      TESK_TRACE(Client, Error,
                 "TopicFeedStatProcRPC failed for table %s, error = %s, fid %llu.%llu.%llu", path,
                 ApiCommonErrorString(r), static_cast<unsigned long long>(tablet.fid.cid),
                 static_cast<unsigned long long>(tablet.fid.cinum),
                 static_cast<unsigned long long>(tablet.fid.uniq));
      return r;
    }
    refreshes = 0;
    if (response.feedstats_size() > 0)
      Merge(response.feedstats(0), out, &haveRange, &minimum, &maximum);
    if (response.has_nextkey()) {
      // A next key that does not move forward would walk for ever.
      if (!KeyLess(current, KeyBytes{reinterpret_cast<const uint8_t *>(response.nextkey().data()),
                                     response.nextkey().size()})) {
        TESK_TRACE(Client, Error, "TopicFeedStat for table %s: next key does not advance", path);
        return kInvalid;
      }
      current = response.nextkey();
      continue;
    }
    fs::FidMsg last;
    ToFidMsg(tablet.fid, &last);
    AddLastTabletServers(last, out);
    break;
  }
  return 0;
}

int StreamServerCalls::TolvanStatFeedsOnTablet(StreamTableView *table, const fs::FidMsg &tablet,
                                               fs::TopicFeedStatResponse *response) {
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  TESK_TRACE(Client, Debug, "-- Enter TolvanStatFeedsOnTablet -- table %llu.%llu.%llu",
             u(tablet.cid()), u(tablet.cinum()), u(tablet.uniq()));
  fs::TopicFeedStatRequest request;
  *request.mutable_tabletfid() = tablet;
  request.set_schemaversion(table->SchemaVersion());
  request.set_flag6(false);
  int result = client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  if (result == 0)
    result = TryLoop({kTopicFeedStatProc, false, true, false, false, true}, tablet, &request,
                     response, FeedStatStatus);
  if (result == 0)
    TESK_TRACE(Client, Debug, "TolvanStatFeedsOnTablet: success");
  else
    TESK_TRACE(Client, Error, "TopicFeedStat failed, error %s(%lld), tablet %llu.%llu.%llu",
               ApiCommonErrorString(result), static_cast<long long>(result), u(tablet.cid()),
               u(tablet.cinum()), u(tablet.uniq()));
  TESK_TRACE(Client, Debug, "-- Exit TolvanStatFeedsOnTablet -- table %llu.%llu.%llu",
             u(tablet.cid()), u(tablet.cinum()), u(tablet.uniq()));
  return result;
}

}  // namespace tesk
