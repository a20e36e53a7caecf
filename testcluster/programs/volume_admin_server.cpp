/*
 * Serves volume snapshots, mounts, volume links and audits from requests read as raw numbered
 * fields instead of generated messages. ServeVolumeAdmin first maps the procedure to its
 * credentials field, then rejects malformed or uncredentialed requests, and only then calls a
 * handler, which returns the finished reply. Handlers keep two or three models in step: the
 * namespace holds the link entries, the location model holds volumes and snapshot ids, and the
 * snapshot table remembers names. A model is told of a mount or unmount only after the namespace
 * change has succeeded.
 */
#include "testcluster/programs/volume_admin_server.h"

#include "testcluster/programs/container_admin_server.h"
#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/request_fields.h"
#include "testcluster/programs/sim_fid_bytes.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr uint32_t kVolumeLinkType = 4;
constexpr uint64_t kWritableLink = 1, kMirrorLink = 2;

// The fallback applies only when the field is absent; a field sent as 0 yields 0.
uint64_t VarintAt(const Fields &fields, uint32_t number, uint64_t otherwise) {
  auto found = fields.varints.find(number);
  return found == fields.varints.end() ? otherwise : found->second;
}

std::string WithChild(int32_t status, const SimFid &child) {
  std::string out = StatusOnly(status);
  // The child's fid is written on success only, as a failed Make leaves nothing worth naming.
  if (status == 0) WriteBytesField(2, FidBytes(child), &out);
  return out;
}

std::string SnapshotAnswer(int32_t status, const SimSnapshot &snapshot) {
  std::string info;
  WriteVarintField(11, static_cast<uint32_t>(snapshot.id), &info);
  WriteVarintField(12, snapshot.inProgress ? 1 : 0, &info);
  WriteVarintField(18, snapshot.verifier, &info);
  // The snapshot's details go out with any status, so a kExists reply still tells the client which
  // snapshot it is, its verifier and whether it is in progress.
  std::string out = StatusOnly(status);
  WriteBytesField(2, info, &out);
  return out;
}

std::string Snapshot(FsNamespace *names, GrixModel *grix, VolumeSnapshots *snapshots,
                     const Fields &fields) {
  const std::string name = StringAt(fields, 1);
  const int32_t volumeId = static_cast<int32_t>(VarintAt(fields, 2, 0));
  const uint32_t rootCid = static_cast<uint32_t>(VarintAt(fields, 3, 0));
  const uint64_t verifier = VarintAt(fields, 8, 0);
  if (name.empty()) return StatusOnly(kInvalid);
  SimVolume volume;
  if (!grix->FindVolumeById(volumeId, &volume)) return StatusOnly(kNotFound);
  // The root container must belong to the volume id; a mismatch is invalid, while an unknown
  // volume is not found.
  if (volume.rootcid != rootCid) return StatusOnly(kInvalid);
  SimSnapshot existing;
  if (snapshots->Find(volumeId, name, &existing)) {
    // The name counts as taken only while the location model still has the id. The reply describes
    // the recorded snapshot, with the verifier it was made with and not the one in this request. A
    // stale record is dropped and the name is made anew below.
    if (grix->HasSnapshot(existing.id)) return SnapshotAnswer(kExists, existing);
    snapshots->Drop(volumeId, name);  // removed at the location server
  }
  const bool stall = snapshots->TakeStall();
  // The short circuit keeps a scripted repeat for a later call when this one already takes a
  // stall.
  const bool repeat = !stall && snapshots->TakeRepeat();
  const SimSnapshot made = snapshots->Add(volumeId, name, verifier, stall);
  grix->AddSnapshot(made.id);
  // A stalled snapshot is recorded under its name and id, but its contents are not added to the
  // namespace. A repeat is made in full. Both are answered with kExists although this call created
  // them.
  if (!stall) AddSnapshotOf(names, rootCid, made.cid);
  return SnapshotAnswer(stall || repeat ? kExists : 0, made);
}

std::string Mount(FsNamespace *names, GrixModel *grix, const Fields &fields,
                  const SimCaller &caller) {
  SimFid parent;
  const std::string entry = StringAt(fields, 2);
  const std::string volumeName = StringAt(fields, 3);
  if (!FidAt(fields, 1, &parent) || entry.empty() || volumeName.empty()) {
    return StatusOnly(kInvalid);
  }
  SimVolume volume;
  if (!grix->FindVolume(volumeName, &volume)) return StatusOnly(kNotFound);
  // A volume is mounted in one place at a time; AddLink has no such check, so a mounted volume can
  // still gain links.
  if (volume.mounted) return StatusOnly(kBusy);
  // Missing attributes are read as an empty message, which makes the mode fall back to 0755.
  const Fields sattr = ReadFields(fields.bytes.count(6) ? fields.bytes.at(6) : std::string_view());
  const uint32_t mode = static_cast<uint32_t>(VarintAt(sattr, 1, 0755));
  SimFid child;
  const int status =
      names->Make(caller, parent, entry, kVolumeLinkType, mode, volumeName, 0, &child);
  const uint32_t at[3] = {child.cid, child.cinum, child.uniq};
  // The volume is marked mounted only once its entry exists, so a failed Make leaves it free to be
  // mounted elsewhere.
  if (status == 0) grix->SetVolumeMounted(volumeName, true, at);
  return WithChild(status, child);
}

