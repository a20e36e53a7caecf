/*
 * Turns topic metadata entries into JSON documents and back, and reads log-compaction statistics
 * out of a stream's row. Encoding is compared with JSON text written by hand, and decoding starts
 * from such text, so both directions are tested apart from each other as well as in a round trip.
 * Records and documents live in an arena that has to outlast their use. Decoding has two levels of
 * failure: bad basic structure rejects the document, while a bad tag is dropped and the rest is
 * kept.
 */
#include "streams/topic_meta_record.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/arena.h"
#include "rowfmt/document.h"
#include "streams/doc_json_bridge.h"
#include "table/json/json_record.h"

namespace tesk {
namespace {

using testing_streams::DocumentFromJson;
using testing_streams::DocumentToJson;
using testing_streams::JsonEqual;

// Stands in where the offsets do not matter; the decoder still asks for one per feed id.
int64_t NoOffset(int32_t) { return -1; }

// Fields that are set to 0 or false here are set on purpose: they must still appear in the encoded
// document.
fs::TolvanTopicMetaEntry FullEntry() {
  fs::TolvanTopicMetaEntry entry;
  entry.set_topicuniq(3);
  entry.set_updateseq(12);
  entry.set_isdeleted(false);
  for (int32_t id : {0, 1, 2}) entry.add_feedids(id);
  entry.set_ttype(fs::LogAppendTime);
  fs::TolvanTopicMetaEntryTag *tag = entry.mutable_tag();
  fs::ColumnFamily *cf = tag->add_columnfamilies();
  cf->set_id(1);
  cf->set_name("default");
  cf = tag->add_columnfamilies();
  cf->set_id(4);
  cf->set_name("cf4");
  cf->set_jpath("a.b");
  fs::TableUpstreamDesc *up = tag->mutable_upstreamdesc();
  up->set_clustername("c1");
  up->set_tablepath("/t/src");
  up->set_uuid("u-1");
  up->set_paused(true);
  up->set_num5(2);
  up->set_num6(0);
  up->set_flag7(false);
  fs::CDCInfo *cdc = tag->mutable_cdcinfo();
  cdc->set_version(1);
  cdc->set_prevdatatype(fs::CDT_NONE);
  cdc->set_newdatatype(fs::CDT_ROW);
  fs::Qualifier *q = cdc->add_families();
  q->set_familyid(4);
  q->add_qualifiers("x");
  // The quotation mark checks that texts survive the escaping of JSON.
  q->add_qualifiers("y\"z");
  // A family without qualifiers is written without a "qualifiers" list, not with an empty one.
  cdc->add_families()->set_familyid(1);
  return entry;
}

TEST(TopicMetaRecord, EncodedDocumentAsPythonReadsIt) {
  Arena arena(TagTolvan);
  // The hex escape ends before the "T", which is not a hex digit, so the key starts with the
  // single byte 3.
  const std::string key("\x03Torders");
  JsonRecord *record = EncodeTopicMetaEntry(&arena, key, FullEntry());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(record->key), record->keyLength), key);
  // Column families are spread over three parallel arrays, and one without a path gets "" to keep
  // the positions aligned. The upstream fields num5, num6 and flag7 appear as "idx",
  // "replicaIdxInUpstream" and "multiversion".
  const std::string wanted = R"({"topicMeta": {
      "topicUniq": 3, "updateSeq": 12, "ttype": 3, "isDeleted": false, "feedIds": [0, 1, 2],
      "tag": {
        "columnFamilyIds": [1, 4], "columnFamilyNames": ["default", "cf4"],
        "columnFamilyJsonPaths": ["", "a.b"],
        "upstreamDesc": {"clusterName": "c1", "tablePath": "/t/src", "tableUuid": "u-1",
                         "isPaused": true, "idx": 2, "replicaIdxInUpstream": 0,
                         "multiversion": false},
        "cdcInfo": {"version": 1, "prevDataType": 1, "newDataType": 4,
                    "includeFields": [{"family": 4, "qualifiers": ["x", "y\"z"]},
                                      {"family": 1}]}}}})";
  std::string diagnostic;
  EXPECT_TRUE(JsonEqual(DocumentToJson(record->document), wanted, &diagnostic)) << diagnostic;

  // And back: the decoded entry is the one encoded, offsets added.
  fs::TolvanTopicMetaEntry decoded;
  // The document holds no offsets. The decoder gets them from this function, so feeds 0, 1 and 2
  // yield 100, 101 and 102.
  ASSERT_TRUE(DecodeTopicMetaDocument(
      record->document, [](int32_t feed) { return int64_t{100} + feed; }, &decoded));
  fs::TolvanTopicMetaEntry expected = FullEntry();
  for (int64_t offset : {100, 101, 102}) expected.add_lastseqs(offset);
  // Comparing the serialized bytes also catches differences in presence: the "" written for the
  // first family's path has to decode to an unset field again.
  EXPECT_EQ(decoded.SerializeAsString(), expected.SerializeAsString());
}

