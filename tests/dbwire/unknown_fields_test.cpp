// Every message of the table, filter, secondary-index and stream schemas
// keeps a field it does not define and writes it back after its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dbfilters.pb.h"
#include "dbserver.pb.h"
#include "ostracommon.pb.h"
#include "support/protoc_tool.h"
#include "tolvancommon.pb.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace {

using testing::BytesToHex;
using testing::HexToBytes;

// One row of the table in AllTypes: a label and a function that parses bytes into one message type
// and serializes the result again. The type itself does not appear in the struct; std::function
// hides it, so rows for different message classes fit in one vector and one loop can drive them.
struct TypeCase {
  // Label for failure output; it takes no part in the check. The pointer is neither copied nor
  // freed, so the text must outlive the table, as the string literals passed to Case do. Nothing
  // ties the text to the type, so keep the two the same when you add or rename a row, or a failure
  // will point at the wrong message.
  const char *name;
  // Takes wire bytes and returns what the message writes after reading them. Equal input and
  // output mean that nothing was lost, reordered or re-encoded. Each call works on a new message,
  // so calls do not affect one another.
  std::function<std::string(const std::string &)> round_trip;
};

// Builds the row for message type M. M appears in no parameter, so the compiler cannot deduce it
// and each call has to name it. M must be default constructible and offer the partial parse and
// serialize calls, as classes generated by protoc do. A message removed from a schema therefore
// shows as a compile error in AllTypes, not as a skipped test.
template <typename M>
TypeCase Case(const char *name) {
  // The values go to name and round_trip in the order TypeCase declares them, so a change of order
  // there needs the same change here. The lambda captures nothing: M is fixed at compile time, and
  // the label is not available inside, which is why the test adds it to the output of its
  // comparison.
  return {name, [](const std::string &bytes) {
            // The parse check is an EXPECT because the ASSERT macros of gtest contain a bare
            // return and compile only in functions returning void, while this lambda returns a
            // string. After a failed parse it therefore goes on and serializes whatever was read
            // up to that point.
            M msg;
            // Partial: messages with a required status are not initialized
            // without it, which is not what this test is about.
            EXPECT_TRUE(msg.ParsePartialFromString(bytes));
            // Writing needs the partial form too. GetResponse, for one, has a required status, yet
            // here it holds just the three unknown fields, and SerializeAsString expects an
            // initialized message. The partial call writes what is present: known fields that are
            // set, none in this test, then the unknown ones.
            return msg.SerializePartialAsString();
          }};
}

