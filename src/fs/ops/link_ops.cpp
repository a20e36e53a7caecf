// Symbolic links, hard links and link reads.
#include <cerrno>

#include "fs/atime_update.h"
#include "fs/client/fenn_client.h"
#include "fs/client/request_line.h"
#include "fs/namespace_fill.h"
#include "fs/ops/namespace_client.h"
#include "fs/path_walk_rules.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kSymlinkProc = 16;
constexpr uint16_t kReadlinkProc = 17;
constexpr uint16_t kHardLinkProc = 181;

// Widens fid parts for %llu: variadic arguments are not converted to the format's type, so a bare
// uint32_t would be undefined behaviour.
unsigned long long U(uint32_t value) { return value; }

}  // namespace

// Creates the symbolic link name in parent, pointing at the text target, which is sent as given
// and not resolved here. outFid and outAttr may each be null.
int NamespaceClient::CreateSymlink(const PlainFid &parent, const std::string &target,
                                   const std::string &name, PlainFid *outFid,
                                   FileAttr *outAttr) {
  fs::CredentialsMsg creds;
  if (const int err = Credentials(&creds, nullptr)) return err;
  fs::FidMsg parentMsg;
  ToFidMsg(parent, &parentMsg);
  fs::SymlinkRequest request;
  fs::SymlinkResponse reply;
  // The server is asked for the new link's attributes just when the caller has somewhere to put
  // them.
  FillSymlinkRequest(parentMsg, name, target, outAttr != nullptr, creds, &request);
  const int err = client_->CallFileServer(
      "SymlinkProc", kSymlinkProc, parentMsg, true, false, &request, request.mutable_creds(),
      &reply, ReplyStatusOf<fs::SymlinkResponse>, [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "SymlinkProc %llu.%llu.%llu Target = %s, File = %s", U(parent.cid),
                          U(parent.cinum), U(parent.uniq), target.c_str(), name.c_str());
      });
  TESK_TRACE(Client, Debug, "createSymlink: Target = %s, File = %s, Err = %lld", target.c_str(),
             name.c_str(), static_cast<long long>(err));
  if (err != 0 || !reply.has_child()) return err;
  const PlainFid child = ToPlainFid(reply.child());
  if (outFid != nullptr) *outFid = child;
  // The attributes are optional in the reply even when asked for, so outAttr can stay unchanged
  // after a success. The fid is set separately from the reply's child.
  if (outAttr != nullptr && reply.has_postchildattr()) {
    AttrMsgToFileAttr(reply.postchildattr(), outAttr);
    outAttr->fid = child;
  }
  // Creating an entry changes the directory itself. The attributes the server reports after the
  // change go to the inode table, so that it does not keep the earlier ones.
  if (reply.has_postparentattr()) {
    inodes_->CreateOrUpdate(parent, nullptr, &reply.postparentattr(), false, true, true, nullptr,
                            false);
  }
  TESK_TRACE(Client, Debug, "createSymlink: resp fid %llu cnum %lld fid %llu.%llu.%llu",
             U(child.cid), static_cast<long long>(child.cinum), U(parent.cid), U(parent.cinum),
             U(parent.uniq));
  return 0;
}

