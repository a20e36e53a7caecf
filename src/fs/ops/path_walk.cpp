// Path to fid: the path cache, the dirent cache, then path-walk requests
// that the file servers answer as far as they can; the client follows
// symbolic links, crosses volume links and continues in other containers.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "fs/client/fenn_client.h"
#include "fs/client/request_line.h"
#include "fs/ops/namespace_client.h"
#include "fs/path_walk_rules.h"
#include "ostracommon.pb.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kPathWalkPlusProc = 21;
constexpr int kTooManyLinks = kAlready;
constexpr int kAtBucket = fs::ES3Bucket;
constexpr const char kClusterPrefix[] = "/tesk/";
constexpr const char kUriPrefix[] = "teskfs://";

std::string Join(const std::vector<std::string> &parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) out += "/" + parts[i];
  return out;
}

std::vector<std::string> Tail(const std::vector<std::string> &parts, size_t from) {
  return std::vector<std::string>(parts.begin() + static_cast<long>(from), parts.end());
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

unsigned long long U(uint32_t value) { return value; }

// Errors of a walk that are logged at debug level only.
bool QuietWalkError(int error) {
  return error == kOtherCluster || error == kQuietLookupError || error == kTierOverwrite;
}

}  // namespace

// The state of one resolution (one Lookupfid).
class NamespaceClient::Walk {
 public:
  Walk(NamespaceClient *ops, const WalkOptions &who, uint32_t uid, bool follow, FileAttr *attr,
       std::string *trail, WalkTrace *trace, const std::string *cachePath)
      : ops_(ops), who_(who), uid_(uid), follow_(follow), attr_(attr), trail_(trail),
        trace_(trace), cachePath_(cachePath) {}

  // Resolves base components [offset..] from `reqStart`; `base` is the
  // whole path from `baseStart`.
  int Run(const PlainFid &baseStart, std::vector<std::string> base, const PlainFid &reqStart,
          size_t offset, int volumeLinks, PlainFid *out) {
    const int err = Resolve(baseStart, std::move(base), reqStart, offset, volumeLinks, out);
    if (err != 0) {
      const std::string path = Join(base_, 0);
      if (QuietWalkError(err)) {
        TESK_TRACE(Client, Debug, "Pathwalk failed with error %lld for fid %llu.%llu.%llu,path %s",
                   static_cast<long long>(err), U(lastStart_.cid), U(lastStart_.cinum),
                   U(lastStart_.uniq), path.c_str());
      } else {
        TESK_TRACE(Client, Error, "Pathwalk failed with error %lld for fid %llu.%llu.%llu,path %s",
                   static_cast<long long>(err), U(lastStart_.cid), U(lastStart_.cinum),
                   U(lastStart_.uniq), path.c_str());
      }
    }
    return err;
  }

