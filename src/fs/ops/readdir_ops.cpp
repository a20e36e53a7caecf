// Directory listings: with attributes (plus) and counted short listings
// (lite), page by page from the cookie of the last entry returned.
#include <cerrno>

#include "fs/client/fenn_client.h"
#include "fs/ops/namespace_client.h"
#include "fs/readdir_rules.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kReaddirProc = 9;
constexpr uint32_t kSnapshotDirInum = 17;

// A new entry record from a reply entry: its name (at most 255 bytes),
// cookie, and when present its attributes and fid.
DirEntry EntryOf(const fs::ReaddirEnt &ent) {
  DirEntry entry;
  entry.cookie = ent.cookie();
  std::string_view name = ent.name();
  entry.attr.SetName(name.substr(0, kMaxFileNameBytes));
  if (ent.has_attr()) {
    AttrMsgToFileAttr(ent.attr(), &entry.attr);
    entry.attr.fid = ToPlainFid(ent.node());
  }
  return entry;
}

// Pages that neither end the listing nor move its cookie on are counted;
// too many in a row fail the listing instead of asking for ever.
class StallGuard {
 public:
  bool Stalled(bool moved) {
    stalled_ = moved ? 0 : stalled_ + 1;
    return stalled_ >= kMaxEmptyListingPages;
  }

 private:
  int stalled_ = 0;
};

}  // namespace

int NamespaceClient::ListPage(const PlainFid &dir, const char *dirPath,
                              fs::ReaddirRequest *request, fs::ReaddirResponse *reply) {
  reply->Clear();
  ToFidMsg(dir, request->mutable_parent());
  TESK_TRACE(Client, Debug, "ReaddirProc fid %u.%u.%u name %s", dir.cid, dir.cinum, dir.uniq,
             dirPath != nullptr ? dirPath : "");
  return client_->CallFileServer("ReaddirProc", kReaddirProc, request->parent(), false, false,
                                 request, request->mutable_creds(), reply,
                                 ReplyStatusOf<fs::ReaddirResponse>);
}

int NamespaceClient::Readdirplus(const PlainFid &dir, const char *dirPath,
                                 std::vector<DirEntry> *out, const ReaddirplusOptions &options,
                                 bool *eodOut) {
  fs::CredentialsMsg creds;
  if (const int err = Credentials(&creds, nullptr)) return err;
  const uint32_t uid = creds.uid();
  fs::FidMsg dirMsg;
  ToFidMsg(dir, &dirMsg);
  ListingOptions listing;
  listing.flag3 = options.flag3;
  listing.count = options.maxEntries;
  listing.flag8 = options.flag8;
  listing.limit = options.callerPaging ? options.pageSize : 0;
  fs::ReaddirRequest request;
  fs::ReaddirResponse reply;
  uint64_t cookie = options.callerPaging ? options.startCookie : 0;
  FillReaddirRequest(ListingKind::kFull, dirMsg, cookie, listing, creds, &request);
  StallGuard guard;
  for (;;) {
    request.set_cookie(cookie);
    if (const int err = ListPage(dir, dirPath, &request, &reply)) return err;
    const uint64_t sent = cookie;
    for (const fs::ReaddirEnt &ent : reply.entries()) {
      cookie = ent.cookie();
      if (!options.callerPaging && IsDotName(ent.name())) continue;
      DirEntry entry = EntryOf(ent);
      if (ent.has_attr() && ent.attr().type() == fs::FTVolLink) {
        const std::string &volume = ent.attr().text17();
        const int32_t linkType = ent.attr().vollinkattr().type();
        uint32_t cid = 0;
        int err = volumes_ == nullptr ? ENOENT : volumes_->GetCidForVolume(volume, linkType, &cid);
        const PlainFid root{cid, 16, 2};
        if (err == 0) err = Getattr(root, &entry.attr);
        if (err != 0) {
          TESK_TRACE(Client, Info, "Failed to fetch attributes for volume %s, error %d",
                     volume.c_str(), err);
          continue;
        }
        entry.attr.fid = root;
        entry.attr.SetName(ent.name().substr(0, kMaxFileNameBytes));
        if (options.wantVolLinkInfo) {
          entry.volLink = VolLinkInfo{volume, linkType, ToPlainFid(ent.node())};
          entry.attr.type = fs::FTVolLink;
        }
      } else if (!options.skipFidCache && ent.has_attr() && dirPath != nullptr) {
        const std::string path = std::string(dirPath) + "/" + ent.name();
        caches_.InsertFidCache(path, entry.attr.fid, uid);
      }
      if (dir.cinum == kSnapshotDirInum) {
        TESK_TRACE(Client, Debug, "Readdir()::AddSnapMapEntry()");
      }
      out->push_back(std::move(entry));
    }
    if (options.callerPaging || reply.eod()) break;
    if (guard.Stalled(cookie != sent)) {
      TESK_TRACE(Client, Error, "Readdirplus: listing of %s makes no progress at cookie %llu",
                 dirPath != nullptr ? dirPath : "", static_cast<unsigned long long>(cookie));
      return EIO;
    }
    request.set_num6(NextReaddirLimit(request.num6()));
  }
  if (eodOut != nullptr) *eodOut = reply.eod();
  return 0;
}

int NamespaceClient::Readdirlite(const PlainFid &dir, const char *dirPath,
                                 std::vector<DirEntry> *out, bool flag8, int32_t count,
                                 uint64_t startCookie, bool flag3, bool flag10, bool flag11,
                                 bool *eodOut) {
  fs::CredentialsMsg creds;
  if (const int err = Credentials(&creds, nullptr)) return err;
  fs::FidMsg dirMsg;
  ToFidMsg(dir, &dirMsg);
  ListingOptions listing;
  listing.flag3 = flag3;
  listing.flag8 = flag8;
  listing.flag10 = flag10;
  listing.flag11 = flag11;
  listing.count = count > 0 ? static_cast<uint32_t>(count) : 0;
  fs::ReaddirRequest request;
  fs::ReaddirResponse reply;
  uint64_t cookie = startCookie;
  FillReaddirRequest(ListingKind::kShort, dirMsg, cookie, listing, creds, &request);
  StallGuard guard;
  for (;;) {
    request.set_cookie(cookie);
    if (const int err = ListPage(dir, dirPath, &request, &reply)) return err;
    const uint64_t sent = cookie;
    for (const fs::ReaddirEnt &ent : reply.entries()) {
      cookie = ent.cookie();
      if (IsDotName(ent.name())) continue;
      out->push_back(EntryOf(ent));
    }
    if (count > 0) {
      if (out->size() >= static_cast<size_t>(count)) break;
      request.set_count(static_cast<uint32_t>(count - static_cast<int32_t>(out->size())));
    }
    if (reply.eod()) break;
    if (guard.Stalled(cookie != sent)) {
      TESK_TRACE(Client, Error, "Readdirlite: listing of %s makes no progress at cookie %llu",
                 dirPath != nullptr ? dirPath : "", static_cast<unsigned long long>(cookie));
      return EIO;
    }
  }
  if (eodOut != nullptr) *eodOut = reply.eod();
  return 0;
}

}  // namespace tesk
