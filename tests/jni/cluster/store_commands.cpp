// Key-value stores and the tiering gateway of the root volume, set up in
// the simulated cluster for the natives to find.
#include "command_line.h"
#include "fileserver.pb.h"
#include "sim_paths.h"

namespace tesk {
namespace jnitest {

namespace {

using testcluster::SimFid;

constexpr uint32_t kKvstoreType = 5;

// make-kvstore CID PATH KEY_TYPE COUNT: a store below the root directory of
// container CID; with COUNT > 0 (unsigned keys) it holds the keys 1..COUNT,
// each with the value "value<key>": the error.
void MakeKvstore(Session &session, const Args &args, Reply *reply) {
  testcluster::Cluster &cluster = session.Started();
  const std::string path = args.Text(1);
  const auto keyType = static_cast<int32_t>(args.Int(2));
  SimFid parent, store;
  if (!WalkFrom(session, SimFid{static_cast<uint32_t>(args.Int(0)), 16, 2}, ParentOf(path),
                &parent)) {
    reply->Int(2);
    return;
  }
  const testcluster::User user = testcluster::ProcessUser();
  if (const int error = cluster.fs_namespace().Make({user.uid, user.gids}, parent, NameOf(path),
                                                    kKvstoreType, 0660, "", 0, &store)) {
    reply->Int(error);
    return;
  }
  cluster.fs_namespace().SetKeyType(store, keyType);
  cluster.kv_files().Create(store, keyType);
  for (int64_t i = 1; i <= args.Int(3); ++i) {
    fs::KvStoreKey key;
    key.set_keytype(fs::UintKey);
    key.set_uintkey(static_cast<uint32_t>(i));
    if (const int32_t error = cluster.kv_files().Put(store, key.SerializeAsString(),
                                                     "value" + std::to_string(i))) {
      reply->Int(error);
      return;
    }
  }
  reply->Int(0);
}

// kv-scan-page PAIRS BYTES: scan replies of at most PAIRS pairs and about
// BYTES value bytes (a reply cut by its bytes carries status 28).
void KvScanPage(Session &session, const Args &args, Reply *) {
  session.Started().kv_files().SetScanPage(static_cast<size_t>(args.Int(0)),
                                           static_cast<size_t>(args.Int(1)));
}

// tier-gateway STATUS: the root volume's tiering gateway is the second
// node, whose transfers end at once in STATUS.
void TierGateway(Session &session, const Args &args, Reply *) {
  testcluster::Cluster &cluster = session.Started();
  constexpr uint32_t kBackendCid = 2081;
  cluster.grix().AddContainer({kBackendCid, 5, kSecondServer, {kSecondServer}, false, 0, 0});
  testcluster::SimVolumeTier tier;
  tier.gwid = 94;
  tier.gw_address = cluster.node(1).config().address;
  tier.gw_port = cluster.node(1).port();
  cluster.grix().SetVolumeTier(1, tier);
  cluster.file_store().tier().SetTransferScript(0, static_cast<int32_t>(args.Int(0)));
  cluster.file_store().tier().SetTransferTarget(kBackendCid, 99);
  cluster.file_store().tier().SetBusyAnswers(0);
}

}  // namespace

void AddStoreCommands(CommandTable *table) {
  (*table)["make-kvstore"] = MakeKvstore;
  (*table)["kv-scan-page"] = KvScanPage;
  (*table)["tier-gateway"] = TierGateway;
}

}  // namespace jnitest
}  // namespace tesk