 private:
  int Resolve(const PlainFid &baseStart, std::vector<std::string> base, const PlainFid &reqStart,
              size_t offset, int volumeLinks, PlainFid *out) {
    baseStart_ = baseStart;
    base_ = std::move(base);
    PlainFid start = reqStart;
    std::vector<std::string> comps = Tail(base_, offset);
    if (comps.empty()) comps.emplace_back(".");
    int symlinks = 0;
    for (;;) {
      fs::PathWalkPlusRequest request;
      fs::PathWalkPlusResponse reply;
      ToFidMsg(start, request.mutable_parent());
      for (const std::string &c : comps) request.add_components(c);
      // Sent either way: a server stops at buckets only when asked.
      request.set_abortats3bucket(who_.abortAtS3Bucket);
      lastStart_ = start;
      const std::string walked = Join(comps, 0);
      TESK_TRACE(Client, Debug,
                 "Pathwalk of %s started, pfid %llu.%llu.%llu basePath rootfid %llu.%llu.%llu "
                 "isTable %d abortAtS3Bucket %d",
                 walked.c_str(), U(start.cid), U(start.cinum), U(start.uniq), U(baseStart_.cid),
                 U(baseStart_.cinum), U(baseStart_.uniq), 0, who_.abortAtS3Bucket ? 1 : 0);
      int err = ops_->CallAs(who_, kPathWalkPlusProc, "PathWalkPlusProc", request.parent(),
                             &request, request.mutable_creds(), &reply,
                             ReplyStatusOf<fs::PathWalkPlusResponse>, [&](RequestLineUse use) {
                               TESK_REQUEST_LINE(use, "PathWalkPlus pfid %llu.%llu.%llu path %s",
                                                 U(start.cid), U(start.cinum), U(start.uniq),
                                                 walked.c_str());
                             });
      // A reply never answers more components than were asked.
      const size_t n = static_cast<size_t>(reply.results_size());
      received_ += n;
      TESK_TRACE(Client, Debug,
                 "PathWalk: File %s, resp status %lld, PathWalk status %lld, number of "
                 "components %u numRcvdEntries = %lld, number of components received %u",
                 walked.c_str(), static_cast<long long>(reply.status()),
                 static_cast<long long>(reply.walkstatus()), static_cast<unsigned>(comps.size()),
                 static_cast<long long>(n), static_cast<unsigned>(received_));
      if (n > comps.size()) return EINVAL;
      if (err == ENOENT && crossed_.active && crossed_.volume != retriedVolume_) {
        // The volume may have moved since its container was looked up:
        // forget that answer and cross the link once more.
        TESK_TRACE(Client, Info, "Pathwalk - could be a stale volume %s retry once again",
                   crossed_.volume.c_str());
        retriedVolume_ = crossed_.volume;
        ops_->volumes_->ResetVolumeNameEntry(crossed_.volume);
        ops_->caches_.direntCache().RemoveDirentCache(crossed_.linkParent, crossed_.linkName);
        start = crossed_.start;
        comps = crossed_.comps;
        offset = crossed_.offset;
        --volumeLinks;
        crossed_.active = false;
        continue;
      }
      if (err != 0) {
        Trace(reply, start, comps);
        return err;
      }
      const WalkReading reading = ReadPathWalkReply(reply);
      if (reading.outcome == WalkOutcome::kFailed) {
        Trace(reply, start, comps);
        if (reply.status() == 0) {
          TESK_TRACE(Client, Error,
                     "PathWalk failed with unknown status %lld for fid %llu.%llu.%llu",
                     static_cast<long long>(reply.walkstatus()), U(start.cid), U(start.cinum),
                     U(start.uniq));
        }
        return reading.status;
      }
      // A bucket is not entered: a later walk that asks to stop there must
      // meet it at the server again.
      if (reading.outcome != WalkOutcome::kStopAtBucket) {
        ops_->caches_.InsertDirentCache(start, reply.walkstatus(), request, reply, uid_,
                                        &ops_->caches_.direntCache());
      }
      const fs::PathWalkComponentResult &last = reply.results(static_cast<int>(n - 1));
      const PlainFid lastFid = ToPlainFid(last.node());
      const PlainFid lastParent = n >= 2 ? ToPlainFid(reply.results(static_cast<int>(n - 2)).node())
                                         : start;
      const std::string lastName = comps[n - 1];
      std::vector<std::string> remaining = Tail(comps, n);
      switch (reading.outcome) {
        case WalkOutcome::kDone:
          TESK_TRACE(Client, Debug, "PathWalk: WalkDone File %s, resp fid %llu.%llu.%llu",
                     walked.c_str(), U(lastFid.cid), U(lastFid.cinum), U(lastFid.uniq));
          return Finish(lastFid, last.attr(), out);
        case WalkOutcome::kFollowSymlink: {
          if (++symlinks >= LookupCache::kMaxVolumeLinks) {
            TESK_TRACE(Client, Error,
                       "Pathwalk failed, exceed MAX_SYMLINKS_TRAVERSED for %s with pfid "
                       "%llu.%llu.%llu",
                       Join(base_, 0).c_str(), U(start.cid), U(start.cinum), U(start.uniq));
            return kTooManyLinks;
          }
          if (remaining.empty() && !follow_) {
            // The path cache holds what a path leads to with links
            // followed: the link itself is never stored there.
            cachePath_ = nullptr;
            return Finish(lastFid, last.attr(), out);
          }
          ops_->caches_.UpdateDirentCache(lastParent, lastName, lastFid, DirentKind::kSymlink,
                                          uid_, &ops_->caches_.direntCache());
          crossed_.active = false;
          err = FollowSymlink(lastFid, offset + n, remaining, &start, &comps);
          if (err != 0) return err;
          offset = 0;
          // The path the link leads to may be known already, whole or in part.
          switch (ResumeFromDirentCache(&start, &comps, &offset, &volumeLinks, out)) {
            case Resumed::kDone:
              return 0;
            case Resumed::kStaleAttributes:
              // Forgotten; the request from the link's target goes out.
              ops_->caches_.DeleteFidCacheEntry(Join(base_, 0), nullptr);
              break;
            case Resumed::kWalk:
              break;
          }
          break;
        }
        case WalkOutcome::kFollowVolumeLink: {
          if (++volumeLinks >= LookupCache::kMaxVolumeLinks) {
            TESK_TRACE(Client, Error,
                       "Pathwalk failed, exceed MAX_VOLLINKS_TRAVERSED for %s with pfid "
                       "%llu.%llu.%llu",
                       Join(base_, 0).c_str(), U(start.cid), U(start.cinum), U(start.uniq));
            return kTooManyLinks;
          }
          TESK_TRACE(Client, Debug, "PathWalk: crossing volume %s vtype %llu",
                     last.attr().text17().c_str(),
                     static_cast<unsigned long long>(last.attr().vollinkattr().type()));
          uint32_t cid = 0;
          bool fromTable = false;
          err = ops_->volumes_ == nullptr
                    ? ENOENT
                    : ops_->volumes_->GetCidForVolume(last.attr().text17(),
                                                      last.attr().vollinkattr().type(), &cid,
                                                      &fromTable);
          // Only a remembered answer may have gone stale: one just asked
          // for is not asked for again.
          crossed_ = Crossing{fromTable, last.attr().text17(), lastParent, lastName, start, comps,
                              offset};
          TESK_TRACE(Client, Debug,
                     "PathWalk: WalkAbortedAtVolLink File %s, Processed volLink, err %lld",
                     walked.c_str(), static_cast<long long>(err));
          if (err != 0) return err;
          // The caller of a walk that ends at the link learns what it mounts.
          if (attr_ != nullptr && remaining.empty()) {
            volLink_ = VolLinkInfo{last.attr().text17(),
                                   static_cast<int32_t>(last.attr().vollinkattr().type()), lastFid};
          }
          start = PlainFid{cid, 16, 2};
          ops_->caches_.UpdateDirentCache(lastParent, lastName, start, DirentKind::kVolumeLink,
                                          uid_, &ops_->caches_.direntCache());
          offset += n;
          comps = remaining.empty() ? std::vector<std::string>{"."} : remaining;
          break;
        }
        case WalkOutcome::kContinueInContainer:
          // A snapshot's container is served where its read-write one is.
          for (const fs::PathWalkComponentResult &result : reply.results()) {
            if (result.has_snapmap()) {
              ops_->client_->locations()->AddSnapMapEntry(result.snapmap().snapcid(),
                                                          result.snapmap().rwcid());
            }
          }
          crossed_.active = false;
          start = lastFid;
          offset += n;
          comps = remaining.empty() ? std::vector<std::string>{"."} : remaining;
          break;
        case WalkOutcome::kStopAtBucket:
          *out = lastFid;
          AddTrailPath("", remaining);
          return kAtBucket;
        case WalkOutcome::kFailed:
          return EINVAL;
      }
    }
  }