// Adds the name in targetDir as another link to source. No new inode comes into being, so outAttr,
// which may be null, receives the attributes and fid of source.
int NamespaceClient::Hardlink(const PlainFid &source, const PlainFid &targetDir,
                              const std::string &name, FileAttr *outAttr) {
  fs::HardLinkRequest request;
  fs::HardLinkResponse reply;
  ToFidMsg(source, request.mutable_sourcefid());
  ToFidMsg(targetDir, request.mutable_targetdirfid());
  request.set_name(name);
  request.set_flag4(true);
  // The call is addressed by the target directory, not by the source, because the directory is
  // where the new entry is written.
  const int err = client_->CallFileServer(
      "HardlinkProc", kHardLinkProc, request.targetdirfid(), true, false, &request,
      request.mutable_creds(), &reply, ReplyStatusOf<fs::HardLinkResponse>,
      [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use,
                          "HardlinkProc srcFid %llu.%llu.%llu targetDirFid %llu.%llu.%llu name %s",
                          U(source.cid), U(source.cinum), U(source.uniq), U(targetDir.cid),
                          U(targetDir.cinum), U(targetDir.uniq), name.c_str());
      });
  TESK_TRACE(Client, Debug,
             "Hardlink: link name %s, srcFid %llu.%llu.%llu, targetDirFid %llu.%llu.%llu, err %llu",
             name.c_str(), U(source.cid), U(source.cinum), U(source.uniq), U(targetDir.cid),
             U(targetDir.cinum), U(targetDir.uniq), static_cast<unsigned long long>(err));
  if (err != 0) return err;
  // Either the reply's attributes replace the known ones or the record is invalidated. Doing
  // neither would leave attributes from before the link was added.
  if (reply.has_posttargetdirattr()) {
    inodes_->CreateOrUpdate(targetDir, nullptr, &reply.posttargetdirattr(), false, true, true,
                            nullptr, false);
  } else {
    inodes_->Invalidate(targetDir, false);
  }
  // The source needs the same treatment as the directory, since its link count has gone up by one.
  // Without these attributes in the reply outAttr is not written, although the link exists and 0
  // is returned.
  if (reply.has_postsourceattr()) {
    inodes_->CreateOrUpdate(source, nullptr, &reply.postsourceattr(), false, true, true, nullptr,
                            false);
    if (outAttr != nullptr) {
      AttrMsgToFileAttr(reply.postsourceattr(), outAttr);
      outAttr->fid = source;
    }
  } else {
    inodes_->Invalidate(source, false);
  }
  return 0;
}

// Reads the link with default options; ReadlinkAs does the work.
int NamespaceClient::Readlink(const PlainFid &fid, char *buffer, int32_t bufferSize) {
  return ReadlinkAs(WalkOptions{}, fid, buffer, bufferSize);
}

// Reads a link's target text into buffer for the caller described by who. The return value is 0 or
// an error, not a length as with the POSIX readlink.
int NamespaceClient::ReadlinkAs(const WalkOptions &who, const PlainFid &fid, char *buffer,
                                int32_t bufferSize) {
  // The size is signed here and cast to size_t for the copy, where a negative value would become a
  // huge one.
  if (buffer == nullptr || bufferSize < 1) return EINVAL;
  fs::ReadlinkRequest request;
  fs::ReadlinkResponse reply;
  ToFidMsg(fid, request.mutable_node());
  request.set_flag2(true);
  const int err = CallAs(who, kReadlinkProc, "ReadlinkProc", request.node(), &request,
                         request.mutable_creds(), &reply, ReplyStatusOf<fs::ReadlinkResponse>,
                         [&](RequestLineUse use) {
                           TESK_REQUEST_LINE(use, "ReadlinkProc path %llu.%llu.%llu", U(fid.cid),
                                             U(fid.cinum), U(fid.uniq));
                         });
  if (err != 0) {
    TESK_TRACE(Client, Error, "Readlink failed, error %s(%lld), Fid %llu.%llu.%llu",
               ApiCommonErrorString(err), static_cast<long long>(err), U(fid.cid), U(fid.cinum),
               U(fid.uniq));
    return err;
  }
  TESK_TRACE(Client, Debug, "Readlink: resp status %lld for fid %llu.%llu.%llu",
             static_cast<long long>(reply.status()), U(fid.cid), U(fid.cinum), U(fid.uniq));
  if (reply.has_target()) {
    CopyLinkTarget(reply.target(), buffer, static_cast<size_t>(bufferSize));
    TESK_TRACE(Client, Debug, "Readlink: resp target %s", buffer);
  }
  // The server's flag asks for the access time to be pushed. The target is already in the buffer
  // by then, so a failed push is traced and the read still returns 0.
  if (reply.has_attr() && reply.attr().has_flag45() && reply.attr().flag45()) {
    if (const int pushed = UpdateAtime(client_, inodes_, fid)) {
      TESK_TRACE(Client, Error, "Update Atime for fid %llu.%llu.%llu Failed with err %d",
                 U(fid.cid), U(fid.cinum), U(fid.uniq), pushed);
    }
  }
  return 0;
}

}  // namespace tesk
