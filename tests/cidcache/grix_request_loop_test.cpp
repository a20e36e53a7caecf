// The location-server requests that retry through the one request loop:
// per caller and scripted answer, what the caller ends with, how many
// requests went out, the pauses taken and the lines written on the way.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cache_fixture.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/dispatch.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_cidcache {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

// Each value names one way to ask a location server. Three switches hang on it: ProcedureOf says
// which procedure goes out, Call makes the cache call, and Prepare, by plain tests, does what must
// come first. Values that reach the same cache method differ in an argument, in the mount mode or
// in the thread they run on, because the retry rules change with those. A new value needs a case
// in both ProcedureOf and Call, or it ends at their fallback returns.
enum class Caller {
  kClusterInfo,
  kDiskStatus,
  kSnapshotRemove,
  kZkConnect,
  kMirror,
  kContainerInfo,
  kVolumeContainers,
  kUserCreds,
  kUserInfo,
  kNodeFailure,
  kRegister,
  kHeartbeat,
  kSlotHeartbeat,  // a heartbeat from a dispatcher slot, where nothing may pause
  kGatewayLookup,  // the gateway's container lookup, at the current server
  kGatewayMasterLookup,
  kGatewayHeartbeat,
  kFill,        // an entry filled for container 200 at the current server
  kMasterFill,  // an entry of container 300 (no master) that needs its master
  kQuietFill,   // the gateways of container 200, asked of the master, lines quieter
  kVolumeProperties,
  kVolumeLookup,   // the root container of "data.vol"
  kStartupLookup,  // the same as the cache's start-up asks it, with the location servers
  kGenericCall,        // the generic call of a procedure any server answers
  kGenericHardCall,    // the same on a hard mount
  kGenericMasterCall,  // the generic call of a procedure that changes the cluster
};

// Where a line is looked for: its level and a piece of its text.
struct Line {
  // Must appear in the trace line as this word between spaces, followed by the module name
  // Cidcache, and ahead of the text. A line with the right text at another level fails the row.
  const char *level;
  const char *text;
};

// One row of the table: a caller, the answers it is given, and what must be seen afterwards. Rows
// are filled by position, so the order of the fields is part of the table. Take care when moving
// failover and result: false converts to int, and a constant 0 or 1 converts to bool, so such a
// swap still compiles.
struct Rule {
  const char *name;
  Caller caller;
  // Answers are used up one per request, and once they run out the simulated server answers
  // normally. So {Status(3)} means one refusal followed by success, which is why such a row can
  // expect two requests and result 0. An empty list tests the plain success path.
  std::vector<Outcome> answers;
  bool failover;  // the other location server is master after the first answer
  int result;  // the status the caller's reply keeps, for callers that return none
  // Counts requests of the caller's own procedure, from the board's reset until the call returns,
  // the first attempt included. One refusal that is retried therefore gives 2, and a caller that
  // gives up at once gives 1.
  size_t sent;
  // Pauses in milliseconds, compared as a whole list, so number, length and order all count, and
  // an empty list demands that nothing paused. The list also shows where a caller checks its
  // bound: with endless retries cluster info sends three requests and pauses {1000, 1000, 1000},
  // one pause after the last request, while the node failure report sends three and pauses {1000,
  // 1000}.
  std::vector<int64_t> sleeps;
  // An empty list checks nothing about the trace; it does not say that the trace was silent.
  // Further lines between the expected ones are allowed.
  std::vector<Line> lines;  // written in this order
};

// The number returned here is used twice by the test, to script the answers and to count the
// requests. It must be the procedure that Call really sends for the same caller; with another
// number the script would lie unused and the count would be of the wrong requests.
uint16_t ProcedureOf(Caller caller) {
  switch (caller) {
    case Caller::kClusterInfo: return fs::grix::ClusterInfoProc;
    case Caller::kSnapshotRemove: return fs::grix::SnapshotRemoveProc;
    case Caller::kZkConnect: return fs::grix::GetZkConnectStringProc;
    case Caller::kContainerInfo: return fs::grix::ContainerLookupProc;
    case Caller::kVolumeContainers: return fs::grix::VolumeContainersMapProc;
    case Caller::kUserCreds: return fs::grix::ResolveCredsProc;
    case Caller::kUserInfo: return fs::grix::ResolveUserProc;
    case Caller::kNodeFailure: return fs::grix::ContainerOnFileServerFailProc;
    case Caller::kRegister: return fs::grix::FileServerRegisterProc;
    case Caller::kHeartbeat:
    case Caller::kSlotHeartbeat:
    // The gateway's heartbeat shares its procedure with the client's two heartbeats but goes
    // through BraskGwSendReqToGrix, so its pauses and trace lines follow other rules.
    case Caller::kGatewayHeartbeat: return fs::grix::FileServerHeartbeatProc;
    case Caller::kGatewayLookup:
    case Caller::kGatewayMasterLookup:
    case Caller::kFill:
    case Caller::kMasterFill:
    // Five callers from here up, and kContainerInfo as well, use the container lookup. What
    // separates them is the loop around the request: after one status 3 the container information
    // and the plain fill move on without a pause, while the gateway lookup at the master waits a
    // second first.
    case Caller::kQuietFill: return fs::grix::ContainerLookupProc;
    case Caller::kVolumeProperties: return fs::grix::VolumePropertiesLookupProc;
    case Caller::kVolumeLookup:
    case Caller::kStartupLookup: return fs::grix::ContainerRootLookupProc;
    case Caller::kDiskStatus:
    // Disk status and the mirror question are both answered from a volume lookup, so their rows
    // differ in the function named by the back-off line and in the wording of the errors, not in
    // the procedure.
    case Caller::kMirror: return fs::grix::VolumeLookupProc;
    case Caller::kGenericCall:
    // The trace lines of the generic rows show this procedure as 234, and the one of
    // kGenericMasterCall as 61.
    case Caller::kGenericHardCall: return fs::grix::GetZkConnectStringProc;
    case Caller::kGenericMasterCall: return fs::grix::ClusterInfoProc;
  }
  // Reached when a value has no case above. The switch has no default on purpose of form:
  // compilers that check enum switches can then point out a missing value.
  return 0;
}

// What a caller needs before its request: the binding of container 200's
// master (fs2), whose failure is reported; the files a registration reads
// and, for a heartbeat, the registration.
struct Before {
  // Set for kNodeFailure and null for the other callers. It is a plain pointer obtained from the
  // cache and is not deleted here; the test declares the cache before this struct, so the cache
  // outlives it.
  RpcBinding *master = nullptr;
  // Filled by the same GetBinding call as master. The two belong together and are handed back as a
  // pair to ReportNodeFailure.
  int row = 0;
  std::string home;
  // Filled by the registration in Prepare and passed back with each heartbeat; it stays 0 for
  // callers that do not heartbeat.
  uint64_t fsid = 0;
  int loop = 0;  // the client loop's instance, for a dispatcher slot
};