TEST(TopicMetaRecord, UnsetFieldsAreWrittenWithTheirDefaults) {
  Arena arena(TagTolvan);
  // Nothing is set in this entry, so each value in the document is a default. A tag has none and
  // is left out.
  JsonRecord *record = EncodeTopicMetaEntry(&arena, "\x03Tt", fs::TolvanTopicMetaEntry());
  std::string diagnostic;
  EXPECT_TRUE(JsonEqual(DocumentToJson(record->document),
                        R"({"topicMeta": {"topicUniq": 0, "updateSeq": 0, "ttype": 2,
                            "isDeleted": false, "feedIds": []}})",
                        &diagnostic))
      << diagnostic;
  fs::TolvanTopicMetaEntry decoded;
  ASSERT_TRUE(DecodeTopicMetaDocument(record->document, NoOffset, &decoded));
  // The trip through the document makes the flag present although the encoded entry never had it.
  EXPECT_TRUE(decoded.has_isdeleted());
  EXPECT_FALSE(decoded.isdeleted());
  EXPECT_FALSE(decoded.has_tag());
}

// For a document that is refused, expected is not looked at.
struct DecodeCase {
  const char *why;
  const char *json;
  bool decodes;
  const char *expected;  // Describe() of the decoded entry
};

// Only fields that are present are named, so an expected text also states what must be missing.
// "feeds=2/2" means two feed ids and two offsets, which have to go in step.
std::string Describe(const fs::TolvanTopicMetaEntry &e) {
  std::string s;
  if (e.has_topicuniq()) s += "uniq=" + std::to_string(e.topicuniq()) + " ";
  if (e.has_updateseq()) s += "seq=" + std::to_string(e.updateseq()) + " ";
  if (e.has_isdeleted()) s += std::string("deleted=") + (e.isdeleted() ? "1" : "0") + " ";
  if (e.has_ttype()) s += "ttype=" + std::to_string(e.ttype()) + " ";
  s += "feeds=" + std::to_string(e.feedids_size()) + "/" + std::to_string(e.lastseqs_size());
  if (e.has_tag()) {
    const auto &t = e.tag();
    s += " tag:";
    if (t.has_upstreamdesc()) s += " up=" + t.upstreamdesc().tablepath();
    s += " cfs=" + std::to_string(t.columnfamilies_size());
    if (t.has_cdcinfo()) s += " cdc=" + std::to_string(t.cdcinfo().families_size());
  }
  return s;
}

