/*
 * Plans the write of a topic's metadata entry from a request and the entry already stored, without
 * touching any table. Depending on the old entry the plan creates the topic, starts a new
 * incarnation of a deleted one, reuses a live one or refuses. Reuse turns on the uuid of the
 * upstream table, and column families of the request are merged into the stored ones. The outcome
 * is an error code, a choice between writing and keeping, and the next entry.
 */
#include "streams/topic_meta_edit.h"

#include <gtest/gtest.h>

#include <string>

namespace tesk {
namespace {

// An empty path leaves the field unset instead of storing an empty text, which lets a test tell
// the two apart with has_jpath().
fs::ColumnFamily Family(int32_t id, const std::string &name, const std::string &path = "") {
  fs::ColumnFamily family;
  family.set_id(id);
  family.set_name(name);
  if (!path.empty()) family.set_jpath(path);
  return family;
}

// The families are listed in their stored order with a space after each, as in "1:default 3:c ",
// so a comparison checks the order as well as the content.
std::string Names(const fs::TolvanTopicMetaEntryTag &tag) {
  std::string out;
  for (const fs::ColumnFamily &f : tag.columnfamilies()) {
    out += std::to_string(f.id()) + ":" + f.name() + " ";
  }
  return out;
}

fs::TableUpstreamDesc Upstream(const std::string &uuid) {
  fs::TableUpstreamDesc up;
  up.set_tablepath("/src");
  up.set_uuid(uuid);
  return up;
}

// The upstream, families and change-capture fields keep their initial state, so each test sets
// just what it is about.
TopicEditRequest Request(int32_t partitions) {
  TopicEditRequest request;
  request.topic = "t1";
  request.stream = "/s1";
  request.partitions = partitions;
  request.timestampType = fs::LogAppendTime;
  return request;
}

TEST(TopicMetaEdit, CreationOfAMissingTopic) {
  TopicEditRequest request = Request(3);
  request.columnFamilies = {Family(1, "default")};
  fs::TolvanTopicMetaEntry next;
  TopicWrite write;
  // A missing topic is given as code 2 with an empty old entry. Numbering then starts at 1 for
  // both the uniquifier and the update sequence.
  ASSERT_EQ(PlanTopicWrite(request, 2, fs::TolvanTopicMetaEntry(), &next, &write), 0);
  EXPECT_EQ(write, TopicWrite::kWrite);
  EXPECT_EQ(next.topicuniq(), 1);
  EXPECT_EQ(next.updateseq(), 1);
  // The flag has to be present and false, not merely absent.
  EXPECT_TRUE(next.has_isdeleted());
  EXPECT_FALSE(next.isdeleted());
  ASSERT_EQ(next.feedids_size(), 3);
  EXPECT_EQ(next.feedids(2), 2);
  EXPECT_EQ(next.ttype(), fs::LogAppendTime);
  EXPECT_EQ(Names(next.tag()), "1:default ");

  // With reuse demanded there is nothing to reuse, so the code 2 comes back and no topic is
  // planned.
  request.useExistingTopic = true;
  EXPECT_EQ(PlanTopicWrite(request, 2, fs::TolvanTopicMetaEntry(), &next, &write), 2);
}

TEST(TopicMetaEdit, ReCreationOfADeletedTopicIsANewIncarnation) {
  fs::TolvanTopicMetaEntry old;
  old.set_topicuniq(4);
  old.set_updateseq(9);
  old.set_isdeleted(true);
  for (int32_t i = 0; i < 5; ++i) old.add_feedids(i);
  *old.mutable_tag()->add_columnfamilies() = Family(7, "gone");
  fs::TolvanTopicMetaEntry next;
  TopicWrite write;
  // The deleted entry still supplies the counters, so 4 becomes 5 and 9 becomes 10. Its five feeds
  // and its tag are dropped, and the two feeds come from the request.
  ASSERT_EQ(PlanTopicWrite(Request(2), 0, old, &next, &write), 0);
  EXPECT_EQ(write, TopicWrite::kWrite);
  EXPECT_EQ(next.topicuniq(), 5);
  EXPECT_EQ(next.updateseq(), 10);
  EXPECT_FALSE(next.isdeleted());
  EXPECT_EQ(next.feedids_size(), 2);
  EXPECT_FALSE(next.has_tag());
}

TEST(TopicMetaEdit, ReuseOfAnExistingTopic) {
  fs::TolvanTopicMetaEntry plain;
  plain.set_topicuniq(2);
  plain.set_updateseq(6);
  plain.add_feedids(0);
  // The copy is taken before any tag is added, so all the old entries share uniquifier 2 and
  // sequence 6.
  fs::TolvanTopicMetaEntry fed = plain;
  *fed.mutable_tag()->mutable_upstreamdesc() = Upstream("uuid-1");
  *fed.mutable_tag()->add_columnfamilies() = Family(1, "default");
  *fed.mutable_tag()->add_columnfamilies() = Family(3, "c");
  fs::CDCInfo cdc;
  cdc.set_version(2);
  fed.mutable_tag()->mutable_cdcinfo()->set_version(1);
  fs::TolvanTopicMetaEntry emptyUuid = plain;
  *emptyUuid.mutable_tag()->mutable_upstreamdesc() = Upstream("");

  const fs::TableUpstreamDesc same = Upstream("uuid-1");
  const fs::TableUpstreamDesc other = Upstream("uuid-2");
  struct Case {
    const char *why;
    const fs::TolvanTopicMetaEntry *old;
    const fs::TableUpstreamDesc *upstream;
    std::vector<fs::ColumnFamily> families;
    bool useExisting;
    int err;
    TopicWrite write;
    std::string names;  // column families written
  };
  // A matching uuid allows reuse even when it was not asked for, and a different uuid refuses it
  // even when it was. A missing or empty uuid counts as no upstream, and then the request's flag
  // decides.
  const Case cases[] = {
      {"no upstream given", &plain, nullptr, {}, false, 17, TopicWrite::kWrite, ""},
      {"another table's topic", &fed, &other, {}, true, 17, TopicWrite::kWrite, ""},
      {"same table, same families", &fed, &same, {Family(1, "default")}, false, 0,
       TopicWrite::kKeep, ""},
      {"same table, a family added", &fed, &same, {Family(2, "b")}, false, 0, TopicWrite::kWrite,
       "1:default 2:b 3:c "},
      {"same table, a family renamed", &fed, &same, {Family(3, "c2")}, false, 0,
       TopicWrite::kWrite, "1:default 3:c2 "},
      {"no upstream yet, not asked to reuse", &plain, &same, {}, false, 17, TopicWrite::kWrite, ""},
      {"no upstream yet, asked to reuse", &plain, &same, {Family(1, "default")}, true, 0,
       TopicWrite::kWrite, "1:default "},
      {"empty uuid, asked to reuse", &emptyUuid, &same, {}, true, 0, TopicWrite::kWrite, ""},
      {"empty uuid, not asked", &emptyUuid, &same, {}, false, 17, TopicWrite::kWrite, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    TopicEditRequest request = Request(1);
    request.upstream = c.upstream;
    request.columnFamilies = c.families;
    request.useExistingTopic = c.useExisting;
    fs::TolvanTopicMetaEntry next;
    TopicWrite write;
    ASSERT_EQ(PlanTopicWrite(request, 0, *c.old, &next, &write), c.err);
    if (c.err != 0) continue;
    EXPECT_EQ(write, c.write);
    // When the old entry is kept there is no new one to compare.
    if (write == TopicWrite::kKeep) continue;
    EXPECT_EQ(next.topicuniq(), c.old->topicuniq());
    // Reuse raises only the sequence, here from 6 to 7. The uniquifier stays, since this is still
    // the same incarnation.
    EXPECT_EQ(next.updateseq(), c.old->updateseq() + 1);
    // In the cases without a stored uuid this value can only have come from the request.
    EXPECT_EQ(next.tag().upstreamdesc().uuid(), "uuid-1");
    EXPECT_EQ(Names(next.tag()), c.names);
  }
  // The existing change-capture description stays unless a new one is given.
  TopicEditRequest request = Request(1);
  request.upstream = &same;
  // Family 2 is new to the stored entry and forces a write; with nothing changed the plan would be
  // to keep the old entry.
  request.columnFamilies = {Family(2, "b")};
  fs::TolvanTopicMetaEntry next;
  TopicWrite write;
  ASSERT_EQ(PlanTopicWrite(request, 0, fed, &next, &write), 0);
  EXPECT_EQ(next.tag().cdcinfo().version(), 1);
  request.cdc = &cdc;
  ASSERT_EQ(PlanTopicWrite(request, 0, fed, &next, &write), 0);
  EXPECT_EQ(next.tag().cdcinfo().version(), 2);
}

TEST(TopicMetaEdit, MergeOfColumnFamilies) {
  fs::TolvanTopicMetaEntryTag existing;
  *existing.add_columnfamilies() = Family(2, "b");
  *existing.add_columnfamilies() = Family(4, "d", "p.d");
  struct Case {
    std::vector<fs::ColumnFamily> requested;
    bool changed;
    std::string names;
  };
  // The result is ordered by id, with a requested family taking the place of a stored one that has
  // the same id. The return value says whether the outcome differs from what was stored, so asking
  // again for "b" under id 2 is no change.
  const Case cases[] = {
      {{}, false, "2:b 4:d "},
      {{Family(2, "b")}, false, "2:b 4:d "},
      {{Family(1, "a"), Family(5, "e")}, true, "1:a 2:b 4:d 5:e "},
      {{Family(4, "D")}, true, "2:b 4:D "},
      {{Family(3, "c")}, true, "2:b 3:c 4:d "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.names);
    fs::TolvanTopicMetaEntryTag out;
    EXPECT_EQ(MergeColumnFamilies(c.requested, existing, &out), c.changed);
    EXPECT_EQ(Names(out), c.names);
  }
  // A requested family replaces the existing one with its own path.
  fs::TolvanTopicMetaEntryTag out;
  MergeColumnFamilies({Family(4, "d")}, existing, &out);
  // Index 1 is family 4, which follows family 2. Its stored path "p.d" is gone because the
  // replacement is taken whole and not merged field by field.
  EXPECT_FALSE(out.columnfamilies(1).has_jpath());
}

}  // namespace
}  // namespace tesk