 private:
  enum class Resumed { kWalk, kDone, kStaleAttributes };

  // Looks the whole path of the request up in the dirent cache: the walk
  // goes on from the longest known part (kWalk), or ends at the fid the
  // cache knows with its attributes when asked (kDone; kStaleAttributes
  // when those cannot be had).
  Resumed ResumeFromDirentCache(PlainFid *start, std::vector<std::string> *comps, size_t *offset,
                                int *volumeLinks, PlainFid *out) {
    // The caches know nothing of buckets (as at the walk's start).
    if (who_.abortAtS3Bucket) return Resumed::kWalk;
    const std::string path = Join(base_, 0);
    std::string_view stripped = path;
    while (!stripped.empty() && stripped.front() == '/') stripped.remove_prefix(1);
    PlainFid found;
    std::string_view rest;
    int crossed = 0;
    if (stripped.empty() || !ops_->caches_.LookupDirentCache(baseStart_, stripped, &found, &rest,
                                                             &crossed, uid_)) {
      return Resumed::kWalk;
    }
    *volumeLinks += crossed;
    if (rest.empty()) {
      if (attr_ != nullptr && ops_->GetattrAs(who_, found, attr_, false) != 0) {
        return Resumed::kStaleAttributes;
      }
      *out = found;
      return Resumed::kDone;
    }
    *start = found;
    *comps = SplitPathComponents(rest);
    *offset = base_.size() - std::min(comps->size(), base_.size());
    return Resumed::kWalk;
  }

