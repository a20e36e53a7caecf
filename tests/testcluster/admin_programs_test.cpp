// The simulated policy server, key-value store files and volume
// administration, with requests encoded and answers decoded by Debian's
// protoc: every administrative request without credentials is refused, and
// the answers the client's calls rely on carry what they should.
#include <gtest/gtest.h>

#include <string>

#include "support/protoc_tool.h"
#include "testcluster/fs_namespace.h"
#include "testcluster/grix_model.h"
#include "testcluster/kv_files.h"
#include "testcluster/policy_model.h"
#include "testcluster/programs/kv_files_server.h"
#include "testcluster/programs/policy_server.h"
#include "testcluster/programs/volume_admin_server.h"
#include "testcluster/volume_snapshots.h"

namespace tesk {
namespace testcluster {
namespace {

using testing::ProtocDecode;
using testing::ProtocEncode;

constexpr char kCreds[] = "creds { uid: 10 gids: 20 }";

class AdminProgramsTest : public ::testing::Test {
 protected:
  AdminProgramsTest() : policyServer_(&policies_) {
    root_ = names_.AddContainer(2049, 10, 20);
    grix_.AddVolume({"vol.a", 5, 2049, false, false});
    policies_.AddPolicy(1, "one");
    policies_.AddPolicy(2, "two");
    policies_.RestrictTo(2, 99);
  }
  std::string Policy(uint16_t procedure, const std::string &type, const std::string &text,
                     const std::string &replyType) {
    Answer answer;
    EXPECT_TRUE(policyServer_.Serve(procedure, ProtocEncode(type, text), "", &answer));
    return ProtocDecode(replyType, answer.message);
  }
  std::string FileServer(uint16_t procedure, const std::string &type, const std::string &text,
                         const std::string &replyType) {
    Answer answer;
    const std::string request = ProtocEncode(type, text);
    EXPECT_TRUE(ServeKvFiles(&names_, &kv_, procedure, request, &answer) ||
                ServeVolumeAdmin(&names_, &grix_, &snapshots_, procedure, request, &answer));
    return ProtocDecode(replyType, answer.message);
  }

