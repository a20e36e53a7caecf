// Procedure numbers and listing vocabularies: sparse numbering, gaps, and
// the generated name functions the rest of the library prints and checks
// values with.
#include <gtest/gtest.h>

#include "clustermetrics.pb.h"
#include "grix.pb.h"
#include "grixs3server.pb.h"
#include "policyserver.pb.h"

namespace tesk {
namespace {

namespace grix = fs::grix;

// Pins the numbers and names of generated protobuf enumerations, so that a renumbered, renamed or
// filled-in value fails here. Constants are compared with literal numbers, and the generated
// IsValid, Name and Parse functions are asked about declared values and about gaps between them.
// The tests share no state and need no cluster.
TEST(Vocabulary, LocationServerProcedures) {
  EXPECT_EQ(grix::ContainerLookupProc, 4);
  EXPECT_EQ(grix::GetBucketCreateLocationProc, 313);
  EXPECT_EQ(grix::MaxProc, 443);
  // IsValid accepts declared numbers, not a range: 27 is refused although it lies below MaxProc
  // (443). The streamed gap tells which number failed, and the loop goes on to the rest.
  for (int gap : {27, 50, 60, 63, 70, 73, 75, 80, 82, 84, 330, 331}) {
    EXPECT_FALSE(grix::GrixProcedure_IsValid(gap)) << gap;
  }
  EXPECT_TRUE(grix::GrixProcedure_IsValid(442));
  EXPECT_EQ(grix::GrixProcedure_Name(grix::ResolveKeyCloakUserProc), "ResolveKeyCloakUserProc");
}

TEST(Vocabulary, GapsOfStateEnumerations) {
  // Zero is declared although 1, 2 and 3 right after it are not.
  EXPECT_TRUE(grix::ClusterActions_IsValid(0));
  for (int gap : {1, 2, 3, 16}) EXPECT_FALSE(grix::ClusterActions_IsValid(gap)) << gap;
  for (int gap : {8, 10, 12, 24}) EXPECT_FALSE(grix::NodeState_IsValid(gap)) << gap;
  EXPECT_TRUE(grix::NodeState_IsValid(25));
  EXPECT_FALSE(grix::FileServerCommand_FileServerWork_IsValid(28));
  EXPECT_FALSE(grix::FileServerCommand_FileServerWork_IsValid(20));
  for (int gap : {12, 16, 20}) EXPECT_FALSE(grix::DumpInfoRequest_DumpOp_IsValid(gap)) << gap;
  EXPECT_EQ(grix::BlacklistAddRequest::NODE, 1);
  EXPECT_EQ(grix::BlacklistListRequest::SERVICE, 2);
  // Name returns the identifier exactly as the schema spells it, so correcting the spelling there
  // would change this string too.
  EXPECT_EQ(
      grix::FileServerCommand_FileServerWork_Name(grix::FileServerCommand::VERFIY_FCR_VOL_STATUS),
      "VERFIY_FCR_VOL_STATUS");
}

TEST(Vocabulary, ListingVocabularies) {
  EXPECT_EQ(grix::Default, 0);
  EXPECT_FALSE(grix::ListSortKey_IsValid(1));
  for (int gap : {13, 50, 59, 103, 213, 700, 903, 955, 977}) {
    EXPECT_FALSE(grix::ListSortKey_IsValid(gap)) << gap;
  }
  EXPECT_EQ(grix::DBVolumeId, 811);
  EXPECT_FALSE(grix::MinMaxAttributes_IsValid(17));
  EXPECT_FALSE(grix::MinMaxAttributes_IsValid(30));
  EXPECT_EQ(grix::VolumeGuranteedNumContainers, 9);
  EXPECT_FALSE(grix::ShareField_IsValid(500));
  EXPECT_EQ(grix::shareId, 501);
  EXPECT_EQ(grix::isFips, 160);
  EXPECT_EQ(grix::ShareNsLAbel, 970);
  grix::VolumeField field;
  // Parse matches the whole name, case included, and fills field on success, which the next check
  // reads as 44.
  EXPECT_TRUE(grix::VolumeField_Parse("QuotaExceededAlarm", &field));
  EXPECT_EQ(field, 44);
  EXPECT_FALSE(grix::VolumeField_IsValid(35));
  EXPECT_EQ(grix::PolicyFrequencyEnum_Name(grix::fortyfiveminutes), "fortyfiveminutes");
}

TEST(Vocabulary, OtherServices) {
  EXPECT_EQ(fs::GetCompositePolicyIdListProc, 7);
  EXPECT_EQ(fs::PutBucketCors, 53);
  EXPECT_EQ(fs::AbortMultipartUpload, 1);
  EXPECT_EQ(fs::clustermetrics::ExecuteCommandProc, 3);
  // The valid numbers are not contiguous: 50 and 141 are declared, 51 and 140 are not, so a plain
  // upper-bound test would wrongly accept both gaps.
  EXPECT_TRUE(fs::S3ServerProc_IsValid(50));
  EXPECT_FALSE(fs::S3ServerProc_IsValid(51));
  EXPECT_TRUE(fs::S3ServerProc_IsValid(141));
  EXPECT_FALSE(fs::S3ServerProc_IsValid(140));
  EXPECT_EQ(fs::AccountRemoveTxnInProgress::ACCOUNT_REMOVE_VOL_REMOVED, 2);
}

}  // namespace
}  // namespace tesk
