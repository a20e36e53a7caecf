// A consumer's topic entry as topic meta entries reach it: the partitions
// it adds, and the change-data-capture description a tag brings, with the
// names and paths a later tag replaced.
#include "streams/consumer/listener_topic_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streams/stream_trace.h"
#include "streams/tolvan_topic_feed.h"

namespace tesk {
namespace {

using testing_streams::StreamTraceOf;

const char kTopic[] = "/s/stream:topic";

// The topic's unique number stays 1, so entries applied one after another describe the same topic
// and differ in feeds and sequence number. No tag is set here.
fs::TolvanTopicMetaEntry Meta(const std::vector<int32_t> &feedIds, int64_t updateSeq) {
  fs::TolvanTopicMetaEntry meta;
  meta.set_topicuniq(1);
  meta.set_updateseq(updateSeq);
  for (int32_t id : feedIds) meta.add_feedids(id);
  return meta;
}

// Keeps the entry's own order, so comparing the result checks the order in which feeds were added
// as well as which ones are there.
std::vector<int32_t> FeedIds(const ListenerTopicEntry &entry) {
  std::vector<int32_t> ids;
  for (const TolvanTopicFeed *feed : entry.feeds) ids.push_back(feed->feedId());
  return ids;
}

// The family id is always 7, so a second tag meets the family of the first and replaces its name
// or path. An empty `path` leaves the field unset.
fs::TolvanTopicMetaEntryTag Tag(const std::string &name, const std::string &path) {
  fs::TolvanTopicMetaEntryTag tag;
  fs::ColumnFamily *family = tag.add_columnfamilies();
  family->set_id(7);
  family->set_name(name);
  if (!path.empty()) family->set_jpath(path);
  return tag;
}

// The search resumes one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ListenerTopicEntryTest, MetaEntriesAddOnlyMissingPartitions) {
  const struct {
    int32_t type;
    std::vector<int32_t> explicitIds;
    std::vector<std::vector<int32_t>> metas;  // applied in order
    std::vector<int32_t> expected;
  } cases[] = {
      // More feeds add the missing ones in the meta entry's order; fewer
      // remove nothing.
      {ListenerTopicEntry::kPlainTopic, {}, {{0, 1}, {0, 1, 2, 3}, {0}}, {0, 1, 2, 3}},
      {ListenerTopicEntry::kGroupTopic, {}, {{3, 1, 2}}, {3, 1, 2}},
      // Explicit partitions: ids not asked for are ignored, none twice.
      {ListenerTopicEntry::kExplicit, {2, 0}, {{0, 1, 2}, {0, 1, 2, 3}}, {0, 2}},
  };
  for (const auto &c : cases) {
    ListenerTopicEntry entry(kTopic, c.type);
    entry.explicitFeeds = c.explicitIds;
    int64_t seq = 0;
    // Each entry gets the next sequence number, and the last one has to stick even if it adds no
    // feed: after {0, 1}, {0, 1, 2, 3} and {0} the number is 3. Explicit feeds {2, 0} come out as
    // {0, 2}, in the meta entry's order.
    for (const auto &ids : c.metas) entry.ApplyMetaEntry(Meta(ids, ++seq), false);
    EXPECT_EQ(FeedIds(entry), c.expected) << c.type;
    EXPECT_EQ(entry.updateSeqNum, seq);
    EXPECT_EQ(entry.cdcVersion.load(), 0) << "a meta entry without a tag";
  }
}

TEST(ListenerTopicEntryTest, ADeletedTopicOrAResetEmptiesTheEntry) {
  for (const bool reset : {false, true}) {
    ListenerTopicEntry entry(kTopic, ListenerTopicEntry::kPlainTopic);
    fs::TolvanTopicMetaEntry meta = Meta({0, 1}, 4);
    *meta.mutable_tag() = Tag("cf", "a.b");
    entry.ApplyMetaEntry(meta, false);
    // Shows that there is a description to lose; otherwise the null check after the second entry
    // would prove nothing.
    ASSERT_NE(entry.cdcFamilies(), nullptr);
    fs::TolvanTopicMetaEntry gone = Meta({0, 1}, 5);
    // Deletion is marked only in the pass without a reset, so each pass tests one cause alone. The
    // second entry still lists feeds 0 and 1 and carries number 5, yet none of that may remain.
    gone.set_isdeleted(!reset);
    entry.ApplyMetaEntry(gone, reset);
    EXPECT_TRUE(entry.feeds.empty()) << reset;
    EXPECT_EQ(entry.updateSeqNum, 0);
    EXPECT_EQ(entry.topicUniq, 0);
    EXPECT_EQ(entry.cdcFamilies(), nullptr);
    EXPECT_EQ(entry.cdcCfCount, 0);
  }
}

TEST(ListenerTopicEntryTest, ReplacedNamesAndPathsAreKeptUntilTheStateIsCleared) {
  ListenerTopicEntry entry(kTopic, ListenerTopicEntry::kPlainTopic);
  entry.ApplyTag(Tag("cf", "a.b"));
  // The steps share one entry and build on each other, starting from "cf" and "a.b", so their
  // order matters: the old name kept by the second step is still listed in the third.
  const struct {
    const char *name;
    const char *path;
    size_t nameLines;  // replace lines logged by this tag
    size_t pathLines;
    const char *oldNames;  // the start of the old-names list in the debug text
    const char *oldPaths;
  } steps[] = {
      // The same tag again changes nothing and logs nothing.
      {"cf", "a.b", 0, 0, "\n oldCfNames_:\n", "\n oldCfJsonPaths_:)"},
      {"cf2", "a.b", 1, 0, "\n oldCfNames_:[0x", "\n oldCfJsonPaths_:)"},
      {"cf2", "a.c", 0, 1, "\n oldCfNames_:[0x", "\n oldCfJsonPaths_:[0x"},
  };
  for (const auto &step : steps) {
    // Captures the trace of this one tag, so replace lines from earlier steps are not counted
    // again.
    const std::string trace = StreamTraceOf([&] { entry.ApplyTag(Tag(step.name, step.path)); });
    EXPECT_EQ(Count(trace, "ListenerTopicEntry replace cf 7 name from"), step.nameLines)
        << step.name;
    EXPECT_EQ(Count(trace, "ListenerTopicEntry replace cf 7 path from"), step.pathLines)
        << step.path;
    const std::string debug = entry.DebugString();
    EXPECT_NE(debug.find(step.oldNames), std::string::npos) << debug;
    EXPECT_NE(debug.find(step.oldPaths), std::string::npos) << debug;
  }
  const std::string debug = entry.DebugString();
  // A filled list ends with its last separator, two backspaces and the bracket; two such endings
  // mean that both old names and old paths are kept.
  EXPECT_EQ(Count(debug, ", \b\b]"), 2u) << debug;
  std::shared_ptr<const CdcFamilies> cdc = entry.cdcFamilies();
  ASSERT_NE(cdc, nullptr);
  EXPECT_EQ(cdc->names.at(7), "cf2");
  EXPECT_EQ(cdc->jsonPaths.at(7), "a.c");
  EXPECT_TRUE(cdc->isJson);
  // Has to empty both lists of replaced strings and also set the version back to 0.
  entry.ClearCdcState();
  const std::string cleared = entry.DebugString();
  EXPECT_NE(cleared.find("\n oldCfNames_:\n oldCfJsonPaths_:) cdcVersion_(0)"), std::string::npos)
      << cleared;
}

}  // namespace
}  // namespace tesk