// The list is kept by hand and not derived from the schemas, so a new message is covered only once
// it has a row here. Nested messages need rows of their own: protoc generates them as classes
// named Outer_Inner, such as GetRequest_Row, and the round trip of the outer type never parses
// one, since the input has no field that would hold it.
const std::vector<TypeCase> &AllTypes() {
  // Built on the first call and kept until the program ends. C++ runs this initialization once
  // even with concurrent callers, and inside a function it does not depend on the order in which
  // globals of different files are set up. The order of rows affects just the order of failure
  // messages.
  static const std::vector<TypeCase> types = {
      Case<fs::DBRolesCacheRequest>("DBRolesCacheRequest"),
      Case<fs::GatewayCacheRequest>("GatewayCacheRequest"),
      Case<fs::InfoRequest>("InfoRequest"),
      Case<fs::TedRequest>("TedRequest"),
      Case<fs::TestScanRequest>("TestScanRequest"),
      Case<fs::InfoAutoSetup>("InfoAutoSetup"),
      Case<fs::CopyRegionRequest>("CopyRegionRequest"),
      Case<fs::ReplBucketDesc>("ReplBucketDesc"),
      Case<fs::ReplBucketDesc_ReplicaInfo>("ReplBucketDesc_ReplicaInfo"),
      Case<fs::FamilyValueIndex>("FamilyValueIndex"),
      Case<fs::InternalFamilyInfo>("InternalFamilyInfo"),
      Case<fs::InternalFamilyValueIndex>("InternalFamilyValueIndex"),
      Case<fs::AccessResponse>("AccessResponse"),
      Case<fs::CompressedRow>("CompressedRow"),
      Case<fs::PutRequest>("PutRequest"),
      Case<fs::PutResponse>("PutResponse"),
      Case<fs::Qualifier>("Qualifier"),
      Case<fs::RowConstraint>("RowConstraint"),
      Case<fs::TimeRange>("TimeRange"),
      Case<fs::RowTime>("RowTime"),
      Case<fs::GetRequest>("GetRequest"),
      Case<fs::GetRequest_Row>("GetRequest_Row"),
      Case<fs::GetResponse>("GetResponse"),
      Case<fs::GetResponse_Row>("GetResponse_Row"),
      Case<fs::MultiTabletGetRequest>("MultiTabletGetRequest"),
      Case<fs::MultiTabletGetResponse>("MultiTabletGetResponse"),
      Case<fs::ScanRequest>("ScanRequest"),
      Case<fs::ScanRow>("ScanRow"),
      Case<fs::ScanResponse>("ScanResponse"),
      Case<fs::IncrementRequest>("IncrementRequest"),
      Case<fs::IncrementResponse>("IncrementResponse"),
      Case<fs::IncrementResponse_Cell>("IncrementResponse_Cell"),
      Case<fs::AppendRequest>("AppendRequest"),
      Case<fs::AppendResponse>("AppendResponse"),
      Case<fs::CheckAndPutRequest>("CheckAndPutRequest"),
      Case<fs::CheckAndPutResponse>("CheckAndPutResponse"),
      Case<fs::UpdateAndGetRequest>("UpdateAndGetRequest"),
      Case<fs::UpdateAndGetRequest_RowWithCondition>("UpdateAndGetRequest_RowWithCondition"),
      Case<fs::UpdateAndGetResponse>("UpdateAndGetResponse"),
      Case<fs::UpdateAndGetResponse_Row>("UpdateAndGetResponse_Row"),
      Case<fs::RawChangeData>("RawChangeData"),
      Case<fs::CDCInfo>("CDCInfo"),
      Case<fs::AccessControlExpression>("AccessControlExpression"),
      Case<fs::SecurityPolicyIds>("SecurityPolicyIds"),
      Case<fs::TableAttr>("TableAttr"),
      Case<fs::SchemaFamily>("SchemaFamily"),
      Case<fs::ColumnAttr>("ColumnAttr"),
      Case<fs::ColumnFamilyAttr>("ColumnFamilyAttr"),
      Case<fs::TableAces>("TableAces"),
      Case<fs::TableBasicStats>("TableBasicStats"),
      Case<fs::OpenBasicAttrs>("OpenBasicAttrs"),
      Case<fs::SpaceUsage>("SpaceUsage"),
      Case<fs::ColumnFamilyCreateRequest>("ColumnFamilyCreateRequest"),
      Case<fs::ColumnFamilyCreateResponse>("ColumnFamilyCreateResponse"),
      Case<fs::ColumnFamilyModifyRequest>("ColumnFamilyModifyRequest"),
      Case<fs::ColumnFamilyModifyResponse>("ColumnFamilyModifyResponse"),
      Case<fs::ColumnFamilyDeleteRequest>("ColumnFamilyDeleteRequest"),
      Case<fs::ColumnFamilyDeleteResponse>("ColumnFamilyDeleteResponse"),
      Case<fs::ColumnFamilyScanRequest>("ColumnFamilyScanRequest"),
      Case<fs::ColumnFamilyScanResponse>("ColumnFamilyScanResponse"),
      Case<fs::ColumnFamily>("ColumnFamily"),
      Case<fs::SIndexInfo>("SIndexInfo"),
      Case<fs::SIndexInfo_MappingInfo>("SIndexInfo_MappingInfo"),
      Case<fs::SIndexInfo_FieldInfo>("SIndexInfo_FieldInfo"),
      Case<fs::DBInternalDefaults>("DBInternalDefaults"),
      Case<fs::TableReplicaDesc>("TableReplicaDesc"),
      Case<fs::TableUpstreamDesc>("TableUpstreamDesc"),
      Case<fs::TableReplAutoSetupInfo>("TableReplAutoSetupInfo"),
      Case<fs::TableReplicaStatus>("TableReplicaStatus"),
      Case<fs::TableActivity>("TableActivity"),
      Case<fs::TableReplicaAddRequest>("TableReplicaAddRequest"),
      Case<fs::TableReplicaAddResponse>("TableReplicaAddResponse"),
      Case<fs::TableReplicaEditRequest>("TableReplicaEditRequest"),
      Case<fs::TableReplicaEditResponse>("TableReplicaEditResponse"),
      Case<fs::TableReplicaRemoveRequest>("TableReplicaRemoveRequest"),
      Case<fs::TableReplicaRemoveResponse>("TableReplicaRemoveResponse"),
      Case<fs::TableReplicaListRequest>("TableReplicaListRequest"),
      Case<fs::TableReplicaListResponse>("TableReplicaListResponse"),
      Case<fs::TableReplicaStatsRequest>("TableReplicaStatsRequest"),
      Case<fs::TableReplicaStatsResponse>("TableReplicaStatsResponse"),
      Case<fs::TableUpstreamAddRequest>("TableUpstreamAddRequest"),
      Case<fs::TableUpstreamAddResponse>("TableUpstreamAddResponse"),
      Case<fs::TableUpstreamRemoveRequest>("TableUpstreamRemoveRequest"),
      Case<fs::TableUpstreamRemoveResponse>("TableUpstreamRemoveResponse"),
      Case<fs::TableUpstreamListRequest>("TableUpstreamListRequest"),
      Case<fs::TableUpstreamListResponse>("TableUpstreamListResponse"),
      Case<fs::TabletDesc>("TabletDesc"),
      Case<fs::TabletLookupRequest>("TabletLookupRequest"),
      Case<fs::TabletLookupResponse>("TabletLookupResponse"),
      Case<fs::TabletStatRequest>("TabletStatRequest"),
      Case<fs::TabletStatResponse>("TabletStatResponse"),
      Case<fs::TabletSplitRequest>("TabletSplitRequest"),
      Case<fs::TabletSplitResponse>("TabletSplitResponse"),
      Case<fs::TabletMergeRequest>("TabletMergeRequest"),
      Case<fs::TabletMergeResponse>("TabletMergeResponse"),
      Case<fs::TabletCompactRequest>("TabletCompactRequest"),
      Case<fs::TabletCompactResponse>("TabletCompactResponse"),
      Case<fs::TabletCraftRequest>("TabletCraftRequest"),
      Case<fs::TabletCraftResponse>("TabletCraftResponse"),
      Case<fs::TabletBucketReplTimeRequest>("TabletBucketReplTimeRequest"),
      Case<fs::TabletBucketReplTimeResponse>("TabletBucketReplTimeResponse"),
      Case<fs::GetPartitionSplitsRequest>("GetPartitionSplitsRequest"),
      Case<fs::GetPartitionSplitsResponse>("GetPartitionSplitsResponse"),
      Case<fs::GatewayLookupRequest>("GatewayLookupRequest"),
      Case<fs::GatewayLookupResponse>("GatewayLookupResponse"),
      Case<fs::SpillMapEntry>("SpillMapEntry"),
      Case<fs::SpillMapEntry_FamilyEntry>("SpillMapEntry_FamilyEntry"),
      Case<fs::ImportSegment>("ImportSegment"),
      Case<fs::ImportSegmentRequest>("ImportSegmentRequest"),
      Case<fs::ImportSegmentStatus>("ImportSegmentStatus"),
      Case<fs::ImportSegmentResponse>("ImportSegmentResponse"),
      Case<fs::ImportBucketRequest>("ImportBucketRequest"),
      Case<fs::ImportBucketResponse>("ImportBucketResponse"),
      Case<fs::RowIndexNodeInfo>("RowIndexNodeInfo"),
      Case<fs::RowIndexHeader>("RowIndexHeader"),
      Case<fs::RowMetaInfo>("RowMetaInfo"),
      Case<fs::RowIndexEntry>("RowIndexEntry"),
      Case<fs::RowIndexKey>("RowIndexKey"),
      Case<fs::SpillKeyEntry>("SpillKeyEntry"),
      Case<fs::SpillKeyEntry_FamilyValue>("SpillKeyEntry_FamilyValue"),
      Case<fs::TableCreateRequest>("TableCreateRequest"),
      Case<fs::TableCreateResponse>("TableCreateResponse"),
      Case<fs::GetTableSchemaRequest>("GetTableSchemaRequest"),
      Case<fs::GetTableSchemaResponse>("GetTableSchemaResponse"),
      Case<fs::AttrModifyRequest>("AttrModifyRequest"),
      Case<fs::AttrModifyResponse>("AttrModifyResponse"),
      Case<fs::SchemaRefreshRequest>("SchemaRefreshRequest"),
      Case<fs::SchemaRefreshResponse>("SchemaRefreshResponse"),
      Case<fs::GetTableOpenAttrsRequest>("GetTableOpenAttrsRequest"),
      Case<fs::GetTableOpenAttrsResponse>("GetTableOpenAttrsResponse"),
      Case<fs::FilterMsg>("FilterMsg"),
      Case<fs::ComparatorProto>("ComparatorProto"),
      Case<fs::FilterComparatorProto>("FilterComparatorProto"),
      Case<fs::BinaryComparatorProto>("BinaryComparatorProto"),
      Case<fs::BinaryPrefixComparatorProto>("BinaryPrefixComparatorProto"),
      Case<fs::NullComparatorProto>("NullComparatorProto"),
      Case<fs::RegexStringComparatorProto>("RegexStringComparatorProto"),
      Case<fs::SubstringComparatorProto>("SubstringComparatorProto"),
      Case<fs::BitComparatorProto>("BitComparatorProto"),
      Case<fs::SizeComparatorProto>("SizeComparatorProto"),
      Case<fs::TypeComparatorProto>("TypeComparatorProto"),
      Case<fs::AlwaysFalseFilterProto>("AlwaysFalseFilterProto"),
      Case<fs::AlwaysTrueFilterProto>("AlwaysTrueFilterProto"),
      Case<fs::FirstKeyOnlyFilterProto>("FirstKeyOnlyFilterProto"),
      Case<fs::FamilyFilterProto>("FamilyFilterProto"),
      Case<fs::QualifierFilterProto>("QualifierFilterProto"),
      Case<fs::RowFilterProto>("RowFilterProto"),
      Case<fs::ValueFilterProto>("ValueFilterProto"),
      Case<fs::SkipFilterProto>("SkipFilterProto"),
      Case<fs::WhileMatchFilterProto>("WhileMatchFilterProto"),
      Case<fs::ColumnCountGetFilterProto>("ColumnCountGetFilterProto"),
      Case<fs::ColumnPrefixFilterProto>("ColumnPrefixFilterProto"),
      Case<fs::PrefixFilterProto>("PrefixFilterProto"),
      Case<fs::KeyOnlyFilterProto>("KeyOnlyFilterProto"),
      Case<fs::KeySamplingFilterProto>("KeySamplingFilterProto"),
      Case<fs::UniquePrefixLenFilterProto>("UniquePrefixLenFilterProto"),
      Case<fs::RandomRowFilterProto>("RandomRowFilterProto"),
      Case<fs::FirstKeyValueMatchingQualifiersFilterProto>(
          "FirstKeyValueMatchingQualifiersFilterProto"),
      Case<fs::MultipleColumnPrefixFilterProto>("MultipleColumnPrefixFilterProto"),
      Case<fs::TimestampsFilterProto>("TimestampsFilterProto"),
      Case<fs::BytesBytesPairProto>("BytesBytesPairProto"),
      Case<fs::FuzzyRowFilterProto>("FuzzyRowFilterProto"),
      Case<fs::ColumnPaginationFilterProto>("ColumnPaginationFilterProto"),
      Case<fs::PageFilterProto>("PageFilterProto"),
      Case<fs::ColumnRangeFilterProto>("ColumnRangeFilterProto"),
      Case<fs::InclusiveStopFilterProto>("InclusiveStopFilterProto"),
      Case<fs::DependentColumnFilterProto>("DependentColumnFilterProto"),
      Case<fs::SingleColumnValueFilterProto>("SingleColumnValueFilterProto"),
      Case<fs::SingleColumnValueExcludeFilterProto>("SingleColumnValueExcludeFilterProto"),
      Case<fs::ConditionFilterProto>("ConditionFilterProto"),
      Case<fs::FilterListProto>("FilterListProto"),
      Case<fs::ArrayElementFilterProto>("ArrayElementFilterProto"),
      Case<fs::IndexRowKeyFilterProto>("IndexRowKeyFilterProto"),
      Case<fs::FilterWrapperProto>("FilterWrapperProto"),
      Case<fs::ConditionLeafFieldsProto>("ConditionLeafFieldsProto"),
      Case<fs::BucketProps>("BucketProps"),
      Case<fs::OSTRADefaults>("OSTRADefaults"),
      Case<fs::OSTRARowInfo>("OSTRARowInfo"),
      Case<fs::OSTRAPutResponse>("OSTRAPutResponse"),
      Case<fs::OSTRAStatsRec>("OSTRAStatsRec"),
      Case<fs::OSTRAStats>("OSTRAStats"),
      Case<fs::OSTRATabletStatsEntry>("OSTRATabletStatsEntry"),
      Case<fs::OSTRATabletStats>("OSTRATabletStats"),
      Case<fs::S3BucketStats>("S3BucketStats"),
      Case<fs::OLTRefreshStatsResponse>("OLTRefreshStatsResponse"),
      Case<fs::S3BucketVnInfo>("S3BucketVnInfo"),
      Case<fs::ObjectStoreTableAttrs>("ObjectStoreTableAttrs"),
      Case<fs::TolvanTableAttr>("TolvanTableAttr"),
      Case<fs::TolvanStreamDescriptor>("TolvanStreamDescriptor"),
      Case<fs::TolvanInfoRequest>("TolvanInfoRequest"),
      Case<fs::MessageFetchRequest>("MessageFetchRequest"),
      Case<fs::MessageFetchResponse>("MessageFetchResponse"),
      Case<fs::MessageFetchResponse_FeedInfo>("MessageFetchResponse_FeedInfo"),
      Case<fs::TopicFeedStatRequest>("TopicFeedStatRequest"),
      Case<fs::TopicFeedStatInfo>("TopicFeedStatInfo"),
      Case<fs::TopicFeedStatResponse>("TopicFeedStatResponse"),
      Case<fs::TolvanTopicMetaEntryTag>("TolvanTopicMetaEntryTag"),
      Case<fs::TopicSubscription>("TopicSubscription"),
      Case<fs::SubscriptionRequest>("SubscriptionRequest"),
      Case<fs::SubscriptionResponse>("SubscriptionResponse"),
      Case<fs::SubscriptionUpdateAck>("SubscriptionUpdateAck"),
      Case<fs::SubscriptionUpdateAckResponse>("SubscriptionUpdateAckResponse"),
      Case<fs::Member>("Member"),
      Case<fs::JoinGroupInfo>("JoinGroupInfo"),
      Case<fs::HeartbeatRequest>("HeartbeatRequest"),
      Case<fs::HeartbeatResponse>("HeartbeatResponse"),
      Case<fs::MemberProtocol>("MemberProtocol"),
      Case<fs::JoinGroupDesc>("JoinGroupDesc"),
      Case<fs::JoinGroupRequest>("JoinGroupRequest"),
      Case<fs::JoinGroupResponse>("JoinGroupResponse"),
      Case<fs::LogCompactionEventMsgVal>("LogCompactionEventMsgVal"),
      Case<fs::LogCompactionEventRequest>("LogCompactionEventRequest"),
      Case<fs::LogCompactionEventResponse>("LogCompactionEventResponse"),
      Case<fs::LcPartitionStatus>("LcPartitionStatus"),
      Case<fs::LogCompactionProgress>("LogCompactionProgress"),
      Case<fs::InitPIDRequest>("InitPIDRequest"),
      Case<fs::InitPIDResponse>("InitPIDResponse"),
      Case<fs::TolvanTopicMetaEntry>("TolvanTopicMetaEntry"),
      Case<fs::TolvanConfigDefaults>("TolvanConfigDefaults"),
      Case<fs::TolvanInternalDefaults>("TolvanInternalDefaults")};
  // The reference stays valid because the vector is static; with an ordinary local it would
  // dangle.
  return types;
}