// Runs after the cache is open but before the board is reset, the sleeps are cleared and the
// answers are scripted. The requests made here thus get normal answers and count neither as
// requests nor as pauses of the row. It also runs outside the trace capture, so its lines cannot
// satisfy an expected one.
Before Prepare(CacheCluster *sim, CidCache *cache, Caller caller) {
  Before before;
  before.loop = sim->loop->instance();
  before.home = sim->cluster->folder().home();
  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before a registration reads it. Both files are written for every caller, because
  // kRegister does its registration later, in Call, and not below.
  std::ofstream(before.home + "/hostname") << "node1\n";
  std::ofstream(before.home + "/hostid") << "1a2b3c\n";
  // Only the failure report needs a binding beforehand. For kFill and kQuietFill, which use the
  // same container 200, it must not be fetched here: the entry would then already be in the cache
  // and their call might have nothing left to ask.
  if (caller == Caller::kNodeFailure) {
    int error = -1;
    before.master = cache->GetBinding(200, true, &before.row, &error);
  }
  // A heartbeat speaks for a registered client, so the registration comes first and leaves its id
  // in fsid. It uses another procedure than the heartbeat, and the answers scripted later for the
  // heartbeat do not touch it.
  if (caller == Caller::kHeartbeat || caller == Caller::kSlotHeartbeat) {
    int notRegistered = 0;
    cache->RegisterPosixClient("/mnt/tesk", 1, &before.fsid, &notRegistered, false,
                               before.home.c_str());
  }
  return before;
}

// Makes the caller's one cache call and reduces its outcome to a single number that can be
// compared with Rule::result. Most cases return the method's own value; two read the status out of
// the reply instead, and two flip the sign of a negative error. Outputs such as capacities, ids
// and addresses are needed by the signatures but are not compared.
int Call(CidCache *cache, Caller caller, const Before &before) {
  switch (caller) {
    case Caller::kClusterInfo: {
      fs::grix::ClusterInfoResponse reply;
      cache->GetClusterInfo(&reply, true);
      // The outcome is read from the reply, which keeps the status of the last answer. After one
      // status 3 and a normal answer it is 0; when a soft mount gives up on repeated retries it is
      // still 3.
      return reply.status();
    }
    case Caller::kDiskStatus: {
      fs::FidMsg fid;
      fid.set_cid(kRootCid);
      uint64_t capacity = 0, used = 0;
      return cache->GetDiskStatusForFid(&fid, &capacity, &used);
    }
    case Caller::kSnapshotRemove: {
      fs::CredentialsMsg creds;
      creds.set_uid(1234);
      // Snapshot 77 is the one the test adds to the cluster, so an unscripted request succeeds.
      // The row for an unknown snapshot gets its 2 from the script and not from a different number
      // here.
      return cache->DeleteSnapshot(77, creds);
    }
    case Caller::kZkConnect: {
      fs::grix::GetZkConnectStringResponse reply;
      cache->GetZkConnectInfo(&reply);
      // Read from the reply, as for the cluster information. When the server answers with an error
      // reply, no status arrives and the call ends after one request, so that row expects 0
      // although nothing was looked up.
      return reply.status();
    }
    case Caller::kMirror: {
      bool mirror = true;
      return cache->IsMirror(kRootCid, &mirror);
    }
    case Caller::kContainerInfo: {
      fs::grix::ContainerLookupResponse reply;
      return cache->GetContainerInfo({kRootCid}, &reply);
    }
    case Caller::kVolumeContainers: {
      fs::grix::VolumeContainersMapResponse reply;
      // On the soft mount of this test the caller makes one attempt: a status 3 or 30 is returned
      // as it came. A closed connection still takes its pause of 1000 before the call ends with
      // 108, though no second request follows.
      return cache->ListVolumeContainers(kRootCid, 0, &reply);
    }
    case Caller::kUserCreds: {
      int32_t uid = -1;
      uint32_t gid = 0;
      // Statuses 2 and 11 are asked again here after a pause, which for other callers would be
      // final answers. When the servers keep answering 3, this call ends with 11 after two
      // requests and a pause of 5000.
      return cache->GetUserCredsFromGrix("alice", nullptr, &uid, &gid);
    }
    case Caller::kUserInfo: {
      int32_t uid = -1;
      std::vector<uint32_t> gids;
      // The null pointers stand for outputs this caller does not want. With the same endless
      // retries as the credentials look-up it also sends two requests and pauses 5000, but it ends
      // with the server's own 3 and not with 11.
      return cache->GetUserInfoFromGrix("alice", 0, &uid, &gids, nullptr, nullptr, nullptr);
    }
    case Caller::kNodeFailure:
      // Container, binding and row must be the ones Prepare obtained together. With no script the
      // server keeps the master, since fs2 is alive in the simulation, and the report ends with 0
      // after one request.
      return cache->ReportNodeFailure(200, before.master, before.row);
    case Caller::kRegister: {
      uint64_t fsid = 0;
      int notRegistered = 0;
      // The home folder is passed in so that the registration finds the host files Prepare wrote.
      // Unlike most callers, it does not treat an error reply as a broken connection to be
      // retried: that row ends with 40 after one request and no pause.
      return cache->RegisterPosixClient("/mnt/tesk", 1, &fsid, &notRegistered, false,
                                        before.home.c_str());
    }
    case Caller::kHeartbeat:
    case Caller::kSlotHeartbeat: {
      int result = -1;
      // The heartbeat gets a thread of its own because the slot case marks the calling thread as a
      // dispatcher's. On the test's main thread that mark could reach the rows that run later.
      std::thread beat([&] {
        // This registration is the whole difference between the two heartbeat callers. After one
        // status 3 the plain heartbeat pauses 1000 and succeeds with its second request; from a
        // dispatcher slot the same answer ends the call with 3, one request and no pause.
        if (caller == Caller::kSlotHeartbeat) RegisterDispatcherThread(21, before.loop);
        // Called on the new thread ahead of the heartbeat, whose pauses the row compares
        // afterwards through sim.clock.
        BackoffClock::RecordSleeps();
        int reregister = 0;
        uint32_t number = 0;
        result = cache->PosixClientHeartbeat(before.fsid, &reregister, false, &number);
      });
      // The lambda writes result and reads before and cache by reference, so the thread must have
      // ended before this case returns. The join also makes its write to result visible here.
      beat.join();
      return result;
    }
    case Caller::kGatewayLookup:
    case Caller::kGatewayMasterLookup: {
      fs::grix::ContainerLookupRequest request;
      request.add_cids(kRootCid);
      fs::grix::ContainerLookupResponse reply;
      // The last argument decides whether the request goes to the master or to the current server.
      // With endless retries the current server's case moves on without pausing and ends after two
      // requests, while the master's case pauses {1000, 1000} and ends after three.
      return cache->BraskGwSendReqToGrix(fs::grix::ContainerLookupProc, request, &reply,
                                         caller == Caller::kGatewayMasterLookup);
    }
    case Caller::kGatewayHeartbeat: {
      fs::grix::FileServerHeartbeatRequest request;
      fs::grix::FileServerHeartbeatResponse reply;
      // For a heartbeat the same loop takes a fixed pause of a second, reported by the
      // GrixMinBackOff line, in place of the usual back-off. It comes even when no server is left:
      // two closed connections give {1000, 5000, 1000} and the result 11.
      return cache->BraskGwSendReqToGrix(fs::grix::FileServerHeartbeatProc, request, &reply,
                                         true);
    }
    case Caller::kFill: {
      std::vector<IpAddr> addresses;
      std::vector<uint16_t> ports;
      // The method reports errors as negative numbers, and the sign is turned so that rows can
      // hold the plain status: -3 becomes 3, and 0 stays 0. Container 200 is not yet in the
      // freshly opened cache for this caller, so the call has to fill an entry.
      return -cache->GetServerAddressesForCid(200, &addresses, &ports);
    }
    case Caller::kMasterFill: {
      std::string master;
      // Asking for the master's host makes the fill insist on a master. Container 300 has none, so
      // a lookup that the server answers with status 0 still fails: the trace shows (0) for cid
      // 300 and the result, after the change of sign, is 19.
      return -cache->GetServerHostsForCid(300, nullptr, nullptr, &master, nullptr);
    }
    case Caller::kQuietFill: {
      fs::GatewayInfo gateways[4];
      int count = 0;
      // Failures of the fill do not come through with their own status: scripted answers 2 and 13
      // both give 14 here. They differ in the trace, where a missing container is written at DEBUG
      // and the other status still at ERROR.
      return cache->GetBraskGatewayInfo(200, gateways, 4, &count);
    }
    case Caller::kVolumeProperties: {
      fs::grix::VolumePropertiesLookupResponse reply;
      // A status 3 is not asked again but becomes the result, after a move to another server or,
      // at the master, after a pause. Status 30 and a closed connection do lead to another
      // request: 30 followed by 3 gives two requests, one pause of 1000 and the result 3.
      return cache->GetVolumeProperties(1, &reply);
    }
    case Caller::kVolumeLookup:
    case Caller::kStartupLookup: {
      // Fills both boolean parameters of the look-up. With it set, retries behave as on a hard
      // mount although the test asks for a soft one: two answers of 3 give pauses of 1000 and
      // 2000, a third request that succeeds, and a line with hardMount 1.
      const bool startup = caller == Caller::kStartupLookup;
      uint32_t cid = 0;
      return cache->GetCidForVolume("data.vol", kVolLinkDefault, nullptr, &cid, nullptr, startup,
                                    startup, nullptr);
    }
    case Caller::kGenericCall:
    case Caller::kGenericHardCall: {
      // Changes this cache alone, after it was opened with the soft-mount setting. The call now
      // outlasts closed connections: three in a row give the back-offs 1000, 2000 and 3000 with a
      // pause of 5000 between them, and the fourth request succeeds.
      if (caller == Caller::kGenericHardCall) cache->SetHardMount(true);
      fs::grix::GetZkConnectStringRequest request;
      fs::grix::GetZkConnectStringResponse reply;
      // Returns how the call itself went and leaves the status inside the reply to the caller. A
      // scripted status 3 therefore gives 0 after one request, with no retry.
      return cache->MakeGrixRpcCall(fs::grix::GetZkConnectStringProc, request, &reply);
    }
    case Caller::kGenericMasterCall: {
      fs::grix::ClusterInfoRequest request;
      fs::grix::ClusterInfoResponse reply;
      // The procedure is the one kClusterInfo sends, but the generic call has its own rules: after
      // a closed connection a soft mount ends with 108 and one request, where kClusterInfo asks
      // again.
      return cache->MakeGrixRpcCall(fs::grix::ClusterInfoProc, request, &reply);
    }
  }
  // No row expects -1, so a caller without a case fails its row and cannot pass by accident.
  return -1;
}

