// The stream server (program 37): message fetches of feed rows, feed
// statistics over key ranges, heartbeats, subscriptions and their
// acknowledgements, group joins, log-compaction events and producer ids.
// Requests are read with the cluster's own small wire code; rows stay
// opaque bytes.
#pragma once

#include "testcluster/program_module.h"
#include "testcluster/stream_feeds.h"

namespace tesk {
namespace testcluster {

constexpr int32_t kStreamServerProgramId = 37;

class StreamServerProgram : public ProgramModule {
 public:
  explicit StreamServerProgram(StreamFeeds *feeds) : feeds_(feeds) {}
  int32_t program_id() const override { return kStreamServerProgramId; }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;
  // A group join carries its status in field 3.
  bool ServeStatus(uint16_t procedure, const std::string &request, int32_t status,
                   Answer *answer) override;

 private:
  bool Fetch(const std::string &request, Answer *answer);
  bool FeedStat(const std::string &request, Answer *answer);

  StreamFeeds *feeds_;
};

}  // namespace testcluster
}  // namespace tesk