  FsNamespace names_;
  GrixModel grix_;
  KvFiles kv_;
  VolumeSnapshots snapshots_;
  PolicyModel policies_;
  PolicyServerProgram policyServer_;
  SimFid root_;
};

TEST_F(AdminProgramsTest, EveryAdministrativeRequestWithoutCredentialsIsRefused) {
  const std::string parent = "parent { cid: 2049 cinum: 16 uniq: 2 } name: \"n\"";
  struct Case {
    bool policy;
    uint16_t procedure;
    const char *type;
    std::string request;
    const char *reply;
  } cases[] = {
      {true, 5, "tesk.fs.LookupSecurityPolicyRequest", "policynames: \"one\"",
       "tesk.fs.LookupSecurityPolicyResponse"},
      {true, 6, "tesk.fs.GetCompositePolicyIdRequest",
       "compositepolicyinfos { policyids: 1 }", "tesk.fs.GetCompositePolicyIdResponse"},
      {true, 7, "tesk.fs.GetCompositePolicyIdListRequest", "compositepolicyid: 7001",
       "tesk.fs.GetCompositePolicyIdListResponse"},
      {false, 32, "tesk.fs.CreateKvstoreRequest", parent + " sattr { mode: 420 }",
       "tesk.fs.CreateKvstoreResponse"},
      {false, 33, "tesk.fs.KvStoreMultiopRequest", "", "tesk.fs.KvStoreMultiopResponse"},
      {false, 34, "tesk.fs.KvstoreLookupRequest", "fid { cid: 2049 }",
       "tesk.fs.KvstoreLookupResponse"},
      {false, 35, "tesk.fs.KvstoreScanRequest", "fid { cid: 2049 }",
       "tesk.fs.KvstoreScanResponse"},
      {false, 67, "tesk.fs.SnapVolumeV2Request", "snapshotname: \"s\" num2: 5 cid: 2049",
       "tesk.fs.SnapVolumeResponse"},
      {false, 85, "tesk.fs.VolMountRequest", parent + " volname: \"vol.a\"",
       "tesk.fs.VolMountResponse"},
      {false, 86, "tesk.fs.VolUnmountRequest", parent, "tesk.fs.VolUnmountResponse"},
      {false, 87, "tesk.fs.VolLinkAddRequest", parent + " volname: \"vol.a\"",
       "tesk.fs.VolLinkAddResponse"},
      {false, 88, "tesk.fs.VolLinkRemoveRequest", parent, "tesk.fs.VolLinkRemoveResponse"},
      {false, 402, "tesk.fs.ExternalAuditRequest", "fid { cid: 2049 cinum: 16 uniq: 2 }",
       "tesk.fs.ExternalAuditResponse"},
  };
  for (const Case &c : cases) {
    const std::string answer = c.policy ? Policy(c.procedure, c.type, c.request, c.reply)
                                        : FileServer(c.procedure, c.type, c.request, c.reply);
    EXPECT_EQ(answer, "status: 13\n") << c.type;
  }
  SimVolume volume;
  ASSERT_TRUE(grix_.FindVolume("vol.a", &volume));
  EXPECT_FALSE(volume.mounted) << "nothing was done";
}

TEST_F(AdminProgramsTest, PolicyAnswersNameTheFailingPolicy) {
  const std::string creds = kCreds;
  EXPECT_EQ(Policy(5, "tesk.fs.LookupSecurityPolicyRequest", creds + " policyids: 2",
                   "tesk.fs.LookupSecurityPolicyResponse"),
            "status: 0\npolicyprops {\n  num1: 2\n  text2: \"two\"\n}\n");
  EXPECT_EQ(Policy(5, "tesk.fs.LookupSecurityPolicyRequest", creds + " policynames: \"none\"",
                   "tesk.fs.LookupSecurityPolicyResponse"),
            "status: 2\n");
  EXPECT_EQ(Policy(6, "tesk.fs.GetCompositePolicyIdRequest",
                   creds + " compositepolicyinfos { policynames: \"one\" policynames: \"two\" }",
                   "tesk.fs.GetCompositePolicyIdResponse"),
            "status: 13\nfailedpolicyprop {\n  num1: 2\n  text2: \"two\"\n}\n")
      << "only uid 99 may apply policy two";
  EXPECT_EQ(Policy(6, "tesk.fs.GetCompositePolicyIdRequest",
                   creds + " compositepolicyinfos { policyids: 1 }",
                   "tesk.fs.GetCompositePolicyIdResponse"),
            "status: 0\ncompositepolicyinfos {\n  compositeid: 7001\n  policyids: 1\n}\n"
            "policyprops {\n  num1: 1\n  text2: \"one\"\n}\n");
  EXPECT_EQ(Policy(7, "tesk.fs.GetCompositePolicyIdListRequest",
                   creds + " compositepolicyid: 7001 value3: 1",
                   "tesk.fs.GetCompositePolicyIdListResponse"),
            "status: 0\ncompositepolicyinfos {\n  compositeid: 7001\n  policyids: 1\n}\n");
}

TEST_F(AdminProgramsTest, ScanPagesCarryTheirCookieAndCutShortPagesSay28) {
  const std::string creds = kCreds;
  const std::string made = FileServer(
      32, "tesk.fs.CreateKvstoreRequest",
      creds + " parent { cid: 2049 cinum: 16 uniq: 2 } name: \"kv\" sattr { mode: 420 keytype: "
              "UintKey }",
      "tesk.fs.CreateKvstoreResponse");
  ASSERT_EQ(made.rfind("status: 0\nchild {", 0), 0u) << made;
  SimFid store;
  ASSERT_TRUE(names_.Lookup(root_, "kv", &store));
  const std::string fid = "fid { cid: 2049 cinum: " + std::to_string(store.cinum) +
                          " uniq: " + std::to_string(store.uniq) + " }";
  for (int key = 1; key <= 3; ++key) {
    EXPECT_EQ(FileServer(33, "tesk.fs.KvStoreMultiopRequest",
                         creds + " kvmutations { kvsetmsg { " + fid + " key { keytype: UintKey "
                         "uintkey: " + std::to_string(key) + " } value: \"v\" } }",
                         "tesk.fs.KvStoreMultiopResponse"),
              "status: 0\n");
  }
  EXPECT_EQ(FileServer(35, "tesk.fs.KvstoreScanRequest", creds + " " + fid,
                       "tesk.fs.KvstoreScanResponse"),
            "status: 0\n"
            "kvmsgs {\n  key {\n    keytype: UintKey\n    uintkey: 1\n  }\n  value: \"v\"\n}\n"
            "kvmsgs {\n  key {\n    keytype: UintKey\n    uintkey: 2\n  }\n  value: \"v\"\n}\n"
            "cookie {\n  keytype: UintKey\n  uintkey: 3\n}\nhasmore: true\n");
  kv_.SetScanPage(10, 1);
  EXPECT_EQ(FileServer(35, "tesk.fs.KvstoreScanRequest",
                       creds + " " + fid + " startkey { keytype: UintKey uintkey: 3 }",
                       "tesk.fs.KvstoreScanResponse"),
            "status: 0\n"
            "kvmsgs {\n  key {\n    keytype: UintKey\n    uintkey: 3\n  }\n  value: \"v\"\n}\n")
      << "the last page is not cut short";
  EXPECT_EQ(FileServer(35, "tesk.fs.KvstoreScanRequest", creds + " " + fid,
                       "tesk.fs.KvstoreScanResponse")
                .rfind("status: 28\n", 0),
            0u);
  EXPECT_EQ(FileServer(34, "tesk.fs.KvstoreLookupRequest",
                       creds + " " + fid + " key { keytype: VarKey varkey: \"x\" }",
                       "tesk.fs.KvstoreLookupResponse"),
            "status: 22\n")
      << "a key of another type";
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