  int Finish(const PlainFid &fid, const fs::AttrMsg &attrs, PlainFid *out) {
    *out = fid;
    ops_->inodes_->CreateOrUpdate(fid, nullptr, &attrs, false, true, true, nullptr, false);
    if (attr_ != nullptr) {
      AttrMsgToFileAttr(attrs, attr_);
      attr_->fid = fid;
      if (volLink_) {
        attr_->isVolLink = true;
        attr_->volLinkType = volLink_->linkType;
        attr_->volLinkTarget = volLink_->linkFid;
        std::snprintf(attr_->volLinkName, sizeof attr_->volLinkName, "%s",
                      volLink_->name.c_str());
      }
    }
    if (cachePath_ != nullptr) {
      TESK_TRACE(Client, Debug, "PathWalk: Adding %s Fid %llu.%llu.%llu to Fidcache",
                 cachePath_->c_str(), U(fid.cid), U(fid.cinum), U(fid.uniq));
      ops_->caches_.InsertFidCache(*cachePath_, fid, uid_);
    }
    return 0;
  }

  void Trace(const fs::PathWalkPlusResponse &reply, const PlainFid &start,
             const std::vector<std::string> &comps) {
    if (trace_ == nullptr) return;
    const size_t n = static_cast<size_t>(reply.results_size());
    trace_->lastFound = n > 0 ? ToPlainFid(reply.results(static_cast<int>(n - 1)).node()) : start;
    trace_->missing = Tail(comps, n);
    trace_->walkStatus = reply.walkstatus();
  }

  // The path the walk leaves to its caller: `path` and the components not
  // yet answered.
  void AddTrailPath(const std::string &path, const std::vector<std::string> &remaining) {
    TESK_TRACE(Client, Debug, "AddTrailPath: path = %s, rcvd = %lld, sent = %lld, req.size = %lld",
               path.c_str(), static_cast<long long>(received_),
               static_cast<long long>(received_ + remaining.size()),
               static_cast<long long>(base_.size()));
    const std::string trail = path + Join(remaining, 0);
    if (trail_ != nullptr) {
      *trail_ = trail;
      TESK_TRACE(Client, Debug, "AddTrailPath: trailpath %s", trail.c_str());
    }
  }

  int LeaveCluster(const std::string &target, const std::vector<std::string> &remaining) {
    AddTrailPath(target, remaining);
    return kOtherCluster;
  }