TEST(TopicMetaRecord, DecodingDocumentsWrittenByPython) {
  // A feed id of the wrong type rejects the document, but a uniquifier of the wrong type or a
  // ttype out of range is merely left unset. Any fault inside the tag removes the whole tag, even
  // its valid upstream. The uniquifier 4294967298 is two to the power of 32 plus 2, hence the 2.
  // Column families are read only beside an upstream, and with an upstream but no family ids the
  // cdcInfo is passed over.
  const DecodeCase cases[] = {
      {"topicMeta is a string", R"({"topicMeta": "x"})", false, ""},
      {"no topicMeta", R"({"other": {}})", false, ""},
      // Found by the fuzzer: a feed id of another type stopped the process.
      {"feed id that is not an integer", R"({"topicMeta": {"feedIds": [0, "1"]}})", false, ""},
      {"no feedIds", R"({"topicMeta": {"topicUniq": 1, "updateSeq": 5}})", true,
       "uniq=1 seq=5 feeds=0/0"},
      {"ttype out of range, uniq of another type",
       R"({"topicMeta": {"topicUniq": "1", "ttype": 7, "isDeleted": true, "feedIds": [0, 1]}})",
       true, "deleted=1 feeds=2/2"},
      {"uniquifier keeps its low 32 bits", R"({"topicMeta": {"topicUniq": 4294967298}})", true,
       "uniq=2 feeds=0/0"},
      {"upstream without column-family ids: the cdcInfo is not read",
       R"({"topicMeta": {"tag": {"upstreamDesc": {"tablePath": "/src"},
           "cdcInfo": {"version": 1, "prevDataType": 1, "newDataType": 2}}}})",
       true, "feeds=0/0 tag: up=/src cfs=0"},
      {"column families without an upstream are not read",
       R"({"topicMeta": {"tag": {"columnFamilyIds": [1], "columnFamilyNames": ["a"]}}})", true,
       "feeds=0/0 tag: cfs=0"},
      {"empty upstream texts count as absent",
       R"({"topicMeta": {"tag": {"upstreamDesc": {"tableUuid": ""}, "columnFamilyIds": [1],
           "columnFamilyNames": ["a"]}}})",
       true, "feeds=0/0 tag: cfs=1"},
      {"two ids, one name: the tag goes",
       R"({"topicMeta": {"tag": {"upstreamDesc": {"tablePath": "/src"},
           "columnFamilyIds": [1, 2], "columnFamilyNames": ["a"]}}})",
       true, "feeds=0/0"},
      {"ids without names: the tag goes",
       R"({"topicMeta": {"tag": {"upstreamDesc": {"tablePath": "/src"},
           "columnFamilyIds": [1]}}})",
       true, "feeds=0/0"},
      {"paths of another length: the tag goes",
       R"({"topicMeta": {"tag": {"upstreamDesc": {"tablePath": "/s"}, "columnFamilyIds": [1],
           "columnFamilyNames": ["a"], "columnFamilyJsonPaths": ["p", "q"]}}})",
       true, "feeds=0/0"},
      {"prevDataType 5: the tag goes",
       R"({"topicMeta": {"tag": {"cdcInfo": {"version": 1, "prevDataType": 5,
           "newDataType": 2}}}})",
       true, "feeds=0/0"},
      {"cdcInfo without a version: the tag goes",
       R"({"topicMeta": {"tag": {"cdcInfo": {"prevDataType": 1, "newDataType": 2}}}})", true,
       "feeds=0/0"},
      {"cdcInfo that is not a document: the tag goes",
       R"({"topicMeta": {"tag": {"cdcInfo": 3}}})", true, "feeds=0/0"},
      {"includeFields element that is an integer: the tag goes",
       R"({"topicMeta": {"tag": {"cdcInfo": {"version": 1, "prevDataType": 1,
           "newDataType": 2, "includeFields": [7]}}}})",
       true, "feeds=0/0"},
      {"cdcInfo alone",
       R"({"topicMeta": {"tag": {"cdcInfo": {"version": 1, "prevDataType": 1,
           "newDataType": 2, "includeFields": [{"family": 3}]}}}})",
       true, "feeds=0/0 tag: cfs=0 cdc=1"},
      {"tag that is not a document", R"({"topicMeta": {"tag": [1]}})", true, "feeds=0/0"},
  };
  for (const DecodeCase &c : cases) {
    SCOPED_TRACE(c.why);
    Arena arena(TagTolvan);
    Document *row = DocumentFromJson(&arena, c.json);
    ASSERT_NE(row, nullptr);
    // A new entry per case keeps fields of an earlier document from showing up in the description.
    fs::TolvanTopicMetaEntry entry;
    ASSERT_EQ(DecodeTopicMetaDocument(row, NoOffset, &entry), c.decodes);
    if (c.decodes) {
      EXPECT_EQ(Describe(entry), c.expected);
    }
  }
}