// Longer than the bound on retry answers, so the script cannot run dry before a soft mount gives
// up. If it did, the next request would be answered normally and the row would end with 0 in place
// of the retry error.
const std::vector<Outcome> kRetryForEver(kMaxTryAgainAnswers + 2, Outcome::Status(3));
// The connection ends without any reply. Callers that do not try again report it as 108; most rows
// follow it with a fast back-off.
const Outcome kClosed = Outcome::Of(Fault::kCloseConnection);
// An error reply carries no message and so no status to read. Callers part ways here: cluster
// information, client heartbeat and fill ask again, registration, gateway and generic calls end
// with 40, and the zk request ends quietly with 0.
const Outcome kNotSupported = Outcome::ControlReply(1);

// The lines of `expected` in `text`, in this order and at these levels.
void ExpectLines(const std::string &text, const std::vector<Line> &expected, const char *name) {
  // Where the next search begins. It moves forward only, which is what enforces the order of the
  // expected lines.
  size_t at = 0;
  for (const Line &line : expected) {
    const size_t found = text.find(line.text, at);
    if (found == std::string::npos) {
      ADD_FAILURE() << name << ": no \"" << line.text << "\" in\n" << text;
      // The position is left alone after a miss, so the remaining lines are still looked for from
      // the last match and one run reports each missing line.
      continue;
    }
    // On the first line there is no newline to find. rfind then returns npos, and adding 1 wraps
    // it to 0, the start of the text, so the first line needs no special case.
    const size_t begin = text.rfind('\n', found) + 1;
    const std::string head = text.substr(begin, found - begin);
    // Looks at the part of the same line that precedes the match. The level is judged on the first
    // occurrence after the last match; a later one at the right level does not make up for it.
    EXPECT_NE(head.find(std::string(" ") + line.level + " Cidcache "), std::string::npos)
        << name << ": " << line.text << " at " << head;
    // Steps a single character past the start of the match, not past its line, so two expected
    // pieces may lie on one trace line, such as a failure text and its "(13)". It also keeps a
    // match from being used twice: after "errno 30" has matched, the search for "errno 3" cannot
    // find that same place again.
    at = found + 1;
  }
}

