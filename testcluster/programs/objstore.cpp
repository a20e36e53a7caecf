/*
 * Answers object-store requests from one ObjectStoreModel per cluster, which holds the accounts,
 * volumes and buckets the handlers share. A handler parses its request message, asks the model and
 * serialises a reply into the Answer. Returning true means an answer was written, even a refusal;
 * false leaves the request to someone else, and ExtendedProgram builds on this by trying its extra
 * handler before the program it wraps. Creating a volume and finishing a bucket also go through
 * the simulated file namespace.
 */
#include "testcluster/programs/objstore.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "clustermetrics.pb.h"
#include "fileserver.pb.h"
#include "grixs3server.pb.h"

namespace tesk {
namespace testcluster {

namespace {

using Store = ObjectStoreModel;

// Numbers are unique only within one handler: 3 is a bucket lookup in ObjStoreProgram::Serve and a
// command in ServeVolumeCommand, so those two cannot share a switch.
constexpr uint16_t kBucketRemoveProc = 2;
constexpr uint16_t kBucketLookupProc = 3;
constexpr uint16_t kCreateInitProc = 41;
constexpr uint16_t kCreateConfirmProc = 42;
constexpr uint16_t kRemoveInitProc = 46;
constexpr uint16_t kRemoveConfirmProc = 47;
constexpr uint16_t kVolumeLookupProc = 16;
constexpr uint16_t kTierLookupProc = 244;
constexpr uint16_t kBucketLocationProc = 313;
constexpr uint16_t kVolumeListProc = 315;
constexpr uint16_t kExecuteCommandProc = 3;
constexpr uint16_t kBucketCreateFinishProc = 404;
constexpr uint32_t kDirType = 2;
constexpr const char *kRootVolume = "tesk.cluster.root";

// The result is a constant true, so that a handler can end with it and report the request as
// answered.
template <typename Reply>
bool Reply_(const Reply &reply, Answer *answer) {
  answer->message = reply.SerializeAsString();
  return true;
}

// Sends a reply that holds nothing but a status. The status may also be 0, as when an account
// confirmation succeeds.
template <typename Reply>
bool Refuse(int32_t status, Answer *answer) {
  Reply reply;
  reply.set_status(status);
  return Reply_(reply, answer);
}

SimCaller CallerOf(const fs::CredentialsMsg &creds) {
  SimCaller caller;
  caller.uid = creds.uid();
  caller.gids.assign(creds.gids().begin(), creds.gids().end());
  return caller;
}

void FillFid(const SimFid &fid, fs::FidMsg *out) {
  out->set_cid(fid.cid);
  out->set_cinum(fid.cinum);
  out->set_uniq(fid.uniq);
}

SimFid FidOf(const fs::FidMsg &fid) { return {fid.cid(), fid.cinum(), fid.uniq()}; }

// The output lines of a command's JSON answer.
std::vector<std::string> JsonAnswer(const char *status, const std::string &error) {
  // The time stamp is fixed, so equal commands give equal output. The errors line appears only
  // when there is an error text.
  std::vector<std::string> lines = {"{", "\t\"timestamp\":1700000000000,",
                                    std::string("\t\"status\":\"") + status + "\","};
  if (!error.empty()) lines.push_back("\t\"errors\":[{\"desc\":\"" + error + "\"}],");
  lines.push_back("\t\"total\":0");
  lines.push_back("}");
  return lines;
}

// Options of a command text: "-name value" pairs split at blanks.
std::map<std::string, std::string> Options(const std::string &args) {
  // The word after an option is taken as its value even if it starts with a dash. "-name v1 -json
  // 1" gives name=v1 and json=1; a final "-json" with nothing after it stays in the map with an
  // empty value. When an option is repeated, the last one wins.
  std::map<std::string, std::string> options;
  std::istringstream words(args);
  std::string word, key;
  while (words >> word) {
    if (word.size() > 1 && word[0] == '-' && key.empty()) {
      key = word.substr(1);
      options[key] = "";
    } else if (!key.empty()) {
      options[key] = word;
      key.clear();
    }
  }
  return options;
}

// Makes every directory of `path` below the root volume's root as `caller`.
bool MakeMountPath(FsNamespace *names, const GrixModel *grix, const SimCaller &caller,
                   const std::string &path) {
  SimVolume root;
  if (!grix->FindVolume(kRootVolume, &root)) return false;
  SimFid at{root.rootcid, 16, 2};
  std::istringstream parts(path);
  std::string component;
  while (std::getline(parts, component, '/')) {
    // Leading and doubled slashes give empty parts: "/a//b" makes a, then b inside it.
    if (component.empty()) continue;
    SimFid next;
    const int status = names->Make(caller, at, component, kDirType, 0755, "", 0, &next);
    // A directory that is already there is no failure. The walk goes on from next in that case
    // too, so it relies on Make filling next along with kExists. Directories made before a failure
    // are left in place.
    if (status != 0 && status != Store::kExists) return false;
    at = next;
  }
  return true;
}

// Accounts are created and removed in two steps, an init that hands out the account id and a
// confirm that completes it. Creation is confirmed by domain and name, removal by the id alone.
// Both removal steps demand credentials before the model is touched.
bool ServeAccount(Store *model, uint16_t procedure, const std::string &request, Answer *answer) {
  switch (procedure) {
    case kCreateInitProc: {
      fs::S3AccountCreateInitRequest in;
      fs::S3AccountCreateInitResponse out;
      in.ParseFromString(request);
      int32_t id = 0;
      // Empty names are turned down before the model is asked, so they reserve no id.
      int32_t status = in.accountname().empty() || in.domainname().empty()
                           ? Store::kInvalid
                           : model->ReserveAccount(in.domainname(), in.accountname(), &id);
      out.set_status(status);
      if (status == Store::kExists) out.set_errstr("account exists");
      if (status == 0) {
        out.set_accountid(id);
        // The properties are optional; without them the reply field stays unset.
        if (auto properties = model->VolumeProperties()) *out.mutable_aeprops() = *properties;
      }
      return Reply_(out, answer);
    }
    case kCreateConfirmProc: {
      fs::S3AccountCreateConfirmRequest in;
      in.ParseFromString(request);
      return Refuse<fs::S3AccountCreateConfirmResponse>(
          model->ConfirmAccount(in.domainname(), in.accountname()), answer);
    }
    case kRemoveInitProc: {
      fs::S3AccountRemoveInitRequest in;
      fs::S3AccountRemoveInitResponse out;
      in.ParseFromString(request);
      if (!in.has_creds()) return Refuse<fs::S3AccountRemoveInitResponse>(Store::kAccess, answer);
      int32_t id = 0;
      const int32_t status = model->StartAccountRemoval(in.domainname(), in.accountname(), &id);
      out.set_status(status);
      // The id is sent only on success; after a failure the reply holds the status and perhaps an
      // error text.
      if (status == 0) out.set_accountid(id);
      if (status == Store::kNotEmpty) out.set_errstr("account has buckets");
      if (status == Store::kNotFound) out.set_errstr("no such account");
      return Reply_(out, answer);
    }
    case kRemoveConfirmProc: {
      fs::S3AccountRemoveConfirmRequest in;
      fs::S3AccountRemoveConfirmResponse out;
      in.ParseFromString(request);
      if (!in.has_creds())
        return Refuse<fs::S3AccountRemoveConfirmResponse>(Store::kAccess, answer);
      const int32_t status = model->FinishAccountRemoval(in.accountid());
      out.set_status(status);
      if (status == Store::kNotEmpty) out.set_errstr("account has volumes");
      return Reply_(out, answer);
    }
    default:
      return false;
  }
}

// Guards the map below, not the models in it: ObjectStoreOf releases the lock before its caller
// uses the model.
std::mutex storesLock;
// Keyed by the cluster's address, so an entry has to be dropped before its cluster goes away; a
// later cluster at the same address would otherwise find the old accounts and buckets.
std::map<const Cluster *, std::unique_ptr<ObjectStoreModel>> stores;

}  // namespace

// Creates the model on first use. The reference stays valid while other clusters are added, until
// DropObjectStoreOf is called for this one.
ObjectStoreModel &ObjectStoreOf(const Cluster &cluster) {
  std::lock_guard<std::mutex> lock(storesLock);
  std::unique_ptr<ObjectStoreModel> &store = stores[&cluster];
  if (store == nullptr) store = std::make_unique<ObjectStoreModel>();
  return *store;
}

// Destroys the model, so no program still holding a pointer to it may serve afterwards. A cluster
// without a store is no error.
void DropObjectStoreOf(const Cluster &cluster) {
  std::lock_guard<std::mutex> lock(storesLock);
  stores.erase(&cluster);
}

// Handles the two bucket procedures itself and passes the others to ServeAccount, whose false
// result means that nobody here knows the procedure.
bool ObjStoreProgram::Serve(uint16_t procedure, const std::string &request, std::string_view,
                            Answer *answer) {
  switch (procedure) {
    case kBucketLookupProc: {
      fs::S3LookupBucketRequest in;
      fs::S3LookupBucketResponse out;
      in.ParseFromString(request);
      SimBucket bucket;
      if (!model_->FindBucket(in.domainname(), in.bucketname(), &bucket)) {
        out.set_status(Store::kNotFound);
        return Reply_(out, answer);
      }
      out.set_status(0);
      fs::S3BucketProperties *props = out.mutable_bucketprops();
      FillFid(bucket.dir, props->mutable_bucketdirfid());
      FillFid(bucket.olt, props->mutable_oltfid());
      FillFid(bucket.odt, props->mutable_odtfid());
      FillFid(bucket.f2o, props->mutable_f2ofid());
      // The numbered fields 8 to 10 are the same ones ServeBucketCreateFinish reads, so both
      // places must change together.
      props->set_text7(bucket.account);
      props->set_flag8(bucket.worm);
      props->set_num9(bucket.ownerUid);
      props->set_flag10(bucket.inlineEc);
      return Reply_(out, answer);
    }
    case kBucketRemoveProc: {
      fs::S3RemoveBucketRequest in;
      fs::S3RemoveBucketResponse out;
      in.ParseFromString(request);
      out.set_status(model_->RemoveBucket(in.domainname(), in.text2(), in.bucketname()));
      if (out.status() == Store::kAccess) out.set_errstr("bucket of another account");
      return Reply_(out, answer);
    }
    default:
      return ServeAccount(model_, procedure, request, answer);
  }
}

bool ExtendedProgram::Serve(uint16_t procedure, const std::string &request,
                            std::string_view bulk, Answer *answer) {
  // The extra handler goes first and can thus override a procedure of the wrapped program. It must
  // leave the answer untouched when it returns false, because the wrapped program then fills the
  // same object.
  if (extra_(procedure, request, answer)) return true;
  return inner_->Serve(procedure, request, bulk, answer);
}

// Location and list requests get an answer even when nothing is found. Volume and tier lookups
// instead return false for names and ids the model does not hold, so that the caller can look
// elsewhere.
bool ServeObjectStoreGrix(Store *model, uint16_t procedure, const std::string &request,
                          Answer *answer) {
  switch (procedure) {
    case kBucketLocationProc: {
      fs::grix::GetBucketCreateLocationRequest in;
      fs::grix::GetBucketCreateLocationResponse out;
      in.ParseFromString(request);
      SimAccount account;
      SimObjectVolume volume;
      bool exists = false;
      const bool inlineEc =
          in.ecbuckettype() == fs::grix::GetBucketCreateLocationRequest::INLINE_EC;
      // The order matters: the account has to be found before its domain can be compared, and only
      // then is a volume chosen for it. An account id paired with the wrong domain is refused like
      // an unknown one.
      if (!model->FindAccountById(in.accountid(), &account) || account.domain != in.domain() ||
          !model->BucketVolume(in.accountid(), in.worm(), inlineEc, &volume, &exists)) {
        out.set_status(Store::kInvalid);
        out.set_errmsg("no such account in domain " + in.domain());
        return Reply_(out, answer);
      }
      // With kNotFound the reply still carries the volume's name and path, which tell the caller
      // which volume to create before asking again.
      out.set_status(exists ? 0 : Store::kNotFound);
      out.set_volumename(volume.name);
      out.set_volumepath(volume.path);
      out.set_inlineec(inlineEc);
      if (!exists) {
        out.set_errmsg("volume " + volume.name + " not created yet");
        if (auto properties = model->VolumeProperties()) *out.mutable_aeproperties() = *properties;
      }
      return Reply_(out, answer);
    }
    case kVolumeListProc: {
      fs::grix::AeLookupVolumeListRequest in;
      fs::grix::AeLookupVolumeListResponse out;
      in.ParseFromString(request);
      if (!in.has_creds())
        return Refuse<fs::grix::AeLookupVolumeListResponse>(Store::kAccess, answer);
      SimAccount account;
      if (!model->FindAccountById(in.key().id(), &account)) {
        out.set_status(Store::kNotFound);
        return Reply_(out, answer);
      }
      out.set_status(0);
      // An account without volumes gets status 0 and an empty list.
      for (const SimObjectVolume &volume : model->VolumesOf(in.key().id())) {
        auto *props = out.add_volumes();
        props->set_volumename(volume.name);
        props->set_volumeid(volume.volumeId);
        props->set_flag102(volume.accountsRoot);
      }
      return Reply_(out, answer);
    }
    case kVolumeLookupProc: {
      fs::grix::VolumeLookupRequest in;
      in.ParseFromString(request);
      SimObjectVolume volume;
      if (!in.has_volumename() || !model->FindVolume(in.volumename(), &volume)) return false;
      fs::grix::VolumeLookupResponse out;
      out.set_status(0);
      auto *props = out.mutable_volinfo()->mutable_volproperties();
      props->set_volumename(volume.name);
      props->set_volumeid(volume.volumeId);
      props->set_mounted(volume.mounted);
      // Tier 0 stands for no tier, and the tier properties are then left out of the reply.
      if (volume.tierId != 0) props->mutable_tierprops()->set_tierid(volume.tierId);
      return Reply_(out, answer);
    }
    case kTierLookupProc: {
      fs::grix::TierLookupRequest in;
      in.ParseFromString(request);
      std::string path;
      if (!in.has_tierid() || !model->TierMetaPath(static_cast<uint32_t>(in.tierid()), &path)) {
        return false;
      }
      fs::grix::TierLookupResponse out;
      out.set_status(0);
      out.mutable_tierproperties()->set_metavolumepath(path);
      return Reply_(out, answer);
    }
    default:
      return false;
  }
}

// Returns false for other commands and for requests without credentials. Once a volume command is
// accepted, its failures are reported in the output text, not by the return value.
bool ServeVolumeCommand(Store *model, FsNamespace *names, const GrixModel *grix,
                        uint16_t procedure, const std::string &request, Answer *answer) {
  namespace cm = fs::clustermetrics;
  cm::ExecuteCommandRequest in;
  if (procedure != kExecuteCommandProc || !in.ParseFromString(request) || !in.has_creds()) {
    return false;
  }
  const cm::CommandId command = in.commandid();
  // The last branch below removes the volume without testing the command again, so a command let
  // through here needs a branch of its own before that one.
  if (command != cm::VOLUME_CREATE && command != cm::VOLUME_MOUNT &&
      command != cm::VOLUME_REMOVE) {
    return false;
  }
  std::map<std::string, std::string> options = Options(in.args());
  const std::string name = options["name"];
  std::string error;
  // Presence is tested with count, since a bare option has an empty value and indexing the map
  // would add the key.
  if (name.empty() || options.count("json") == 0) {
    error = "usage: -name and -json are required";
  } else if (command == cm::VOLUME_CREATE) {
    SimObjectVolume volume;
    volume.name = name;
    volume.path = options["path"];
    // A missing or non-numeric id becomes 0.
    volume.accountId = std::atoi(options["objectstoreaccountid"].c_str());
    volume.accountsRoot = options["s3accountsroot"] == "true";
    volume.mounted = true;
    if (options["inlineec"] == "true") volume.tierId = 1;
    SimObjectVolume known;
    // Looking for the name first keeps a repeated create from making directories.
    if (model->FindVolume(name, &known)) {
      error = "volume " + name + " exists";
    } else if (volume.path.empty() ||
               !MakeMountPath(names, grix, CallerOf(in.creds()), volume.path)) {
      error = "cannot mount at " + volume.path;
    } else {
      // The volume is recorded only once its mount path exists, so a failed create leaves no
      // volume in the model.
      model->AddVolume(volume);
    }
  } else if (command == cm::VOLUME_MOUNT) {
    if (!model->SetMounted(name, true)) error = "no volume " + name;
  } else if (!model->RemoveVolume(name)) {
    error = "no volume " + name;
  }
  cm::ExecuteCommandResponse out;
  // The status stays 0 even when the command failed; the outcome is the "OK" or "ERROR" in the
  // output lines.
  out.set_status(0);
  for (const std::string &line : JsonAnswer(error.empty() ? "OK" : "ERROR", error)) {
    out.add_outputlines(line);
  }
  return Reply_(out, answer);
}

// Records a bucket whose directory the caller has already made. The namespace is only read here.
bool ServeBucketCreateFinish(Store *model, const FsNamespace *names, uint16_t procedure,
                             const std::string &request, Answer *answer) {
  if (procedure != kBucketCreateFinishProc) return false;
  fs::S3BucketCreateFinishRequest in;
  in.ParseFromString(request);
  if (!in.has_creds()) return Refuse<fs::S3BucketCreateFinishResponse>(Store::kAccess, answer);
  SimInode parent;
  SimFid dir;
  const fs::S3BucketProperties &props = in.bucketprops();
  // The parent must be a directory, hold an entry with the bucket's name, and that entry must be
  // the very directory the request names. This keeps a stale or mistaken fid out of the model.
  if (!names->Get(FidOf(in.parentfid()), &parent) || parent.type != kDirType ||
      !names->Lookup(FidOf(in.parentfid()), in.bucketname(), &dir) ||
      !(dir == FidOf(props.bucketdirfid()))) {
    fs::S3BucketCreateFinishResponse out;
    out.set_status(Store::kInvalid);
    out.set_errstr("bucket directory not in its parent");
    return Reply_(out, answer);
  }
  SimBucket bucket;
  // The account is taken from the request's text1, not from text7 of the properties, although a
  // bucket lookup later returns it in text7.
  bucket.account = in.text1();
  bucket.name = in.bucketname();
  bucket.dir = dir;
  bucket.olt = FidOf(props.oltfid());
  bucket.odt = FidOf(props.odtfid());
  bucket.f2o = FidOf(props.f2ofid());
  bucket.worm = props.flag8();
  bucket.ownerUid = props.num9();
  bucket.inlineEc = props.flag10();
  fs::S3BucketCreateFinishResponse out;
  out.set_status(model->AddBucket(bucket));
  if (out.status() == Store::kExists) out.set_errstr("bucket exists");
  return Reply_(out, answer);
}

}  // namespace testcluster
}  // namespace tesk
