// Reading rules around the volume properties, the host-statistics command
// channel, the security-policy service and the object-store service.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/protoc_tool.h"
#include "wire/account_volume_options.h"
#include "wire/object_store_replies.h"
#include "wire/policy_replies.h"
#include "wire/volume_ec_layout.h"

namespace tesk {
namespace {

using testing::BytesToHex;
namespace grix = fs::grix;

TEST(VolumeEcLayout, AbsentAndPresentFields) {
  grix::VolumeProperties props;
  // An empty message yields the reader's own defaults: four data and two parity columns, no local
  // parity, a depth of 4 MiB and wire security switched on.
  VolumeEcLayout layout = ReadVolumeEcLayout(props);
  EXPECT_EQ(layout.dataColumns, 4);
  EXPECT_EQ(layout.parityColumns, 2);
  EXPECT_EQ(layout.localParityColumns, 0);
  EXPECT_EQ(layout.stripeDepthBytes, 4 << 20);
  EXPECT_TRUE(layout.wireSecurity);

  // An explicit 0 must be kept and not replaced by the default of 4, so the reader has to go by
  // presence and not by value. The same holds for wire security set to false.
  props.set_numdatacolumns(0);
  props.set_numparitycolumns(3);
  props.set_numlocalparitycolumns(1);
  props.set_ecstripedepth(8);
  props.set_wiresecurity(false);
  props.mutable_tierprops()->set_tierid(12);
  layout = ReadVolumeEcLayout(props);
  EXPECT_EQ(layout.dataColumns, 0);
  EXPECT_EQ(layout.parityColumns, 3);
  EXPECT_EQ(layout.localParityColumns, 1);
  EXPECT_EQ(layout.stripeDepthBytes, 8 << 20);
  EXPECT_FALSE(layout.wireSecurity);
  EXPECT_EQ(layout.tierId, 12u);
  // The sum is 2147483647, the largest signed 32-bit number. Shifting it left by 20 needs more
  // than 32 bits, so the depth has to be widened before the shift, as the expected value does.
  props.set_ecstripedepth(2047 * 1024 * 1024 + (1024 * 1024 - 1));
  EXPECT_EQ(ReadVolumeEcLayout(props).stripeDepthBytes,
            static_cast<int64_t>(props.ecstripedepth()) << 20);
}

// Each row gives the settings as text and the exact options that must follow the command. The
// order of the options is fixed by the code under test and not by the order in the text: the
// second row names the label first, yet -minreplication leads.
TEST(AccountVolumeOptions, OrderAndErasureCoding) {
  struct Case {
    const char *what;
    const char *text;  // protoc text of the settings
    const char *options;
  };
  // One scheme number alone suppresses the topology and label options of erasure coding as well.
  // With two or three numbers they are joined by plus signs, as in 4+2+1, and -ecenable true
  // closes the list.
  const Case cases[] = {
      {"nothing present", "", ""},
      {"replication, labels, topology and encryption in order",
       "label: \"d\" nslabel: \"n\" minreplication: 2 replication: 3 dare: false "
       "topology: \"/r\"",
       " -minreplication 2 -replication 3 -label d -nslabel n -topology /r -dare false"},
      {"erasure coding needs both scheme numbers",
       "ecscheme1: 4 ectopology: \"/e\" eclabel: \"x\"", ""},
      {"erasure coding with three numbers",
       "eclabel: \"x\" ecscheme1: 4 ecscheme2: 2 ecscheme3: 1 dare: true ectopology: \"/e\"",
       " -dare true -ecscheme 4+2+1 -ectopology /e -eclabel x -ecenable true"},
      {"erasure coding with two numbers", "ecscheme1: 6 ecscheme2: 3",
       " -ecscheme 6+3 -ecenable true"},
  };
  for (const Case &c : cases) {
    grix::AeObjectStoreProperties props;
    ASSERT_TRUE(props.ParseFromString(
        testing::ProtocEncode("tesk.fs.grix.AeObjectStoreProperties", c.text)))
        << c.what;
    // The command starts with text of its own, so the comparison also shows that options are
    // appended and the beginning is kept.
    std::string command = "volume create";
    EXPECT_EQ(AppendAccountVolumeOptions(props, 1024, &command), 0) << c.what;
    EXPECT_EQ(command, std::string("volume create") + c.options) << c.what;
  }
}

TEST(AccountVolumeOptions, CommandThatDoesNotFitIsRefused) {
  grix::AeObjectStoreProperties props;
  props.set_replication(3);  // " -replication 3": 15 characters
  std::string command = "cmd";
  // "cmd" and the option make 3 + 15 = 18 characters. A limit of 18 is refused and 19 is accepted,
  // so the limit must be at least one more than the length of the text. On refusal the command is
  // left as it was, without a partly added option.
  EXPECT_EQ(AppendAccountVolumeOptions(props, 18, &command), 22);
  EXPECT_EQ(command, "cmd");
  EXPECT_EQ(AppendAccountVolumeOptions(props, 19, &command), 0);
  EXPECT_EQ(command, "cmd -replication 3");
}

TEST(PolicyReplies, Lookup) {
  fs::LookupSecurityPolicyResponse reply;
  uint32_t id = 0;
  std::string name;
  // A reply with neither status nor policy gives 22, the same result as a status of 0 without a
  // policy.
  EXPECT_EQ(ReadPolicyLookup(reply, &id, &name), 22);
  reply.set_status(0);  // success without a policy is no success
  EXPECT_EQ(ReadPolicyLookup(reply, &id, &name), 22);
  reply.set_status(2);
  // A status other than 0 is handed on unchanged.
  EXPECT_EQ(ReadPolicyLookup(reply, &id, &name), 2);
  fs::SecurityPolicyProperties *found = reply.add_policyprops();
  found->set_num1(300);
  found->set_text2("pci");
  // The second policy is there to show that the first one is taken: the id must be 300 and not
  // 301.
  reply.add_policyprops()->set_num1(301);
  EXPECT_EQ(ReadPolicyLookup(reply, &id, &name), 0);
  EXPECT_EQ(id, 300u);
  EXPECT_EQ(name, "pci");
}

TEST(PolicyReplies, CompositeIdAndExpansion) {
  fs::GetCompositePolicyIdResponse composite;
  uint32_t compositeId = 0;
  // Here the code for an unusable reply is 13, where the policy lookup uses 22. A status of 0
  // without an entry gives the same 13, while a status of 1 is passed through.
  EXPECT_EQ(ReadCompositePolicyId(composite, &compositeId), 13);
  composite.set_status(0);
  EXPECT_EQ(ReadCompositePolicyId(composite, &compositeId), 13);
  composite.set_status(1);
  EXPECT_EQ(ReadCompositePolicyId(composite, &compositeId), 1);
  composite.set_status(0);
  composite.add_compositepolicyinfos()->set_compositeid(44);
  EXPECT_EQ(ReadCompositePolicyId(composite, &compositeId), 0);
  EXPECT_EQ(compositeId, 44u);

  fs::GetCompositePolicyIdListResponse list;
  std::vector<uint32_t> ids;
  EXPECT_EQ(ReadCompositePolicyList(list, &ids), 13);
  fs::CompositePolicyInfo *info = list.add_compositepolicyinfos();
  // The old content must be gone after the call, so the list is replaced and not extended.
  ids = {9};
  EXPECT_EQ(ReadCompositePolicyList(list, &ids), 0) << "an entry without ids lists none";
  EXPECT_TRUE(ids.empty());
  info->add_policyids(5);
  info->add_policyids(3);
  // Unlike the single id, a failure status is not handed on: 2 comes back as 13, even though an
  // entry with ids is present.
  list.set_status(2);
  EXPECT_EQ(ReadCompositePolicyList(list, &ids), 13);
  // A missing status does not count as a failure in this reply, provided that there is an entry.
  list.clear_status();
  EXPECT_EQ(ReadCompositePolicyList(list, &ids), 0);
  // The ids keep the order of the reply, with 5 before 3, and are not sorted.
  EXPECT_EQ(ids, (std::vector<uint32_t>{5, 3}));
}

TEST(ObjectStoreReplies, RetryStatusAndAccountCreation) {
  // Only 2 is turned into 0; the other values tried pass through unchanged.
  EXPECT_EQ(LookupStatusForRetry(2), 0);
  EXPECT_EQ(LookupStatusForRetry(3), 3);
  EXPECT_EQ(LookupStatusForRetry(0), 0);

  fs::S3AccountCreateInitResponse init;
  init.set_status(0);
  EXPECT_EQ(ReadAccountCreateInit(init), 22);
  // The properties need only be present, even if empty. They do not hide a later status of 17,
  // which is returned as it is.
  init.mutable_aeprops();
  EXPECT_EQ(ReadAccountCreateInit(init), 0);
  init.set_status(17);
  EXPECT_EQ(ReadAccountCreateInit(init), 17);
}

TEST(ObjectStoreReplies, BucketRemovalFromLookup) {
  fs::S3LookupBucketResponse lookup;
  lookup.set_status(0);
  fs::S3RemoveBucketRequest request;
  BuildBucketRemoval("dom", "bkt", lookup, &request);
  // Without bucket properties in the lookup, text2 is still written as an empty text, so the field
  // is present in the request in both cases.
  EXPECT_TRUE(request.has_text2());
  EXPECT_EQ(request.text2(), "");
  // The value of text7 in the lookup becomes text2 of the request. Building into the same request
  // again must replace the earlier empty text.
  lookup.mutable_bucketprops()->set_text7("owner-key");
  BuildBucketRemoval("dom", "bkt", lookup, &request);
  EXPECT_EQ(BytesToHex(request.SerializeAsString()),
            BytesToHex(testing::ProtocEncode(request.GetTypeName(),
                                             "domainname: \"dom\" text2: \"owner-key\" "
                                             "bucketname: \"bkt\"")));
}

TEST(ObjectStoreReplies, JavaResultEnvelopes) {
  // Byte 08 is the status and 12 the message with its length. A status of 0 drops the message, and
  // an empty message adds no second field.
  EXPECT_EQ(BytesToHex(BucketRemoveEnvelope(0, "ignored")), "08 00");
  EXPECT_EQ(BytesToHex(BucketRemoveEnvelope(5, "")), "08 05");
  // The message "no" has two bytes, so 12 02 is followed by 6e 6f.
  EXPECT_EQ(BytesToHex(BucketRemoveEnvelope(5, "no")), "08 05 12 02 6e 6f");
  // A negative status is extended to 64 bits before it is written as a varint, so -1 takes ten
  // bytes.
  EXPECT_EQ(BytesToHex(BucketCreateEnvelope(-1, "x")),
            "08 ff ff ff ff ff ff ff ff ff 01 12 01 78");
}

}  // namespace
}  // namespace tesk