TEST(GrixRequestLoopTest, EachCallerRetriesByItsRules) {
  // Rows are grouped by caller and best read against their neighbours. For the zk request a lone
  // status 3 comes from a server not known to be the master, so the call moves on: two requests,
  // no pause. With 30 and then 3, the first answer sends it to the master and the second comes
  // from there, so it waits: three requests and {1000}.
  const Rule rules[] = {
      {"cluster info: answered",
       Caller::kClusterInfo,
       {},
       false,
       0,
       1,
       {},
       {{"DEBUG", "ClusterInfoRequest to GRIX 127.0.0.1:"}, {"DEBUG", "resp status 0"}}},
      {"cluster info: retry backs off at the master",
       Caller::kClusterInfo,
       {Outcome::Status(3)},
       false,
       0,
       2,
       {1000},
       {{"DEBUG", "resp status 3"},
        {"INFO", "Backoff in function tesk::fs::CidCache::getClusterInfo"},
        {"DEBUG", "resp status 0"}}},
      {"cluster info: server retry backs off too",
       Caller::kClusterInfo,
       {Outcome::Status(119)},
       false,
       0,
       2,
       {1000},
       {{"DEBUG", "resp status 119"}, {"INFO", "Backoff in function"}}},
      {"cluster info: soft mount ends after three retries",
       Caller::kClusterInfo,
       kRetryForEver,
       false,
       3,
       3,
       {1000, 1000, 1000},
       {{"DEBUG", "resp status 3"}}},
      {"cluster info: a closed connection",
       Caller::kClusterInfo,
       {kClosed},
       true,
       0,
       2,
       {1000},
       {{"DEBUG", "ClusterInfoRequest to GRIX"},
        {"ERROR", "failed with RPC error"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::getClusterInfo"}}},
      {"cluster info: an error reply is retried",
       Caller::kClusterInfo,
       {kNotSupported},
       true,
       0,
       2,
       {1000},
       {{"ERROR", "failed with RPC error"}}},
      {"cluster info: another status is logged",
       Caller::kClusterInfo,
       {Outcome::Status(13)},
       false,
       13,
       1,
       {},
       {{"ERROR", "ClusterInfoRequest failed to GRIX"}, {"ERROR", "(13)"}}},

      {"disk status: answered",
       Caller::kDiskStatus,
       {},
       false,
       0,
       1,
       {},
       {{"DEBUG", "VolumeLookupRequest to GRIX 127.0.0.1:"},
        {"DEBUG", "VolumeLookupRequest successful"}}},
      {"disk status: retry backs off",
       Caller::kDiskStatus,
       {Outcome::Status(3)},
       false,
       0,
       2,
       {1000},
       {{"INFO", "Backoff in function tesk::fs::CidCache::GetDiskStatusForFid"}}},
      {"disk status: server retry is the answer",
       Caller::kDiskStatus,
       {Outcome::Status(119)},
       false,
       119,
       1,
       {},
       {}},
      {"disk status: soft mount ends after three retries",
       Caller::kDiskStatus,
       kRetryForEver,
       false,
       3,
       3,
       {1000, 1000, 1000},
       {}},
      {"disk status: not the master moves on",
       Caller::kDiskStatus,
       {Outcome::Status(30)},
       true,
       0,
       2,
       {},
       {}},
      {"disk status: a closed connection",
       Caller::kDiskStatus,
       {kClosed},
       true,
       0,
       2,
       {1000},
       {{"DEBUG", "VolumeLookupRequest to GRIX"},
        {"ERROR", "failed with RPC error"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::GetDiskStatusForFid"}}},

      {"snapshot: retry backs off",
       Caller::kSnapshotRemove,
       {Outcome::Status(3)},
       false,
       0,
       2,
       {1000},
       {{"DEBUG", "grix says try-again with errno 3"},
        {"INFO", "Backoff in function tesk::fs::CidCache::DeleteSnapshot"}}},
      {"snapshot: server retry moves on",
       Caller::kSnapshotRemove,
       {Outcome::Status(119)},
       true,
       0,
       2,
       {},
       {{"DEBUG", "grix says try-again with errno 119"}}},
      {"snapshot: soft mount ends after three retries",
       Caller::kSnapshotRemove,
       kRetryForEver,
       false,
       3,
       3,
       {1000, 1000, 1000},
       {}},
      {"snapshot: a closed connection",
       Caller::kSnapshotRemove,
       {kClosed},
       true,
       0,
       2,
       {1000},
       {{"ERROR", "for snapshotId 77"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::DeleteSnapshot"}}},
      {"snapshot: unknown snapshot",
       Caller::kSnapshotRemove,
       {Outcome::Status(2)},
       false,
       2,
       1,
       {},
       {}},

      {"zk: retry away from the master moves on",
       Caller::kZkConnect,
       {Outcome::Status(3)},
       false,
       0,
       2,
       {},
       {{"DEBUG", "GetZkConnectStringRequest to GRIX"}, {"DEBUG", "resp status 3"}}},
      {"zk: not the master, then retry at the master",
       Caller::kZkConnect,
       {Outcome::Status(30), Outcome::Status(3)},
       false,
       0,
       3,
       {1000},
       {{"DEBUG", "resp status 30"},
        {"DEBUG", "resp status 3"},
        {"INFO", "Backoff in function tesk::fs::CidCache::getZkConnectInfo"}}},
      {"zk: a server that does not know the request",
       Caller::kZkConnect,
       {kNotSupported},
       false,
       0,
       1,
       {},
       {{"DEBUG", "GetZkConnectStringRequest RPC not supported for GRIX"}}},
      {"zk: a closed connection",
       Caller::kZkConnect,
       {kClosed},
       true,
       0,
       2,
       {1000},
       {{"ERROR", "failed with RPC error"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::getZkConnectInfo"}}},
      {"zk: another status is logged",
       Caller::kZkConnect,
       {Outcome::Status(13)},
       false,
       13,
       1,
       {},
       {{"ERROR", "GetZkConnectStringRequest failed to GRIX"}, {"ERROR", "(13)"}}},

      {"mirror: answered",
       Caller::kMirror,
       {},
       false,
       0,
       1,
       {},
       {{"DEBUG", "VolumeLookupRequest to GRIX 127.0.0.1:"}, {"DEBUG", "status: 0"}}},
      {"mirror: retry backs off at the master",
       Caller::kMirror,
       {Outcome::Status(3)},
       false,
       0,
       2,
       {1000},
       {{"DEBUG", "status: 3"}, {"INFO", "Backoff in function tesk::fs::CidCache::IsMirror"}}},
      {"mirror: soft mount ends after three retries",
       Caller::kMirror,
       kRetryForEver,
       false,
       3,
       3,
       {1000, 1000, 1000},
       {}},
      {"mirror: server retry is the answer",
       Caller::kMirror,
       {Outcome::Status(119)},
       false,
       119,
       1,
       {},
       {}},
      {"mirror: a closed connection",
       Caller::kMirror,
       {kClosed},
       true,
       0,
       2,
       {1000},
       {{"ERROR", "VolumeLookupRequest RPC to GRIX"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::IsMirror"}}},
      {"container info: answered", Caller::kContainerInfo, {}, false, 0, 1, {}, {}},
      {"container info: retry moves on",
       Caller::kContainerInfo,
       {Outcome::Status(3)},
       false,
       0,
       2,
       {},
       {{"DEBUG", "GetContainerInfo, grix 127.0.0.1:"}, {"DEBUG", "errno 3"}}},
      {"container info: server retry moves on",
       Caller::kContainerInfo,
       {Outcome::Status(119)},
       false,
       0,
       2,
       {},
       {{"DEBUG", "errno 119"}}},
      {"container info: retry at the master backs off",
       Caller::kContainerInfo,
       {Outcome::Status(30), Outcome::Status(3)},
       false,
       0,
       3,
       {1000},
       {{"DEBUG", "errno 30"},
        {"DEBUG", "errno 3"},
        {"INFO", "Backoff in function tesk::fs::CidCache::getContainerInfo"}}},
      {"container info: a closed connection",
       Caller::kContainerInfo,
       {kClosed},
       false,
       0,
       2,
       {1000},
       {{"ERROR", "ContainerLookupProc to GRIX"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::getContainerInfo"}}},
      {"container info: another status",
       Caller::kContainerInfo,
       {Outcome::Status(13)},
       false,
       13,
       1,
       {},
       {}},

      {"containers: answered",
       Caller::kVolumeContainers,
       {},
       false,
       0,
       1,
       {},
       {{"DEBUG", "ListVolumeContainers: grix 127.0.0.1:"}, {"DEBUG", "error: 0"}}},
      {"containers: one try on a soft mount",
       Caller::kVolumeContainers,
       {Outcome::Status(3)},
       false,
       3,
       1,
       {},
       {{"DEBUG", "error: ESRCH"}}},
      {"containers: not the master",
       Caller::kVolumeContainers,
       {Outcome::Status(30)},
       false,
       30,
       1,
       {},
       {{"DEBUG", "VolumeContainersMapProc failed to GRIX"}, {"DEBUG", "(30)"}}},
      {"containers: a closed connection",
       Caller::kVolumeContainers,
       {kClosed},
       false,
       108,
       1,
       {1000},
       {{"DEBUG", "VolumeContainersMapProc failed to GRIX"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::ListVolumeContainers"}}},
      {"containers: another status is logged",
       Caller::kVolumeContainers,
       {Outcome::Status(13)},
       false,
       13,
       1,
       {},
       {{"DEBUG", "error: 0"}, {"ERROR", "ListVolumeContainers to GRIX: 127.0.0.1:"}}},
      {"user: answered", Caller::kUserCreds, {}, false, 0, 1, {}, {}},
      {"user: no such entry is asked again after a pause",
       Caller::kUserCreds,
       {Outcome::Status(2)},
       false,
       0,
       2,
       {1000},
       {{"ERROR", "RPC proc 195 to GRIX failed with error 2("},
        {"INFO", "Backoff in function tesk::fs::CidCache::SendReqToGRIXWithErrorHandling"}}},
      {"user: try again is asked again after a pause",
       Caller::kUserCreds,
       {Outcome::Status(11)},
       false,
       0,
       2,
       {1000},
       {{"ERROR", "RPC proc 195 to GRIX failed with error 11("}}},
      {"user: retry moves on", Caller::kUserCreds, {Outcome::Status(3)}, false, 0, 2, {}, {}},
      {"user: retry at the master backs off",
       Caller::kUserCreds,
       {Outcome::Status(30), Outcome::Status(3)},
       false,
       0,
       3,
       {1000},
       {{"INFO", "Backoff in function tesk::fs::CidCache::SendReqToGRIXWithErrorHandling"}}},
      {"user: retries past every server end with try-again",
       Caller::kUserCreds,
       kRetryForEver,
       false,
       11,
       2,
       {5000},
       {}},
      {"user: a closed connection",
       Caller::kUserCreds,
       {kClosed},
       false,
       0,
       2,
       {1000},
       {{"ERROR", "RPC proc 195 to GRIX failed with error"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::SendReqToGRIXWithErrorHandling"}}},
      {"user: a server retry is the caller's",
       Caller::kUserCreds,
       {Outcome::Status(119)},
       false,
       119,
       1,
       {},
       {}},
      {"user: another status is the caller's",
       Caller::kUserCreds,
       {Outcome::Status(13)},
       false,
       13,
       1,
       {},
       {}},
      {"user info: answered",
       Caller::kUserInfo,
       {},
       false,
       0,
       1,
       {},
       {{"DEBUG", "Exit GetUserInfoFromGrix, username: alice, err 0"}}},
      {"user info: retry moves on",
       Caller::kUserInfo,
       {Outcome::Status(3)},
       false,
       0,
       2,
       {},
       {{"DEBUG", "ResolveUser: grix 127.0.0.1:"}, {"DEBUG", "with errno 3"}}},
      {"user info: server retry moves on",
       Caller::kUserInfo,
       {Outcome::Status(119)},
       false,
       0,
       2,
       {},
       {{"DEBUG", "with errno 119"}}},
      {"user info: retry at the master backs off",
       Caller::kUserInfo,
       {Outcome::Status(30), Outcome::Status(3)},
       false,
       0,
       3,
       {1000},
       {{"DEBUG", "ResolveUser: username alice, grix"},
        {"DEBUG", "with errno 3"},
        {"INFO", "Backoff in function tesk::fs::CidCache::GetUserInfoFromGrix"}}},
      {"user info: retries past every server",
       Caller::kUserInfo,
       kRetryForEver,
       false,
       3,
       2,
       {5000},
       {{"ERROR", "could not get userinfo for user alice, error 3"}}},
      {"user info: a closed connection",
       Caller::kUserInfo,
       {kClosed},
       false,
       0,
       2,
       {1000},
       {{"ERROR", "ResolveUser failed to GRIX"},
        {"ERROR", "ResolveUser failed for username alice, error"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::GetUserInfoFromGrix"}}},
      {"user info: another status ends it",
       Caller::kUserInfo,
       {Outcome::Status(13)},
       false,
       13,
       1,
       {},
       {{"ERROR", "error 13"}, {"DEBUG", "err 13"}}},

      {"node failure: a live master is kept",
       Caller::kNodeFailure,
       {},
       false,
       0,
       1,
       {},
       {{"DEBUG", "ReportNodeFailure: server: 127.0.0.2:"},
        {"DEBUG", "ReportNodeFailure: received EAGAIN marking 127.0.0.2:"},
        {"DEBUG", "has cinfo 1"}}},
      {"node failure: retry backs off",
       Caller::kNodeFailure,
       {Outcome::Status(3)},
       false,
       0,
       2,
       {1000},
       {{"DEBUG", "GRIX 127.0.0.1:"},
        {"DEBUG", "error: ESRCH for cid: 200"},
        {"INFO", "Backoff in function tesk::fs::CidCache::ReportNodeFailure"}}},
      {"node failure: soft mount ends at the third retry",
       Caller::kNodeFailure,
       kRetryForEver,
       false,
       3,
       3,
       {1000, 1000},
       {{"ERROR", "ReportNodeFailure failed to GRIX: 127.0.0.1:"},
        {"ERROR", "(3),Could not allocate new master for cid 200"}}},
      {"node failure: not the master moves on",
       Caller::kNodeFailure,
       {Outcome::Status(30)},
       true,
       0,
       2,
       {},
       {{"ERROR", "ReportNodeFailure failed for server: 127.0.0.2:"},
        {"ERROR", "GRIX: 127.0.0.1:"},
        {"ERROR", "with error 30 for cid 200"},
        {"ERROR", "ReportNodeFailure failed for server: 127.0.0.2:"},
        {"ERROR", "error  "},
        {"DEBUG", "has cinfo 1"}}},
      {"node failure: no master anywhere ends with try-again",
       Caller::kNodeFailure,
       std::vector<Outcome>(kMaxTryAgainAnswers, Outcome::Status(30)),
       false,
       11,
       5,
       {5000},
       {{"ERROR", "with error 30 for cid 200"},
        {"ERROR", "(11),Could not allocate new master for cid 200"}}},
      {"node failure: a closed connection",
       Caller::kNodeFailure,
       {kClosed},
       true,
       0,
       2,
       {1000},
       {{"ERROR", "ReportNodeFailure failed for server: 127.0.0.2:"},
        {"ERROR", "for cid 200"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::ReportNodeFailure"}}},
      {"node failure: no server left ends with try-again",
       Caller::kNodeFailure,
       std::vector<Outcome>(kMaxTryAgainAnswers, kClosed),
       false,
       11,
       2,
       {1000, 5000},
       {{"ERROR", "(11),Could not allocate new master for cid 200"}}},
      {"node failure: server retry ends it",
       Caller::kNodeFailure,
       {Outcome::Status(119)},
       false,
       119,
       1,
       {},
       {{"ERROR", "(119),Could not allocate new master"}}},
      {"node failure: another status ends it",
       Caller::kNodeFailure,
       {Outcome::Status(13)},
       false,
       13,
       1,
       {},
       {{"ERROR", "ReportNodeFailure failed to GRIX: 127.0.0.1:"}}},

      {"register: answered",
       Caller::kRegister,
       {},
       false,
       0,
       1,
       {},
       {{"INFO", "Registering to GRIX 127.0.0.1:"},
        {"INFO", "with mount path /mnt/tesk, user "},
        {"INFO", "returned with 0"}}},
      {"register: retry backs off",
       Caller::kRegister,
       {Outcome::Status(3)},
       false,
       0,
       2,
       {1000},
       {{"INFO", "returned with 0"},
        {"INFO", "with mount path /mnt/tesk"},
        {"INFO", "returned with 3"},
        {"INFO", "Backoff in function tesk::fs::CidCache::RegisterPosixClient"}}},
      {"register: soft mount ends at the third retry",
       Caller::kRegister,
       kRetryForEver,
       false,
       3,
       3,
       {1000, 1000},
       {}},
      {"register: not the master moves on",
       Caller::kRegister,
       {Outcome::Status(30)},
       true,
       0,
       2,
       {},
       {{"INFO", "returned with 30"}, {"INFO", "returned with 0"}}},
      {"register: a closed connection",
       Caller::kRegister,
       {kClosed},
       true,
       0,
       2,
       {1000},
       {{"INFO", "returned with 108"},
        {"ERROR", "with mount path /mnt/tesk"},
        {"ERROR", "failed with"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::RegisterPosixClient"}}},
      {"register: an error reply is a ticket without impersonation",
       Caller::kRegister,
       {kNotSupported},
       true,
       40,
       1,
       {},
       {{"ERROR", "Registration RPC failed possibly due to use of non impersonated ticket"}}},
      {"register: another status ends it",
       Caller::kRegister,
       {Outcome::Status(13)},
       false,
       13,
       1,
       {},
       {}},
      {"heartbeat: answered",
       Caller::kHeartbeat,
       {},
       false,
       0,
       1,
       {},
       {{"DEBUG", "Heartbeating to GRIX 127.0.0.1:"}, {"DEBUG", "return 0"}}},
      {"heartbeat: retry backs off",
       Caller::kHeartbeat,
       {Outcome::Status(3)},
       false,
       0,
       2,
       {1000},
       {{"DEBUG", "return 0"},
        {"INFO", "Heartbeating to GRIX 127.0.0.1:"},
        {"INFO", "return 3"},
        {"INFO", "Backoff in function tesk::fs::CidCache::PosixClientHeartbeat"}}},
      {"heartbeat: an error reply is retried",
       Caller::kHeartbeat,
       {kNotSupported},
       true,
       0,
       2,
       {1000},
       {{"ERROR", "Heartbeat RPC to GRIX 127.0.0.1:"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::PosixClientHeartbeat"}}},
      {"heartbeat: no server left",
       Caller::kHeartbeat,
       std::vector<Outcome>(kMaxTryAgainAnswers, kClosed),
       false,
       108,
       2,
       {1000, 5000},
       {{"ERROR", "Heartbeat RPC to GRIX 127.0.0.1:"}, {"ERROR", "failed with status 108"}}},
      {"slot heartbeat: retry ends it",
       Caller::kSlotHeartbeat,
       {Outcome::Status(3)},
       false,
       3,
       1,
       {},
       {{"INFO", "return 3"}}},
      {"slot heartbeat: not the master ends it",
       Caller::kSlotHeartbeat,
       {Outcome::Status(30)},
       false,
       30,
       1,
       {},
       {{"INFO", "return 30"}}},
      {"slot heartbeat: a closed connection ends it",
       Caller::kSlotHeartbeat,
       {kClosed},
       false,
       108,
       1,
       {},
       {{"ERROR", "Heartbeat RPC to GRIX 127.0.0.1:"}}},

      {"gateway: answered",
       Caller::kGatewayLookup,
       {},
       false,
       0,
       1,
       {},
       {{"DEBUG", "SendReqToGRIX to GRIX: 127.0.0.1:"},
        {"DEBUG", "proc 4, status 0hardMount_: 0"}}},
      {"gateway: retry moves on",
       Caller::kGatewayLookup,
       {Outcome::Status(3)},
       false,
       0,
       2,
       {},
       {{"ERROR", "RPC to GRIX 127.0.0.1:"}, {"ERROR", "proc 4 returned status 3"}}},
      {"gateway: soft mount ends at the third try",
       Caller::kGatewayLookup,
       kRetryForEver,
       false,
       3,
       2,
       {},
       {}},
      {"gateway: not the master moves on",
       Caller::kGatewayLookup,
       {Outcome::Status(30)},
       false,
       0,
       2,
       {},
       {{"ERROR", "returned status 30"}}},
      {"gateway: a closed connection",
       Caller::kGatewayLookup,
       {kClosed},
       false,
       0,
       2,
       {1000},
       {{"ERROR", "RPC to GRIX 127.0.0.1:"},
        {"ERROR", ", error "},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::BraskGwSendReqToGrix"}}},
      {"gateway: no server left ends with try-again",
       Caller::kGatewayLookup,
       std::vector<Outcome>(kMaxTryAgainAnswers, kClosed),
       false,
       11,
       2,
       {1000, 5000},
       {}},
      {"gateway: an error reply ends it after the back-off",
       Caller::kGatewayLookup,
       {kNotSupported},
       false,
       40,
       1,
       {1000},
       {{"INFO", "FastBackoff in function"}}},
      {"gateway: server retry ends it",
       Caller::kGatewayLookup,
       {Outcome::Status(119)},
       false,
       119,
       1,
       {},
       {{"ERROR", "returned status 119"}}},
      {"gateway: retry backs off at the master",
       Caller::kGatewayMasterLookup,
       {Outcome::Status(3)},
       false,
       0,
       2,
       {1000},
       {{"INFO", "Backoff in function tesk::fs::CidCache::BraskGwSendReqToGrix"}}},
      {"gateway: soft mount ends at the master's third try",
       Caller::kGatewayMasterLookup,
       kRetryForEver,
       false,
       3,
       3,
       {1000, 1000},
       {}},
      {"gateway heartbeat: retry pauses a second",
       Caller::kGatewayHeartbeat,
       {Outcome::Status(3)},
       false,
       0,
       2,
       {1000},
       {{"DEBUG",
         "GrixMinBackOff for BRASKGateway: numTries: 1, isHardMount: 0, Sleeping for 1 "
         "seconds"}}},
      {"gateway heartbeat: a closed connection pauses a second",
       Caller::kGatewayHeartbeat,
       {kClosed},
       true,
       0,
       2,
       {1000},
       {{"DEBUG", "GrixMinBackOff for BRASKGateway: numTries: 1"}}},
      {"gateway heartbeat: no server left still pauses",
       Caller::kGatewayHeartbeat,
       std::vector<Outcome>(kMaxTryAgainAnswers, kClosed),
       false,
       11,
       2,
       {1000, 5000, 1000},
       {}},
      {"gateway heartbeat: an error reply ends it after the pause",
       Caller::kGatewayHeartbeat,
       {kNotSupported},
       false,
       40,
       1,
       {1000},
       {{"DEBUG", "GrixMinBackOff for BRASKGateway"}}},

      {"fill: answered",
       Caller::kFill,
       {},
       false,
       0,
       1,
       {},
       {{"DEBUG", "Lookup proc to GRIX 127.0.0.1:"},
        {"DEBUG", "cid 200 hardmnt 0 return 0"},
        {"DEBUG", "ContainerLookup: GRIX returned 2 servers for cid 200"}}},
      {"fill: retry moves on", Caller::kFill, {Outcome::Status(3)}, false, 0, 2, {}, {}},
      {"fill: soft mount ends at the third try", Caller::kFill, kRetryForEver, false, 3, 2, {}, {}},
      {"fill: retry at the master backs off",
       Caller::kFill,
       {Outcome::Status(30), Outcome::Status(3)},
       false,
       0,
       3,
       {1000},
       {{"INFO", "Backoff in function tesk::fs::CidCache::AllocateAndFillEntry"}}},
      {"fill: the master's retries end a soft mount",
       Caller::kFill,
       {Outcome::Status(30), Outcome::Status(3), Outcome::Status(3), Outcome::Status(3)},
       false,
       3,
       3,
       {1000},
       {}},
      {"fill: a closed connection",
       Caller::kFill,
       {kClosed},
       false,
       0,
       2,
       {1000},
       {{"DEBUG", "Lookup proc to GRIX 127.0.0.1:"},
        {"ERROR", " ContainerLookup RPC failed with error "},
        {"ERROR", "for cid 200"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::AllocateAndFillEntry"}}},
      {"fill: no server left ends with try-again",
       Caller::kFill,
       std::vector<Outcome>(kMaxTryAgainAnswers, kClosed),
       false,
       11,
       2,
       {1000, 5000},
       {}},
      {"fill: an error reply is retried", Caller::kFill, {kNotSupported}, false, 0, 2, {1000}, {}},
      {"fill: no such container",
       Caller::kFill,
       {Outcome::Status(2)},
       false,
       2,
       1,
       {},
       {{"ERROR", "ContainerLookup RPC failed with error"}, {"ERROR", "(2) for cid 200"}}},
      {"fill: server retry ends it",
       Caller::kFill,
       {Outcome::Status(119)},
       false,
       119,
       1,
       {},
       {{"ERROR", "(119) for cid 200"}}},
      {"fill: another status ends it",
       Caller::kFill,
       {Outcome::Status(13)},
       false,
       13,
       1,
       {},
       {{"ERROR", "(13) for cid 200"}}},
      {"fill: no master for a master's request",
       Caller::kMasterFill,
       {},
       false,
       19,
       1,
       {},
       {{"ERROR", "ContainerLookup RPC failed with error"}, {"ERROR", "(0) for cid 300"}}},
      {"quiet fill: a closed connection",
       Caller::kQuietFill,
       {kClosed},
       true,
       0,
       2,
       {1000},
       {{"DEBUG", " ContainerLookup RPC failed with error "}, {"INFO", "FastBackoff in function"}}},
      {"quiet fill: no such container",
       Caller::kQuietFill,
       {Outcome::Status(2)},
       false,
       14,
       1,
       {},
       {{"DEBUG", "(2) for cid 200"}}},
      {"quiet fill: another status is still an error",
       Caller::kQuietFill,
       {Outcome::Status(13)},
       false,
       14,
       1,
       {},
       {{"ERROR", "(13) for cid 200"}}},

      {"properties: answered",
       Caller::kVolumeProperties,
       {},
       false,
       0,
       1,
       {},
       {{"DEBUG", "GetVolumeProperties returns: 0, numTries:0"}}},
      {"properties: retry elsewhere ends it after the move",
       Caller::kVolumeProperties,
       {Outcome::Status(3)},
       false,
       3,
       1,
       {},
       {{"ERROR", "VolumePropertiesLookupRequest to GRIX 127.0.0.1:"},
        {"ERROR", "failed, grix returned err"},
        {"ERROR", "(3)"}}},
      {"properties: retry at the master ends it after a pause",
       Caller::kVolumeProperties,
       {Outcome::Status(30), Outcome::Status(3)},
       false,
       3,
       2,
       {1000},
       {{"ERROR", "VolumePropertiesLookupRequest failed to GRIX 127.0.0.1:"},
        {"ERROR", ", 30, volId=1, GRIX: backing off ..."},
        {"DEBUG", "GetVolumeProperties returns: 0, numTries:1"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::GetVolumeProperties"},
        {"ERROR", "failed, grix returned err"}}},
      {"properties: not the master moves to the master",
       Caller::kVolumeProperties,
       {Outcome::Status(30)},
       true,
       0,
       2,
       {},
       {{"ERROR", "GRIX: backing off ..."}}},
      {"properties: a closed connection moves on at once",
       Caller::kVolumeProperties,
       {kClosed},
       true,
       0,
       2,
       {},
       {{"ERROR", "VolumePropertiesLookupRequest failed to GRIX 127.0.0.1:"}}},
      {"properties: an error reply moves on",
       Caller::kVolumeProperties,
       {kNotSupported},
       true,
       0,
       2,
       {},
       {{"ERROR", "GRIX: backing off ..."}}},
      {"properties: no server left",
       Caller::kVolumeProperties,
       std::vector<Outcome>(kMaxTryAgainAnswers, kClosed),
       false,
       108,
       2,
       {5000},
       {{"ERROR", "GRIX: backing off ..."},
        {"ERROR", "VolumePropertiesLookupRequest to GRIX 127.0.0.2:"},
        {"ERROR", "failed, RPC returned err"}}},
      {"properties: server retry ends it",
       Caller::kVolumeProperties,
       {Outcome::Status(119)},
       false,
       119,
       1,
       {},
       {{"ERROR", "failed, grix returned err"}}},
      {"properties: another status ends it",
       Caller::kVolumeProperties,
       {Outcome::Status(13)},
       false,
       13,
       1,
       {},
       {{"ERROR", "failed, grix returned err"}}},

      {"volume: answered",
       Caller::kVolumeLookup,
       {},
       false,
       0,
       1,
       {},
       {{"DEBUG", "Requesting Volume data.vol"}}},
      {"volume: retry moves on",
       Caller::kVolumeLookup,
       {Outcome::Status(3)},
       false,
       0,
       2,
       {},
       {{"ERROR", "Lookup of volume data.vol failed while sending request to GRIX 127.0.0.1:"},
        {"ERROR", ", received error 3"}}},
      {"volume: retries past every server end with try-again",
       Caller::kVolumeLookup,
       kRetryForEver,
       false,
       11,
       2,
       {5000},
       {}},
      {"volume: retry at the master takes a fast back-off",
       Caller::kVolumeLookup,
       {Outcome::Status(30), Outcome::Status(3)},
       false,
       0,
       3,
       {1000},
       {{"ERROR", "received error 30"},
        {"ERROR", "Lookup of volume data.vol failed for GRIX 127.0.0.1:"},
        {"ERROR", ", trying another GRIX ..."},
        {"ERROR", "received error 3"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::GetCidForVolume"}}},
      {"volume: a closed connection moves on at once",
       Caller::kVolumeLookup,
       {kClosed},
       true,
       0,
       2,
       {},
       {{"ERROR", "Lookup of volume data.vol failed for GRIX 127.0.0.1:"},
        {"ERROR", "trying another GRIX ..."}}},
      {"volume: no server left",
       Caller::kVolumeLookup,
       std::vector<Outcome>(kMaxTryAgainAnswers, kClosed),
       false,
       108,
       2,
       {5000},
       {}},
      {"volume: an error reply moves on",
       Caller::kVolumeLookup,
       {kNotSupported},
       true,
       0,
       2,
       {},
       {{"ERROR", "trying another GRIX ..."}}},
      {"volume: server retry ends it",
       Caller::kVolumeLookup,
       {Outcome::Status(119)},
       false,
       119,
       1,
       {},
       {{"ERROR", "received error 119"}}},
      {"volume: another status ends it",
       Caller::kVolumeLookup,
       {Outcome::Status(13)},
       false,
       13,
       1,
       {},
       {{"ERROR", "received error 13"}}},
      {"start-up volume: retries back off as on a hard mount",
       Caller::kStartupLookup,
       {Outcome::Status(3), Outcome::Status(3)},
       false,
       0,
       3,
       {1000, 2000},
       {{"INFO", "Backoff in function tesk::fs::CidCache::GetCidForVolume"},
        {"INFO", "numTries 2 hardMount 1"}}},
      {"start-up volume: a closed connection moves on at once",
       Caller::kStartupLookup,
       {kClosed},
       true,
       0,
       2,
       {},
       {{"ERROR", "trying another GRIX ..."}}},

      {"generic: answered",
       Caller::kGenericCall,
       {},
       false,
       0,
       1,
       {},
       {{"DEBUG", "RPC to GRIX 127.0.0.1:"},
        {"DEBUG", ", PROC Id: 234, return: 0 resp status: -1"}}},
      {"generic: the status is the caller's",
       Caller::kGenericCall,
       {Outcome::Status(3)},
       false,
       0,
       1,
       {},
       {{"DEBUG", "return: 0 resp status: -1"}}},
      {"generic: an error reply is not supported",
       Caller::kGenericCall,
       {kNotSupported},
       true,
       40,
       1,
       {},
       {{"DEBUG", "PROC Id: 234, return: 40 resp status: -1"},
        {"DEBUG", "For GRIX 127.0.0.1:"},
        {"DEBUG", ", RPC(234) not supported"}}},
      {"generic: a refused ticket",
       Caller::kGenericCall,
       {Outcome::ControlReply(kErrorReplyTicketRefused)},
       true,
       20021,
       1,
       {},
       {{"DEBUG", "return: 20021 resp status: -1"},
        {"ERROR",
         "RPC(234) failed since there is invalid ticket to reach GRIX. Use tesklogin to "
         "obtain a ticket and retry"}}},
      {"generic: a soft mount ends after a closed connection",
       Caller::kGenericCall,
       {kClosed},
       true,
       108,
       1,
       {1000},
       {{"DEBUG", "return: 108 resp status: -1"},
        {"ERROR", "Send to GRIX 127.0.0.1:"},
        {"ERROR", " failed with RPC error "},
        {"ERROR", "(108) RPC Id: 234"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::MakeGRIXRpcCall"},
        {"INFO", "numTries 1 hardMount 0"}}},
      {"generic: a hard mount asks again after a closed connection",
       Caller::kGenericHardCall,
       {kClosed},
       true,
       0,
       2,
       {1000},
       {{"ERROR", "(108) RPC Id: 234"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::MakeGRIXRpcCall"},
        {"INFO", "numTries 1 hardMount 1"},
        {"DEBUG", "return: 0 resp status: -1"}}},
      {"generic: a hard mount waits out every server",
       Caller::kGenericHardCall,
       std::vector<Outcome>(3, kClosed),
       false,
       0,
       4,
       {1000, 5000, 2000, 5000, 3000},
       {{"INFO", "numTries 1 hardMount 1"},
        {"INFO", "numTries 2 hardMount 1"},
        {"INFO", "numTries 3 hardMount 1"},
        {"DEBUG", "return: 0 resp status: -1"}}},
      {"generic: a cluster change",
       Caller::kGenericMasterCall,
       {},
       false,
       0,
       1,
       {},
       {{"DEBUG", "RPC to GRIX 127.0.0.1:"},
        {"DEBUG", ", PROC Id: 61, return: 0 resp status: -1"}}},
      {"generic: a cluster change ends a soft mount after a closed connection",
       Caller::kGenericMasterCall,
       {kClosed},
       false,
       108,
       1,
       {1000},
       {{"ERROR", "(108) RPC Id: 61"},
        {"INFO", "FastBackoff in function tesk::fs::CidCache::MakeGRIXRpcCall"}}},
  };
  for (const Rule &r : rules) {
    // A new cluster and cache per row, so that scripts, a changed master, cached entries and
    // recorded pauses cannot leak from one row into the next.
    CacheCluster sim;
    // Set before the cache is opened. On a hard mount the rows with endless retries would not end
    // with 3, as the cache would wait the retries out. Callers that need a hard mount switch it on
    // themselves in Call.
    GetCidCacheSettings().softMount.store(true);
    sim.cluster->grix().AddSnapshot(77);
    sim.cluster->model().AddUser({"alice", 1234, {50}});
    auto cache = sim.OpenCache();
    // Has to stay between opening the cache and the reset below: it needs a working cache, and its
    // own requests must be forgotten again before the counting starts.
    const Before before = Prepare(&sim, cache.get(), r.caller);
    // Drops what opening the cache and Prepare have sent, so that the count below holds the
    // requests of Call alone. The sleeps are cleared next for the same reason.
    sim.board().Reset();
    sim.clock.ClearSleeps();
    const uint16_t procedure = ProcedureOf(r.caller);
    // The script is tied to one procedure. Requests of other procedures made on the way get normal
    // answers and are left out of the count.
    sim.board().Script(kGrix, procedure, r.answers);
    // Done after the cache has been opened and prepared against the first master. A request that
    // leaves the first server then finds the master at the other one: disk status answered with 30
    // goes there without a pause and ends with 0 after two requests.
    if (r.failover) sim.cluster->grix().SetMasterGrix(1);
    int result = -1;
    // Only the call itself runs inside the capture, so the text holds the lines of this caller and
    // none from the set-up. The result leaves the lambda through the captured variable.
    const std::string text = testing_support::TraceOf(
        {TraceModule::Cidcache}, [&] { result = Call(cache.get(), r.caller, before); });
    // These checks do not stop the test, so one run shows the result, count, pauses and lines of a
    // failing row together and then goes on to the next row. The row's name is added because all
    // rows share one test.
    EXPECT_EQ(result, r.result) << r.name;
    EXPECT_EQ(sim.Count(procedure), r.sent) << r.name;
    EXPECT_EQ(sim.clock.SleptMillis(), r.sleeps) << r.name;
    ExpectLines(text, r.lines, r.name);
  }
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