  // Rebuilds the request from the link's target; `consumed` counts the base
  // components up to and including the link.
  int FollowSymlink(const PlainFid &link, size_t consumed,
                    const std::vector<std::string> &remaining, PlainFid *start,
                    std::vector<std::string> *comps) {
    char buffer[kMaxPathBytes + 1];
    if (const int err = ops_->ReadlinkAs(who_, link, buffer, sizeof buffer)) return err;
    std::string target = buffer;
    if (StartsWith(target, kUriPrefix)) return LeaveCluster(target, remaining);
    if (StartsWith(target, kClusterPrefix)) {
      const std::string rest = target.substr(std::strlen(kClusterPrefix));
      const std::string cluster = rest.substr(0, rest.find('/'));
      const char *own = ops_->client_->clusterName();
      if (own == nullptr || cluster != own) return LeaveCluster(target, remaining);
      target = rest.find('/') == std::string::npos ? "/" : rest.substr(rest.find('/'));
    }
    std::vector<std::string> next;
    if (!target.empty() && target[0] == '/') {
      *start = ops_->RootFid();
    } else {
      size_t steps = 0;
      std::string_view t = target;
      for (;;) {
        if (StartsWith(t, "../")) {
          ++steps;
          t.remove_prefix(3);
        } else if (StartsWith(t, "./")) {
          t.remove_prefix(2);
        } else if (StartsWith(t, "/")) {
          t.remove_prefix(1);
        } else {
          break;
        }
      }
      if (t == "..") ++steps, t = "";
      if (steps > consumed) {
        TESK_TRACE(Client, Error, "GetFullPathComponentsFromRelativePath failed");
        return EINVAL;
      }
      const size_t keep = consumed >= steps + 1 ? consumed - steps - 1 : 0;
      next.assign(base_.begin(), base_.begin() + static_cast<long>(keep));
      target = std::string(t);
      *start = baseStart_;
    }
    for (const std::string &c : SplitPathComponents(target)) {
      if (c != ".") next.push_back(c);
    }
    TESK_TRACE(Client, Debug, "ProcessSymLinkInResponse: path = %s, rcvd = %lld, sent = %lld",
               target.c_str(), static_cast<long long>(received_),
               static_cast<long long>(received_ + remaining.size()));
    next.insert(next.end(), remaining.begin(), remaining.end());
    if (Join(next, 0).size() > kMaxPathBytes) return ENAMETOOLONG;
    if (next.empty()) next.emplace_back(".");
    base_ = next;
    baseStart_ = *start;
    *comps = next;
    return 0;
  }

  NamespaceClient *ops_;
  const WalkOptions &who_;
  uint32_t uid_;
  bool follow_;
  FileAttr *attr_;
  std::string *trail_;
  WalkTrace *trace_;
  const std::string *cachePath_;
  PlainFid baseStart_;
  std::vector<std::string> base_;
  // The request as it stood before the last volume link was crossed.
  struct Crossing {
    bool active = false;
    std::string volume;
    PlainFid linkParent;
    std::string linkName;
    PlainFid start;
    std::vector<std::string> comps;
    size_t offset = 0;
  } crossed_;
  std::string retriedVolume_;
  // The volume link that is the walk's last component, for the attributes.
  std::optional<VolLinkInfo> volLink_;
  PlainFid lastStart_;   // where the last request started
  size_t received_ = 0;  // components answered by all replies so far
};

int NamespaceClient::Lookupfid(std::string_view path, PlainFid *fid, FileAttr *attr, bool follow,
                               const PlainFid *start, std::string *trail, bool *fromCache,
                               bool skipCaches, WalkTrace *walkTrace) {
  return LookupfidFor(WalkOptions{}, path, fid, attr, follow, start, trail, fromCache, skipCaches,
                      walkTrace);
}

int NamespaceClient::LookupfidAs(const char *userName, std::string_view path, PlainFid *fid,
                                 FileAttr *attr, bool follow, const PlainFid *start,
                                 std::string *trail, bool *fromCache, bool skipCaches) {
  WalkOptions who;
  who.userName = userName;
  return LookupfidFor(who, path, fid, attr, follow, start, trail, fromCache, skipCaches, nullptr);
}

int NamespaceClient::LookupfidWith(const WalkOptions &options, std::string_view path,
                                   PlainFid *fid, FileAttr *attr, bool follow,
                                   const PlainFid *start, std::string *trail, bool *fromCache,
                                   bool skipCaches) {
  return LookupfidFor(options, path, fid, attr, follow, start, trail, fromCache, skipCaches,
                      nullptr);
}

