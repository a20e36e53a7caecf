// Log-compaction events (procedure 7) of the simulated stream server. A
// topic's event compacts it at once: every partition's statistics in the
// topic's log-compaction row say it was compacted now, as the stream
// administration reads them back. Messages stay as they were written. An
// event without a topic (the stream's setting changed) records nothing.
#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "testcluster/programs/message_document.h"
#include "testcluster/programs/stream_server.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int32_t kNoTopic = kNotFound;

std::string LcStatsRowKey(const std::string &topic, int32_t uniq) {
  char uniqText[16];
  std::snprintf(uniqText, sizeof uniqText, "%08x", static_cast<unsigned>(uniq));
  return std::string("\x03Lt") + topic + ":" + uniqText;
}

}  // namespace

bool StreamServerProgram::LogCompaction(const std::string &request, Answer *answer) {
  fs::LogCompactionEventRequest in;
  if (!in.ParseFromString(request) ||
      !fs::CompactionConfig_IsValid(in.eventmsgval().compaction())) {
    answer->message = StatusOnly(kInvalid);
    return true;
  }
  SimFid table;
  const fs::FidMsg &fid = in.streamfid();
  int32_t status = ServedStream(SimFid{fid.cid(), fid.cinum(), fid.uniq()}, &table);
  const fs::LogCompactionEventMsgVal &event = in.eventmsgval();
  if (status == 0 && event.has_topic()) {
    const int64_t now = CurrentClock().RealtimeNanos() / 1000000;
    tables_->WithTable(table, [&](SimTable &t) {
      const SimTopicState topic = TopicStateOf(t, event.topic());
      const fs::ColumnFamilyAttr *family = t.schema.FindFamily("partitionAssigns");
      if (!topic.exists || topic.uniq != event.topicuniq()) {
        status = kNoTopic;
      } else if (t.streamAttr.compaction() == fs::CompactionDisable || family == nullptr) {
        status = kInvalid;
      }
      if (status != 0) return;
      std::vector<int32_t> feeds = topic.feeds;
      std::sort(feeds.begin(), feeds.end());
      std::vector<SimLcFeed> stats;
      for (int32_t feed : feeds) stats.push_back({feed, now, now, fs::LC_DONE_SUCCESS});
      t.SetFamily(LcStatsRowKey(event.topic(), topic.uniq), family->schfamily().id(),
                  EncodeLcStatsDocument(stats));
    });
  }
  answer->message = StatusOnly(status);
  return true;
}

}  // namespace testcluster
}  // namespace tesk
