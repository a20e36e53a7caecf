// Directory listings: with attributes (plus) and counted short listings
// (lite), page by page from the cookie of the last entry returned.
#include <cerrno>

#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/client/request_line.h"
#include "fs/ops/namespace_client.h"
#include "fs/readdir_rules.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kReaddirProc = 9;
constexpr uint32_t kSnapshotDirInum = 17;

unsigned long long U(uint64_t value) { return value; }

// The end of a successful listing: its status, and the end-of-directory
// flag when the caller asked for it.
void LogEnd(const char *kind, const bool *eodOut, const PlainFid &dir, int status) {
  if (eodOut != nullptr) {
    TESK_TRACE(Client, Debug, "Readdirplus: eod = %s %llu.%llu.%llu", *eodOut ? "TRUE" : "FALSE",
               U(dir.cid), U(dir.cinum), U(dir.uniq));
  }
  if (kind[0] == 'p') {
    TESK_TRACE(Client, Debug, "Readdirplus: resp status %lld", static_cast<long long>(status));
  } else {
    TESK_TRACE(Client, Debug, "Readdirlite: resp status %lld", static_cast<long long>(status));
  }
}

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
  const char *path = dirPath != nullptr ? dirPath : "";
  return client_->CallFileServer(
      "ReaddirProc", kReaddirProc, request->parent(), false, false, request,
      request->mutable_creds(), reply, ReplyStatusOf<fs::ReaddirResponse>,
      [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "ReaddirProc fid %llu.%llu.%llu name %s", U(dir.cid),
                          U(dir.cinum), U(dir.uniq), path);
      });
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
  const char *path = dirPath != nullptr ? dirPath : "";
  for (;;) {
    request.set_cookie(cookie);
    if (const int err = ListPage(dir, dirPath, &request, &reply)) return err;
    const uint64_t sent = cookie;
    TESK_TRACE(Client, Debug, "Readdirplus: resp Dir = %s, eod = %lld, numents = %lld, %llu",
               path, static_cast<long long>(reply.eod()),
               static_cast<long long>(reply.entries_size()), U(sent));
    for (const fs::ReaddirEnt &ent : reply.entries()) {
      cookie = ent.cookie();
      if (!options.callerPaging && IsDotName(ent.name())) continue;
      TESK_TRACE(Client, Debug, "Readdirplus: Entry name \"%s\" node %llu.%llu.%llu cookie 0x%llx",
                 ent.name().c_str(), U(ent.node().cid()), U(ent.node().cinum()),
                 U(ent.node().uniq()), U(ent.cookie()));
      DirEntry entry = EntryOf(ent);
      if (ent.has_attr() && ent.attr().type() == fs::FTVolLink) {
        const std::string &volume = ent.attr().text17();
        const int32_t linkType = ent.attr().vollinkattr().type();
        TESK_TRACE(Client, Debug, "Readdirplus: Vollink for vol %s vtype %lld in Rdplus",
                   volume.c_str(), static_cast<long long>(linkType));
        uint32_t cid = 0;
        bool fromTable = false;
        int err = volumes_ == nullptr
                      ? ENOENT
                      : volumes_->GetCidForVolume(volume, linkType, &cid, &fromTable);
        const PlainFid root{cid, 16, 2};
        if (err == 0) err = Getattr(root, &entry.attr);
        if (err != 0) {
          TESK_TRACE(Client, Info,
                     "Failed to fetch attributes for volume %s, error %lldfor fid %llu.%llu.%llu",
                     volume.c_str(), static_cast<long long>(err), U(dir.cid), U(dir.cinum),
                     U(dir.uniq));
          continue;
        }
        entry.attr.fid = root;
        entry.attr.SetName(ent.name().substr(0, kMaxFileNameBytes));
        if (options.wantVolLinkInfo) {
          entry.volLink = VolLinkInfo{volume, linkType, ToPlainFid(ent.node())};
          entry.attr.type = fs::FTVolLink;
        }
      } else if (!options.skipFidCache && ent.has_attr() && dirPath != nullptr) {
        // The child's path is made in a path buffer: one that does not
        // fit is not cached (cut, it would name another file).
        const std::string path = std::string(dirPath) + "/" + ent.name();
        if (path.size() <= kMaxCachedPathBytes) {
          caches_.InsertFidCache(path, entry.attr.fid, uid);
        }
      }
      if (dir.cinum == kSnapshotDirInum) {
        TESK_TRACE(Client, Debug, "Readdir()::AddSnapMapEntry()");
        client_->locations()->AddSnapMapEntry(ent.node().cid(), dir.cid);
      }
      TESK_TRACE(Client, Debug, "Readdirplus: name = %s", ent.name().c_str());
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
  LogEnd("plus", eodOut, dir, reply.status());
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
  const char *path = dirPath != nullptr ? dirPath : "";
  for (;;) {
    request.set_cookie(cookie);
    if (const int err = ListPage(dir, dirPath, &request, &reply)) return err;
    const uint64_t sent = cookie;
    TESK_TRACE(Client, Debug, "Readdirlite: resp Dir = %s, eod = %d, numents = %d", path,
               reply.eod() ? 1 : 0, reply.entries_size());
    for (const fs::ReaddirEnt &ent : reply.entries()) {
      cookie = ent.cookie();
      if (IsDotName(ent.name())) continue;
      TESK_TRACE(Client, Debug, "Readdirlite: Entry name \"%s\" node %llu.%llu.%llu cookie 0x%llx",
                 ent.name().c_str(), U(ent.node().cid()), U(ent.node().cinum()),
                 U(ent.node().uniq()), U(ent.cookie()));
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
  LogEnd("lite", eodOut, dir, reply.status());
  return 0;
}

}  // namespace tesk