int NamespaceClient::LookupfidFor(const WalkOptions &who, std::string_view path, PlainFid *fid,
                                  FileAttr *attr, bool follow, const PlainFid *start,
                                  std::string *trail, bool *fromCache, bool skipCaches,
                                  WalkTrace *walkTrace) {
  // A trailing '/' names a directory: anything else found there is
  // ENOTDIR, as in POSIX path resolution.
  if (path.size() <= 1 || path.back() != '/') {
    return WalkPath(who, path, fid, attr, follow, start, trail, fromCache, skipCaches, walkTrace);
  }
  FileAttr own;
  FileAttr *seen = attr != nullptr ? attr : &own;
  int err = WalkPath(who, path, fid, seen, follow, start, trail, fromCache, skipCaches, walkTrace);
  if (err == 0 && !seen->filled) err = GetattrAs(who, *fid, seen, false);
  if (err == 0 && seen->type != fs::FTDirectory) return ENOTDIR;
  return err;
}

int NamespaceClient::WalkPath(const WalkOptions &who, std::string_view path, PlainFid *fid,
                              FileAttr *attr, bool follow, const PlainFid *start,
                              std::string *trail, bool *fromCache, bool skipCaches,
                              WalkTrace *walkTrace) {
  const PlainFid base = start != nullptr ? *start : RootFid();
  TESK_TRACE(Client, Debug, "PathWalk: startFid %llu.%llu.%llu path %s", U(base.cid),
             U(base.cinum), U(base.uniq), std::string(path).c_str());
  uint32_t uid = 0;
  if (const int err = RequestUidFor(who, &uid)) {
    if (err == EINVAL) {
      TESK_TRACE(Client, Error,
                 "PathWalk failed for path %s startfid %llu.%llu.%llu GetCallerUid error %lld",
                 std::string(path).c_str(), U(base.cid), U(base.cinum), U(base.uniq),
                 static_cast<long long>(err));
    }
    return err;
  }
  if (fromCache != nullptr) *fromCache = false;
  if (attr != nullptr) *attr = FileAttr{};
  std::string full(path);
  if (full.size() > 1 && full.back() == '/') full.pop_back();
  const std::vector<std::string> comps = SplitPathComponents(full);
  const std::vector<std::string> baseComps =
      comps.size() == 1 && comps[0] == "." ? std::vector<std::string>{} : comps;
  const std::string *cachePath = start == nullptr ? &full : nullptr;

  const auto fromCached = [&](const PlainFid &found) {
    if (attr != nullptr && GetattrAs(who, found, attr, false) != 0) {
      caches_.DeleteFidCacheEntry(full, nullptr);
      return false;
    }
    *fid = found;
    if (fromCache != nullptr) *fromCache = true;
    return true;
  };
  // The caches know nothing of buckets: a walk that must stop at one asks
  // the servers.
  if (!skipCaches && !who.abortAtS3Bucket) {
    PlainFid found;
    if (start == nullptr && follow && caches_.LookupFidCache(full, &found, uid) &&
        fromCached(found)) {
      return 0;
    }
    std::string_view stripped = full;
    while (!stripped.empty() && stripped.front() == '/') stripped.remove_prefix(1);
    std::string_view rest;
    int volumeLinks = 0;
    const bool hit = !stripped.empty() &&
                     caches_.LookupDirentCache(base, stripped, &found, &rest, &volumeLinks, uid);
    if (!stripped.empty()) {
      TESK_TRACE(Client, Debug,
                 "LookupDirentCache: pfid %llu.%llu.%llu returnfid %llu.%llu.%llu found %u "
                 "leftover %s",
                 U(base.cid), U(base.cinum), U(base.uniq), U(found.cid), U(found.cinum),
                 U(found.uniq), hit ? 1U : 0U, std::string(rest).c_str());
    }
    if (hit) {
      if (rest.empty()) {
        if (fromCached(found)) return 0;
      } else {
        const size_t restCount =
            std::min(SplitPathComponents(rest).size(), baseComps.size());
        Walk walk(this, who, uid, follow, attr, trail, walkTrace, cachePath);
        const int err = walk.Run(base, baseComps, found, baseComps.size() - restCount,
                                 volumeLinks, fid);
        if (err != ESTALE && err != ENOTDIR) return err;
        // The cached start went stale: forget it and walk the whole path.
        caches_.DeleteFidCacheEntry(full, nullptr);
      }
    }
  }
  Walk walk(this, who, uid, follow, attr, trail, walkTrace, cachePath);
  return walk.Run(base, baseComps, base, 0, 0, fid);
}

}  // namespace tesk