// The volume entry `name` of the request's parent: 0, or a status.
int32_t FindVolumeEntry(const FsNamespace &names, const Fields &fields, SimInode *inode) {
  SimFid parent, entry;
  if (!FidAt(fields, 1, &parent)) return kInvalid;
  if (!names.Lookup(parent, StringAt(fields, 2), &entry) || !names.Get(entry, inode)) {
    return kNotFound;
  }
  // Another kind of entry under that name is kInvalid, which keeps unmount and link removal from
  // unlinking ordinary files.
  return inode->type == kVolumeLinkType ? 0 : kInvalid;
}

std::string RemoveVolumeEntry(FsNamespace *names, GrixModel *grix, const Fields &fields,
                              const SimCaller &caller, bool unmount) {
  SimInode inode;
  // The inode is fetched before the unlink because its target, the volume's name, is needed once
  // the entry is gone.
  if (const int32_t status = FindVolumeEntry(*names, fields, &inode)) return StatusOnly(status);
  SimFid parent;
  // The result can be ignored: FindVolumeEntry has already read this same field successfully.
  FidAt(fields, 1, &parent);
  const int status = names->Unlink(caller, parent, StringAt(fields, 2));
  // Removing a link takes the same path without this step, so the volume's mounted state is left
  // alone.
  if (status == 0 && unmount) grix->SetVolumeMounted(inode.target, false);
  return StatusOnly(status);
}

std::string AddLink(FsNamespace *names, const GrixModel &grix, const Fields &fields,
                    const SimCaller &caller) {
  SimFid parent;
  const std::string entry = StringAt(fields, 2);
  const std::string volumeName = StringAt(fields, 3);
  if (!FidAt(fields, 1, &parent) || entry.empty() || fields.bytes.count(5) == 0) {
    return StatusOnly(kInvalid);
  }
  SimVolume volume;
  if (!grix.FindVolume(volumeName, &volume)) return StatusOnly(kNotFound);
  const Fields sattr = ReadFields(fields.bytes.at(5));
  // The link kind is nested two levels down: field 5 holds the attributes, their field 20 the
  // link, and its field 3 the kind. If any inner part is absent the kind becomes 0, which is
  // refused as invalid.
  const Fields link = ReadFields(sattr.bytes.count(20) ? sattr.bytes.at(20) : std::string_view());
  const uint64_t kind = VarintAt(link, 3, 0);
  if (kind != kWritableLink && kind != kMirrorLink) return StatusOnly(kInvalid);
  SimFid child;
  const int status = names->Make(caller, parent, entry, kVolumeLinkType,
                                 static_cast<uint32_t>(VarintAt(sattr, 1, 0666)), volumeName, 0,
                                 &child);
  return WithChild(status, child);
}

std::string Audit(const FsNamespace &names, const Fields &fields) {
  SimFid fid;
  SimInode inode;
  if (!FidAt(fields, 1, &fid) || fields.bytes.count(5) == 0) return StatusOnly(kInvalid);
  // Nothing is recorded: the audit confirms only that the fid exists.
  return StatusOnly(names.Get(fid, &inode) ? 0 : kNotFound);
}

// Where each procedure carries its credentials.
uint32_t CredentialsField(uint16_t procedure) {
  switch (procedure) {
    case kSnapVolumeV2Proc: return 6;
    case kVolMountProc: return 7;
    case kVolUnmountProc: return 4;
    case kVolLinkAddProc: return 6;
    case kVolLinkRemoveProc: return 4;
    case kExternalAuditProc: return 2;
    // Zero means the procedure is not served here, and ServeVolumeAdmin then returns false without
    // touching the answer.
    default: return 0;
  }
}

}  // namespace

bool ServeVolumeAdmin(FsNamespace *names, GrixModel *grix, VolumeSnapshots *snapshots,
                      uint16_t procedure, const std::string &request, Answer *answer) {
  const uint32_t credsField = CredentialsField(procedure);
  if (credsField == 0) return false;
  const Fields fields = ReadFields(request);
  SimCaller caller;
  // Checked before the credentials, so a malformed request is kInvalid even when its credentials
  // are missing too.
  if (!fields.whole) {
    answer->message = StatusOnly(kInvalid);
    return true;
  }
  if (!CredentialsAt(fields, credsField, &caller)) {
    answer->message = StatusOnly(kNoCredentialsStatus);
    return true;
  }
  switch (procedure) {
    case kSnapVolumeV2Proc:
      answer->message = Snapshot(names, grix, snapshots, fields);
      break;
    case kVolMountProc:
      answer->message = Mount(names, grix, fields, caller);
      break;
    case kVolUnmountProc:
      answer->message = RemoveVolumeEntry(names, grix, fields, caller, true);
      break;
    case kVolLinkAddProc:
      answer->message = AddLink(names, *grix, fields, caller);
      break;
    case kVolLinkRemoveProc:
      answer->message = RemoveVolumeEntry(names, grix, fields, caller, false);
      break;
    // Only the external audit gets here, since unknown procedures have already left. A procedure
    // added to CredentialsField without a case of its own would be answered as an audit.
    default:
      answer->message = Audit(*names, fields);
      break;
  }
  return true;
}

}  // namespace testcluster
}  // namespace tesk