// A tag is the field number times eight plus the wire type, written as a varint. 9999 * 8 + 0 =
// 79992 gives f8 f0 04, followed by 2a, the value 42. 8888 * 8 + 2 = 71106 gives c2 ab 04, then
// length 03 and the bytes of "abc". 7777 * 8 + 1 = 62217 gives 89 e6 03 and eight raw bytes. That
// makes 4 + 7 + 11 = 22 bytes.
TEST(UnknownFields, EveryMessageWritesThemBackUnchanged) {
  // Field 9999 as a varint, field 8888 as a length-delimited record and
  // field 7777 as a fixed64: numbers no message of these schemas defines.
  const std::string unknown =
      HexToBytes("f8 f0 04 2a c2 ab 04 03 61 62 63 89 e6 03 01 02 03 04 05 06 07 08");
  // The numbers arrive in falling order and must leave that way, so unknown fields keep their
  // order of arrival and are not sorted. The numbers must also stay undefined in the schemas: if a
  // message defined 7777 as a fixed64, that field would be known there and written ahead of the
  // other two, and the comparison for that type would fail.
  for (const auto &type : AllTypes()) {
    // Both sides go through BytesToHex so that a mismatch prints as readable hex; a message that
    // dropped its unknown fields would show an empty left side. EXPECT lets the loop continue, so
    // a single run names all failing types. The input has no known field; the order between known
    // and unknown ones is covered by UndefinedFieldNumbersSurviveARoundTrip.
    EXPECT_EQ(BytesToHex(type.round_trip(unknown)), BytesToHex(unknown)) << type.name;
  }
}

}  // namespace
}  // namespace tesk