TEST(TopicMetaRecord, LogCompactionStatistics) {
  Arena arena(TagTolvan);
  // Feed documents are named by the prefix byte, "p" and the feed id in hex.
  Document *row = DocumentFromJson(&arena, R"({"partitionAssigns": {"lcStats": {
      "lcNumFeeds": 3,
      "\u0003p000": {"lcFeedId": 0, "lastLcTime": 11, "lastLcCompactTime": 12,
                     "lcStatus": {"$byte": 2}},
      "\u0003p01a": {"lcFeedId": 26, "lastLcTime": 21, "lastLcCompactTime": 22,
                     "lcStatus": {"$byte": 1}}}}})");
  // A null row would mean that the JSON text itself did not parse, which has to be told apart from
  // a failed decode.
  ASSERT_NE(row, nullptr);
  fs::LogCompactionProgress progress;
  // The caller lists the feeds it wants, and the decoder fills in those elements. Feed 26 is found
  // under "p01a", since 1a in hex is 26, and feed 5 has no document in this row.
  for (int32_t id : {0, 5, 26}) progress.add_lcstats()->set_feedid(id);
  ASSERT_TRUE(DecodeLcStats(row, &progress));
  // The count comes from the row's own "lcNumFeeds", not from the number of feed documents found.
  EXPECT_EQ(progress.numfeeds(), 3);
  EXPECT_EQ(progress.lcstats(0).lastlctime(), 11);
  EXPECT_EQ(progress.lcstats(0).lcstatus(), fs::LC_DONE_SUCCESS);
  // A feed without a document is no error; its element simply keeps its fields unset.
  EXPECT_FALSE(progress.lcstats(1).has_lastlctime());  // no document for feed 5
  EXPECT_EQ(progress.lcstats(2).lastlccompacttime(), 22);
  EXPECT_EQ(progress.lcstats(2).lcstatus(), fs::LC_STARTED);

  // Only the return value is checked for these rows, so a case needs no expected fields.
  struct Bad {
    const char *why;
    const char *json;
    bool decodes;
  };
  // Missing statistics are fine, but once "lcStats" exists it must have a count. That count may be
  // below the three feeds listed by the caller, as the cases with 1 rely on, but not above it, as
  // with 4. The status has to be a byte, so a plain 2 is refused although the byte 2 is accepted
  // above.
  const Bad cases[] = {
      {"no statistics yet", R"({"partitionAssigns": {}})", true},
      {"family not a document", R"({"partitionAssigns": 1})", false},
      {"lcStats not a document", R"({"partitionAssigns": {"lcStats": 1}})", false},
      {"no feed count", R"({"partitionAssigns": {"lcStats": {}}})", false},
      {"more feeds than the topic has", R"({"partitionAssigns": {"lcStats": {"lcNumFeeds": 4}}})",
       false},
      {"status out of range",
       R"({"partitionAssigns": {"lcStats": {"lcNumFeeds": 1, "\u0003p000": {"lcFeedId": 0,
           "lastLcTime": 1, "lastLcCompactTime": 1, "lcStatus": {"$byte": 4}}}}})",
       false},
      {"status of another type",
       R"({"partitionAssigns": {"lcStats": {"lcNumFeeds": 1, "\u0003p000": {"lcFeedId": 0,
           "lastLcTime": 1, "lastLcCompactTime": 1, "lcStatus": 2}}}})",
       false},
      {"time missing",
       R"({"partitionAssigns": {"lcStats": {"lcNumFeeds": 1, "\u0003p000": {"lcFeedId": 0,
           "lastLcCompactTime": 1, "lcStatus": {"$byte": 0}}}}})",
       false},
  };
  for (const Bad &c : cases) {
    SCOPED_TRACE(c.why);
    // These documents share the test's arena and stay allocated until the test ends.
    Document *doc = DocumentFromJson(&arena, c.json);
    ASSERT_NE(doc, nullptr);
    fs::LogCompactionProgress p;
    // Three feeds are listed each time, which is the size that the count in the document is held
    // against.
    for (int32_t id : {0, 1, 2}) p.add_lcstats()->set_feedid(id);
    EXPECT_EQ(DecodeLcStats(doc, &p), c.decodes);
  }
}

}  // namespace
}  // namespace tesk
