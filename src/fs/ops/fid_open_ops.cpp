// Opens by fid with server addresses the caller already knows, the root of
// a container, and the paged inode listing of a container.
#include <cerrno>
#include <vector>

#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/client/request_line.h"
#include "fs/ops/file_type_name.h"
#include "fs/ops/namespace_client.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "wire/listing.h"

namespace tesk {

namespace {

constexpr uint16_t kGetRootProc = 63;
constexpr uint16_t kGetInodeAttributesProc = 200;
// Reported by both opens when the inode table hands back no inode.
constexpr int kTooManyOpens = kFileTableFull;

}  // namespace

// Gives the location table the server addresses a caller already holds for a container. The two
// arrays run in parallel and must both have count elements. A caller that knows none may pass null
// or a count of zero, and the table is then left as it is.
void NamespaceClient::AddEntriesForCid(uint32_t cid, const IpAddr *addresses,
                                       const uint16_t *ports, int count,
                                       const char *callerName) {
  if (addresses == nullptr || ports == nullptr || count <= 0) return;
  const std::vector<IpAddr> known(addresses, addresses + count);
  const std::vector<uint16_t> knownPorts(ports, ports + count);
  client_->locations()->AddEntriesForCid(cid, known, knownPorts, callerName);
}

// Opens the regular file called name in the directory parent: a lookup, a fetch of attributes if
// the lookup brought none, a type check, then an inode from the table. Failure returns null with
// the reason in *err, which must not be null; success sets *err to 0.
Inode *NamespaceClient::OpenFid(const PlainFid &parent, const std::string &name,
                                const IpAddr *addresses, const uint16_t *ports, int count,
                                int *err) {
  TESK_TRACE(Client, Debug, ">OpenFid: file %s, pfid %u.%u.%u, numIps %lld", name.c_str(),
             parent.cid, parent.cinum, parent.uniq, static_cast<long long>(count));
  // Comes before the lookup, since that is the first call that can make use of the addresses.
  AddEntriesForCid(parent.cid, addresses, ports, count, "OpenFid");
  PlainFid fid;
  FileAttr attr;
  if ((*err = Lookupfid(name, &fid, &attr, false, &parent, nullptr)) != 0) {
    // This one error is traced at debug level to keep the error log quiet; the caller gets it like
    // the others.
    if (*err == kQuietLookupError) {
      TESK_TRACE(Client, Debug, "OpenFid failed for file %s, LookupFid error %s(%lld)",
                 name.c_str(), ApiCommonErrorString(*err), static_cast<long long>(*err));
    } else {
      TESK_TRACE(Client, Error, "OpenFid failed for file %s, LookupFid error %s(%lld)",
                 name.c_str(), ApiCommonErrorString(*err), static_cast<long long>(*err));
    }
    return nullptr;
  }
  // A lookup can succeed without attributes. The type check below needs them, so they are fetched
  // by fid.
  if (!attr.filled && (*err = Getattr(fid, &attr)) != 0) {
    TESK_TRACE(Client, Error, "OpenFid failed for file %s, Gettatr failed error %s(%lld)",
               name.c_str(), ApiCommonErrorString(*err), static_cast<long long>(*err));
    return nullptr;
  }
  // Only regular files: a final symbolic link is not followed.
  if (attr.type != fs::FTRegular) {
    TESK_TRACE(Client, Error, "OpenFid failed for file %s, attempt to open a %s", name.c_str(),
               FileTypeName(attr.type));
    *err = EINVAL;
    return nullptr;
  }
  attr.fid = fid;
  Inode *inode = inodes_->CreateOrUpdate(fid, &attr, nullptr, true, false, true, nullptr, false);
  if (inode == nullptr) {
    *err = kTooManyOpens;
    return nullptr;
  }
  // An inode that was already in the table may have a client, and keeps it; a fresh one gets this
  // client.
  if (inode->GetFennClient() == nullptr) inode->SetFennClient(client_);
  TESK_TRACE(Client, Debug, "<OpenFid: file %s, pfid %u.%u.%u, allocated inode %p",
             name.c_str(), parent.cid, parent.cinum, parent.uniq, static_cast<void *>(inode));
  *err = 0;
  return inode;
}

// Opens a file by fid alone, with no lookup and no type check: the caller vouches that fid is a
// regular file with these sizes. It shares the inode table and the null-with-*err convention with
// OpenFid.
Inode *NamespaceClient::OpenFidWithParams(const PlainFid &fid, const IpAddr *addresses,
                                          const uint16_t *ports, int count, uint64_t chunkSize,
                                          uint64_t fileSize, int *err) {
  TESK_TRACE(Client, Debug, ">OpenFid: Fid %u.%u.%u, chunksize %llu, filesize %llu", fid.cid,
             fid.cinum, fid.uniq, static_cast<unsigned long long>(chunkSize),
             static_cast<unsigned long long>(fileSize));
  AddEntriesForCid(fid.cid, addresses, ports, count, "OpenFidWithParams");
  // No server is asked: the caller's sizes make the attributes.
  FileAttr attr;
  // These two flags are assumed for every file opened this way, as the caller passes nothing about
  // them.
  attr.compress = true;
  attr.dataInPrimaryFid = true;
  attr.chunkSize = chunkSize;
  attr.fileSize = fileSize;
  attr.type = fs::FTRegular;
  attr.fid = fid;
  // An inode already open keeps the attributes it has.
  Inode *inode =
      inodes_->CreateOrUpdate(fid, &attr, nullptr, true, false, false, nullptr, false);
  if (inode == nullptr) {
    *err = kTooManyOpens;
    return nullptr;
  }
  // Set on the inode whether it is new or was already open, so it also marks one first opened by
  // OpenFid.
  inode->SetOpenedWithParams();
  if (inode->GetFennClient() == nullptr) inode->SetFennClient(client_);
  TESK_TRACE(Client, Debug,
             "<OpenFid: Fid %u.%u.%u, chunksize %llu,filesize %llu, allocated inode %p", fid.cid,
             fid.cinum, fid.uniq, static_cast<unsigned long long>(chunkSize),
             static_cast<unsigned long long>(fileSize), static_cast<void *>(inode));
  *err = 0;
  return inode;
}

// Asks the file server for the root of a container. fid is both input and output: its cid names
// the container, and the root's fid replaces it on success. On failure it keeps what the caller
// put there.
int NamespaceClient::GetRoot(PlainFid *fid) {
  fs::GetRootRequest request;
  fs::GetRootResponse reply;
  request.set_cid(fid->cid);
  fs::FidMsg target;
  ToFidMsg(*fid, &target);
  const int err = client_->CallFileServer("GetRootProc", kGetRootProc, target, false, false,
                                          &request, request.mutable_creds(), &reply,
                                          ReplyStatusOf<fs::GetRootResponse>);
  if (err != 0) {
    TESK_TRACE(Client, Error, "GetRoot rpc failed, error %d for fid %u.%u.%u", err, fid->cid,
               fid->cinum, fid->uniq);
    return err;
  }
  // A reply can report success and still lack the fid. The check comes before the assignment so
  // that the caller's value is not overwritten with an empty one.
  if (!reply.has_fid()) return EINVAL;
  *fid = ToPlainFid(reply.fid());
  TESK_TRACE(Client, Debug, "root fid : %u.%u.%u", fid->cid, fid->cinum, fid->uniq);
  return 0;
}

// Fetches one page of a container's inodes. A caller passes the same cookie again while *more is
// true; a null cookie reads from the start position and gives no way to go on. list and *more must
// not be null, and they are written on success only.
int NamespaceClient::GetInodeAttributes(uint32_t cid, uint32_t snapCid,
                                        fs::InodeIteratorCookie *cookie, bool *more,
                                        fs::InodeListMsg *list) {
  TESK_TRACE(Client, Debug, "GetInodes: cid: %d, snapCid: %d", static_cast<int>(cid),
             static_cast<int>(snapCid));
  fs::FidMsg target;
  // The call is addressed to the container as a whole, so just the cid is filled and the inode
  // parts are zero.
  target.set_cid(cid);
  target.set_cinum(0);
  target.set_uniq(0);
  // GetInodeAttributesPage drives the paging rules and calls back here for the remote call itself.
  // The request arrives const while CallFileServer takes a pointer it may write through, hence the
  // copy.
  const InodeAttributesCall call = [&](const fs::GetInodeAttributesRequest &sent,
                                       fs::GetInodeAttributesResponse *reply) {
    // The request carries no credentials: the call loop's copy goes nowhere.
    fs::GetInodeAttributesRequest request = sent;
    fs::CredentialsMsg unused;
    return client_->CallFileServer(
        "GetInodeAttributesProc", kGetInodeAttributesProc, target, false, false, &request,
        &unused, reply, ReplyStatusOf<fs::GetInodeAttributesResponse>, [&](RequestLineUse use) {
          TESK_REQUEST_LINE(use, "GetInodeAttributesProc for cid %d, snapCid %d",
                            static_cast<int>(cid), static_cast<int>(snapCid));
        });
  };
  fs::InodeIteratorCookie position;
  // The page works on a local position, copied back after success. A failed call therefore leaves
  // the caller's cookie where it was, and the same page can be asked for again.
  if (cookie != nullptr) position = *cookie;
  uint8_t done = 0;
  google::protobuf::RepeatedPtrField<fs::InodeMetadata> inodes;
  const int err = GetInodeAttributesPage(cid, snapCid, call, &position, &done, &inodes);
  if (err != 0) {
    TESK_TRACE(Client, Error, " GetInodeAttributes failed with err %d for cid %d, snapCid %d",
               err, static_cast<int>(cid), static_cast<int>(snapCid));
    return err;
  }
  // The list holds this page alone; inodes of earlier pages are dropped, so the caller must use
  // them before the next call.
  list->Clear();
  for (const fs::InodeMetadata &inode : inodes) *list->add_inodes() = inode;
  if (cookie != nullptr) *cookie = position;
  // The reply's flag says the listing is done; the caller pages while more
  // inodes follow.
  *more = done == 0;
  return 0;
}

}  // namespace tesk
