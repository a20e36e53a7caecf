// Security policies against the simulated policy server and file servers:
// names, ids and composite ids asked once and then answered by the
// client's caches, a file's policies set and read back, and refusals
// reported as audit records.
#include <string>
#include <vector>

#include "admin/admin_api.h"
#include "admin_fixture.h"
#include "policyserver.pb.h"

namespace tesk {
namespace testing_admin {
namespace {

using testcluster::Outcome;
using testcluster::SimFid;
using testcluster::SimInode;

// Procedure numbers count only within their program: the first three belong to the policy server,
// while audit records go to the file server.
constexpr int32_t kPolicyServer = 5001, kFileServer = 28;
constexpr uint16_t kLookup = 5, kComposite = 6, kCompositeList = 7, kAudit = 402;

// The tests use policy names and ids of their own, in ranges from 101, 201, 301 and 401, so the
// request counts don't depend on what another test left in the client's caches.
class PolicyTest : public AdminTest {
 protected:
  static testcluster::PolicyModel &policies() { return cluster().policies(); }
  static size_t Asked(uint16_t procedure) { return board().Count(kPolicyServer, procedure); }
  // Reads the inode in the servers' namespace and not through the client, so a stale client cache
  // can't pass for a change that was really stored.
  static uint32_t CompositeOfFile(const fs::FidMsg &fid) {
    SimInode inode;
    EXPECT_TRUE(names().Get(SimFid{fid.cid(), fid.cinum(), fid.uniq()}, &inode));
    return inode.compositePolicyId;
  }
  template <typename Message>
  static Message LastSent(int32_t program, uint16_t procedure) {
    Message sent;
    const auto requests = board().Requests(program, procedure);
    EXPECT_FALSE(requests.empty());
    // EXPECT_FALSE records a failure but does not stop the function, and back() on an empty list
    // is undefined. With no request the caller gets an empty message, and its own checks then fail
    // as well.
    if (!requests.empty()) {
      EXPECT_TRUE(sent.ParseFromString(requests.back().message));
    }
    return sent;
  }
};

TEST_F(PolicyTest, NamesAndIdsAreAskedOnceThenComeFromTheCaches) {
  policies().AddPolicy(101, "names.a");
  policies().AddPolicy(102, "names.b");
  std::vector<uint32_t> ids;
  ASSERT_EQ(LookupSecurityPolicyIds(client_, "names.a,,names.b", &ids), 0);
  EXPECT_EQ(ids, (std::vector<uint32_t>{101, 102})) << "the empty piece is skipped";
  // One request goes out per name, which is why the last one, read below, holds only "names.b".
  EXPECT_EQ(Asked(kLookup), 2u);
  const auto sent = LastSent<fs::LookupSecurityPolicyRequest>(kPolicyServer, kLookup);
  ASSERT_EQ(sent.policynames_size(), 1);
  EXPECT_EQ(sent.policynames(0), "names.b");
  EXPECT_EQ(sent.policyids_size(), 0);
  EXPECT_TRUE(sent.has_creds());

  // The vector still holds 101 and 102. The result is {102, 101} and not four ids, so the lookup
  // replaces the content and keeps the order of the text.
  ASSERT_EQ(LookupSecurityPolicyIds(client_, "names.b,names.a", &ids), 0);
  EXPECT_EQ(ids, (std::vector<uint32_t>{102, 101}));
  std::string text;
  int handled = -1;
  ASSERT_EQ(LookupSecurityPolicyName(client_, ids.data(), 2, &text, &handled), 0);
  EXPECT_EQ(text, "names.b,names.a") << "one comma between names, none after";
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(Asked(kLookup), 2u) << "both ways were cached by the first lookups";

  // An unknown name is the server's answer, not retried; the names before
  // it keep their ids.
  ASSERT_EQ(LookupSecurityPolicyIds(client_, "names.a,names.unknown,names.b", &ids), 2);
  EXPECT_EQ(ids, (std::vector<uint32_t>{101}));
  // Only the unknown name cost a request. "names.a" came from the cache, and the lookup stopped
  // before it got to "names.b".
  EXPECT_EQ(Asked(kLookup), 3u);
  const uint32_t mixed[] = {101, 99999, 102};
  // Unlike the id vector, the text is appended to, so what the caller already put there must
  // survive, even when the call fails.
  text = "before:";
  ASSERT_EQ(LookupSecurityPolicyName(client_, mixed, 3, &text, &handled), 2);
  EXPECT_EQ(text, "before:names.a");
  // The number handled is also the index of the id that failed: 1 points at 99999 in the list.
  EXPECT_EQ(handled, 1);
  const auto byId = LastSent<fs::LookupSecurityPolicyRequest>(kPolicyServer, kLookup);
  ASSERT_EQ(byId.policyids_size(), 1);
  EXPECT_EQ(byId.policyids(0), 99999u);

  // Names up to the configured length are asked for; longer ones refused.
  const std::string longest(MaxPolicyNameLength(), 'n');
  ids = {7};
  // A name of exactly the longest length still goes to the server, which doesn't know it and
  // answers 2. It is the fifth request, after two known names, one unknown name and one unknown
  // id.
  EXPECT_EQ(LookupSecurityPolicyIds(client_, longest, &ids), 2);
  EXPECT_EQ(Asked(kLookup), 5u);
  ids = {7};
  // One character more is refused with 22 in the client. The length is checked before the vector
  // is touched, so the 7 stays.
  EXPECT_EQ(LookupSecurityPolicyIds(client_, longest + "n", &ids), 22);
  EXPECT_EQ(ids, (std::vector<uint32_t>{7})) << "left as it was";
  EXPECT_EQ(Asked(kLookup), 5u);
  // Both pieces around the comma are empty and skipped, so this succeeds with an empty list.
  ASSERT_EQ(LookupSecurityPolicyIds(client_, ",", &ids), 0);
  EXPECT_TRUE(ids.empty());
}

TEST_F(PolicyTest, FilePoliciesAreSetByNameAndReadBackThroughTheCompositeId) {
  policies().AddPolicy(201, "file.a");
  policies().AddPolicy(202, "file.b");
  const fs::FidMsg file = NewFile("policy.file");
  const std::string wanted = "file.a,file.b";
  // Both names go out in one composite request instead of a lookup for each. Its answer also
  // teaches the client the ids and the list behind the composite id, which the read back further
  // down relies on.
  ASSERT_EQ(SetSecurityPolicyNames(client_, file, wanted.data(), wanted.size()), 0);
  const auto sent = LastSent<fs::GetCompositePolicyIdRequest>(kPolicyServer, kComposite);
  ASSERT_EQ(sent.compositepolicyinfos_size(), 1);
  EXPECT_EQ(sent.compositepolicyinfos(0).policynames_size(), 2) << "names not cached travel";
  EXPECT_EQ(sent.compositepolicyinfos(0).policyids_size(), 0);
  EXPECT_TRUE(sent.flag3());
  EXPECT_TRUE(sent.flag4());
  const uint32_t composite = policies().CompositeOf({201, 202});
  EXPECT_EQ(CompositeOfFile(file), composite);

  fs::GetXAttrResponse reply;
  ASSERT_EQ(GetSecurityPolicyNames(client_, file, &reply), 0);
  EXPECT_EQ(reply.value(), wanted);
  EXPECT_EQ(Asked(kCompositeList) + Asked(kLookup), 0u) << "all cached by the composite answer";

  // Every name known: the composite id comes from the cache as well.
  ASSERT_EQ(SetSecurityPolicyNames(client_, file, wanted.data(), wanted.size()), 0);
  EXPECT_EQ(Asked(kComposite), 1u);
  // By ids, in another order: another composite id.
  const uint32_t reversed[] = {202, 201};
  // The order of the ids is part of what a composite id stands for, so {202, 201} can't be
  // answered from the entry for {201, 202}.
  ASSERT_EQ(SetCompositePolicyId(client_, file, reversed, 2, nullptr), 0);
  const auto byIds = LastSent<fs::GetCompositePolicyIdRequest>(kPolicyServer, kComposite);
  EXPECT_EQ(byIds.compositepolicyinfos(0).policyids_size(), 2);
  EXPECT_EQ(CompositeOfFile(file), policies().CompositeOf({202, 201}));

  // Clearing asks nobody: an empty text, one blank, an empty list.
  for (const std::string &none : {std::string(), std::string(" ")}) {
    // Puts policies back before each clearing, so that the 0 read afterwards is the work of this
    // round and not of the one before.
    ASSERT_EQ(SetCompositePolicyId(client_, file, reversed, 2, nullptr), 0);
    ASSERT_EQ(SetSecurityPolicyNames(client_, file, none.data(), none.size()), 0);
    EXPECT_EQ(CompositeOfFile(file), 0u) << "'" << none << "'";
  }
  ASSERT_EQ(SetCompositePolicyId(client_, file, reversed, 2, nullptr), 0);
  ASSERT_EQ(SetCompositePolicyId(client_, file, nullptr, 0, nullptr), 0);
  EXPECT_EQ(CompositeOfFile(file), 0u);
  // One request for the names and one for the reversed ids. The later sets of the reversed list
  // were answered by the cache, and the clearings needed no answer.
  EXPECT_EQ(Asked(kComposite), 2u);
  EXPECT_EQ(GetSecurityPolicyNames(client_, file, &reply), 120) << "no policies";
  // A lone comma is refused here, although LookupSecurityPolicyIds takes it as an empty list. Only
  // an empty or blank text clears the policies.
  EXPECT_EQ(SetSecurityPolicyNames(client_, file, ",", 1), 22);
  // The set by names takes names one shorter than the lookup does: a name
  // of the lookup's longest length is refused before anything is asked.
  const std::string longest(MaxPolicyNameLength() - 1, 'p');
  policies().AddPolicy(203, longest);
  ASSERT_EQ(SetSecurityPolicyNames(client_, file, longest.data(), longest.size()), 0);
  EXPECT_EQ(CompositeOfFile(file), policies().CompositeOf({203}));
  const size_t asked = Asked(kComposite) + Asked(kLookup);
  for (const std::string &tooLong : {longest + "p", longest + "pp"}) {
    // The server is made to know the long name as well, so the 22 can only come from its length
    // and not from an unknown policy.
    policies().AddPolicy(static_cast<uint32_t>(200 + tooLong.size()), tooLong);
    EXPECT_EQ(SetSecurityPolicyNames(client_, file, tooLong.data(), tooLong.size()), 22)
        << tooLong.size();
  }
  EXPECT_EQ(Asked(kComposite) + Asked(kLookup), asked);
  // The refused sets left the earlier policy in place.
  EXPECT_EQ(CompositeOfFile(file), policies().CompositeOf({203}));
}

TEST_F(PolicyTest, CompositeIdsAreAskedOnceAndLongListsEveryTime) {
  // A list of three ids is cached and one of 17 is not, so the two sizes lie on either side of the
  // client's limit.
  std::vector<uint32_t> seventeen;
  for (uint32_t id = 301; id <= 317; ++id) {
    policies().AddPolicy(id, "list." + std::to_string(id));
    seventeen.push_back(id);
  }
  const uint32_t three = policies().CompositeOf({301, 302, 303});
  std::vector<uint32_t> ids;
  ASSERT_EQ(FillSecurityPolicyIds(client_, three, &ids), 0);
  EXPECT_EQ(ids, (std::vector<uint32_t>{301, 302, 303}));
  const auto sent = LastSent<fs::GetCompositePolicyIdListRequest>(kPolicyServer, kCompositeList);
  EXPECT_EQ(sent.compositepolicyid(), three);
  EXPECT_EQ(sent.value3(), 1u);
  EXPECT_TRUE(sent.has_creds());
  ASSERT_EQ(FillSecurityPolicyIds(client_, three, &ids), 0);
  EXPECT_EQ(Asked(kCompositeList), 1u);
  std::string text;
  int count = 0;
  ASSERT_EQ(FillSecurityPolicyNames(client_, three, &text, &count), 0);
  EXPECT_EQ(text, "list.301,list.302,list.303");
  EXPECT_EQ(count, 3);

  const uint32_t all = policies().CompositeOf(seventeen);
  ASSERT_EQ(FillSecurityPolicyIds(client_, all, &ids), 0);
  EXPECT_EQ(ids, seventeen);
  ASSERT_EQ(FillSecurityPolicyIds(client_, all, &ids), 0);
  // One request for the list of three and two for the list of 17. The call for the names of the
  // three needed no further list request.
  EXPECT_EQ(Asked(kCompositeList), 3u) << "a list of 17 is never cached";
  const fs::FidMsg file = NewFile("seventeen");
  ASSERT_EQ(SetCompositePolicyId(client_, file, seventeen.data(), 17, nullptr), 0);
  ASSERT_EQ(SetCompositePolicyId(client_, file, seventeen.data(), 17, nullptr), 0);
  // The limit holds in the other direction too: going from 17 ids to their composite id is asked
  // each time.
  EXPECT_EQ(Asked(kComposite), 2u);
  EXPECT_EQ(CompositeOfFile(file), all);

  // Composite id 0 means that a file has no policies, and the client answers 120 without asking.
  // An id whose list turns out empty, as below, is a success instead.
  EXPECT_EQ(FillSecurityPolicyIds(client_, 0, &ids), 120);
  EXPECT_EQ(Asked(kCompositeList), 3u);

  // A composite id the server lists without any policy stands for none.
  const uint32_t empty = policies().CompositeOf({});
  // The stale 9 shows that an empty answer still clears the vector.
  ids = {9};
  ASSERT_EQ(FillSecurityPolicyIds(client_, empty, &ids), 0);
  EXPECT_TRUE(ids.empty());
  text = "left";
  ASSERT_EQ(FillSecurityPolicyNames(client_, empty, &text, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Asked(kCompositeList), 5u) << "an empty list is not kept";
}

TEST_F(PolicyTest, AnUnknownCompositeIdIsAskedAgainUntilTheTryAgainAnswersRunOut) {
  ConnectToServers();
  // With the hard mount off the client gives up when its tries are used up and returns the last
  // status.
  ScopedHardMount soft(client_, false);
  SleepRecorder clock;
  std::vector<uint32_t> ids{1};
  EXPECT_EQ(FillSecurityPolicyIds(client_, 424242, &ids), 2);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(Asked(kCompositeList), 30u) << "status 2 of this procedure means try again";
}

TEST_F(PolicyTest, ARefusedChangeIsAuditedAndChangesNothing) {
  policies().AddPolicy(401, "audit.a");
  policies().AddPolicy(402, "audit.secret");
  // One more than the caller's own uid is certain to be someone else, whichever user runs the
  // test.
  policies().RestrictTo(402, testcluster::ProcessUser().uid + 1);
  const fs::FidMsg file = NewFile("audited");
  const uint32_t both[] = {401, 402};
  uint32_t failed = 0;
  EXPECT_EQ(SetCompositePolicyId(client_, file, both, 2, &failed), 13);
  // The refused id is handed back, so the caller can tell which entry of the list stopped the
  // change.
  EXPECT_EQ(failed, 402u);
  // The caller may use 401, but the list is taken as a whole, so not even that policy is set.
  EXPECT_EQ(CompositeOfFile(file), 0u);
  const auto audit = LastSent<fs::ExternalAuditRequest>(kFileServer, kAudit);
  EXPECT_EQ(audit.fid().cinum(), file.cinum());
  EXPECT_EQ(audit.program(), 28);
  EXPECT_EQ(audit.procedure(), 1);
  EXPECT_EQ(audit.setattraudit().policyid(), 402);
  // The caller passed only ids, so the name in the record has to be found from the id.
  EXPECT_EQ(audit.setattraudit().policyname(), "audit.secret");
  EXPECT_EQ(audit.setattraudit().error(), 13);
  EXPECT_TRUE(audit.has_creds());

  const std::string unknown = "audit.a,audit.none";
  // An unknown name makes the set fail with 22, where the plain lookup reports 2. There is no id
  // for it, so the record leaves that field out and doesn't send a made-up 0.
  EXPECT_EQ(SetSecurityPolicyNames(client_, file, unknown.data(), unknown.size()), 22);
  const auto second = LastSent<fs::ExternalAuditRequest>(kFileServer, kAudit);
  EXPECT_EQ(second.setattraudit().policyname(), "audit.none");
  EXPECT_FALSE(second.setattraudit().has_policyid());
  EXPECT_EQ(second.setattraudit().error(), 22);

  // A failing audit is logged and leaves the result as it was.
  board().Script(kFileServer, kAudit, {Outcome::Status(5)});
  // The result stays 13 and does not become the audit's 5. The caller may also pass no place for
  // the refused id.
  EXPECT_EQ(SetCompositePolicyId(client_, file, both, 2, nullptr), 13);
  // One record for each of the three refusals; the failed one is not sent again.
  EXPECT_EQ(board().Count(kFileServer, kAudit), 3u);
}

}  // namespace
}  // namespace testing_admin
}  // namespace tesk
