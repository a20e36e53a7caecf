// Volumes of the object store through the host-stats command service:
// create (then mount when the volume turns out to exist unmounted),
// remove, and the location server's volume and tier lookups.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "admin/admin_support.h"
#include "admin/object_store_admin.h"
#include "admin/object_store_support.h"
#include "common.pb.h"
#include "fs/client/fenn_client.h"
#include "platform/clock.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

namespace cm = fs::clustermetrics;

// Two seconds: 2000 * 1000 * 1000 nanoseconds. createAndMountVolume waits this long before it
// reports a success.
constexpr int64_t kSettleNanos = 2000LL * 1000 * 1000;

// Appends to a command text without ever passing its room.
class CommandText {
 public:
  // The buffer is borrowed and must outlive this object. It is terminated at once, so whatever it
  // held is gone; with length 0 nothing is written to it.
  CommandText(char *buffer, size_t length) : buffer_(buffer), length_(length) {
    if (length_ != 0) buffer_[0] = '\0';
  }
  // The first piece that does not fit clears fits_, and later pieces are then dropped, so the text
  // can't go on after a gap. In the format attribute the hidden `this` counts as argument 1, hence
  // 2 and 3.
  __attribute__((format(printf, 2, 3))) void Add(const char *format, ...) {
    if (!fits_) return;
    va_list args;
    va_start(args, format);
    // With no room at all, as for length 0, vsnprintf is not called and -1 takes the failing path
    // below.
    const int n = length_ > used_ ? vsnprintf(buffer_ + used_, length_ - used_, format, args) : -1;
    va_end(args);
    // vsnprintf returns the full length without the terminator, so a result equal to the room is
    // already too long: "-name ab" is 8 characters and needs 9 bytes. The test for n < 0 must come
    // first, before the cast makes it a huge number. After a cut the buffer holds a partial text,
    // which is why callers check fits() before they use it.
    if (n < 0 || static_cast<size_t>(n) >= length_ - used_) {
      fits_ = false;
      return;
    }
    // The terminator is not counted, so the next piece starts on top of it and the text stays one
    // string.
    used_ += static_cast<size_t>(n);
  }
  bool fits() const { return fits_ && length_ != 0; }

 private:
  char *buffer_;
  size_t length_;
  size_t used_ = 0;
  bool fits_ = true;
};

const char *TrueFalse(bool value) { return value ? "true" : "false"; }

// An option that is not set is left out of the command, so only a set one has to be a plain word.
bool OptionalWordOk(bool present, const std::string &word) {
  return !present || IsCommandWord(word);
}

// The texts a command reply's output line may start with, and what each
// means.
struct JsonStatus {
  const char *text;
  int status;
};
// The negative values keep these outcomes apart from each other and from the -1 that
// hostStatsJsonStatus gives when no line matches.
constexpr JsonStatus kJsonStatuses[] = {
    {"\"status\":\"OK\",", 0},
    {"\"status\":\"PARTIAL\",", -2},
    {"\"status\":\"ERROR\",", -3},
};

void Settle() { CurrentClock().SleepNanos(kSettleNanos); }

}  // namespace

// Only writes the argument text; createAndMountVolume runs it. The words are checked before the
// buffer is touched, so a refused word leaves `cmd` as it was, while a text that is too long
// leaves a cut one that must not be run.
int buildVolumeCreateArgs(char *cmd, size_t cmdLength, int32_t accountId, const char *mountPath,
                          const char *volumeName, bool accountsRoot, bool worm, bool inlineEc,
                          const fs::grix::AeObjectStoreProperties &p) {
  // The service splits the text at blanks: a word that is not one plain
  // word would change what the command does.
  if (cmd == nullptr || mountPath == nullptr || volumeName == nullptr ||
      !IsCommandWord(mountPath) || !IsCommandWord(volumeName) ||
      !OptionalWordOk(p.has_label(), p.label()) || !OptionalWordOk(p.has_nslabel(), p.nslabel()) ||
      !OptionalWordOk(p.has_topology(), p.topology()) ||
      !OptionalWordOk(p.has_ectopology(), p.ectopology()) ||
      !OptionalWordOk(p.has_eclabel(), p.eclabel())) {
    return kInvalid;
  }
  CommandText text(cmd, cmdLength);
  text.Add("-name %s -path %s", volumeName, mountPath);
  if (p.has_minreplication()) text.Add(" -minreplication %d", p.minreplication());
  if (p.has_replication()) text.Add(" -replication %d", p.replication());
  if (p.has_label()) text.Add(" -label %s", p.label().c_str());
  if (p.has_nslabel()) text.Add(" -nslabel %s", p.nslabel().c_str());
  if (p.has_topology()) text.Add(" -topology %s", p.topology().c_str());
  if (p.has_dare()) text.Add(" -dare %s", TrueFalse(p.dare()));
  // The scheme needs its first two numbers: 4 and 2 give "-ecscheme 4+2", and a third of 1 makes
  // it "4+2+1". Without both, the topology and label for it are dropped as well, and -ecenable is
  // not sent.
  if (p.has_ecscheme1() && p.has_ecscheme2()) {
    text.Add(" -ecscheme %d+%d", p.ecscheme1(), p.ecscheme2());
    if (p.has_ecscheme3()) text.Add("+%d", p.ecscheme3());
    if (p.has_ectopology()) text.Add(" -ectopology %s", p.ectopology().c_str());
    if (p.has_eclabel()) text.Add(" -eclabel %s", p.eclabel().c_str());
    text.Add(" -ecenable true");
  }
  // These options go into every create command. -json matters to the caller, because
  // hostStatsJsonStatus looks for JSON status lines in the output.
  text.Add(" -objectstoreaccountid %d  -tieringenable true -allows3buckets true -s3accountsroot %s "
           "-allows3wormbuckets %s -inlineec %s -createparent true -json",
           accountId, TrueFalse(accountsRoot), TrueFalse(worm), TrueFalse(inlineEc));
  if (!text.fits()) return kInvalid;
  TESK_TRACE(Client, Debug, "Creating volume with arguments %s", cmd);
  return 0;
}

// The first line that starts with a known status text decides, in output order. An indented
// "status":"OK", gives 0 once trimmed, whereas a blank after the colon would match nothing, since
// the comparison is exact.
int hostStatsJsonStatus(const cm::ExecuteCommandResponse &reply) {
  for (const std::string &line : reply.outputlines()) {
    // Blanks are trimmed at both ends because the match is made at the start of the line. The
    // casts to unsigned char are needed, as isspace is undefined for negative values.
    size_t begin = 0, end = line.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(line[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
    if (begin == end) continue;
    const std::string trimmed = line.substr(begin, end - begin);
    for (const JsonStatus &status : kJsonStatuses) {
      if (trimmed.compare(0, strlen(status.text), status.text) == 0) return status.status;
    }
  }
  // Output without any known status counts as a failure, so a silent command is not taken for a
  // finished one.
  return -1;
}

// `cmd` must arrive holding the create arguments, and is overwritten with the mount arguments when
// a mount is needed. A create that ran but did not report OK, whatever its status, is not yet a
// failure: the volume lookup then decides.
int ObjectStoreAdmin::createAndMountVolume(char *cmd, size_t cmdLength, const char *volumeName,
                                           const char *mountPath, char *errText) {
  cm::ExecuteCommandResponse created = client_->ExecuteCommand(cm::VOLUME_CREATE, cmd);
  // This status tells whether the service ran the command at all; the command's own outcome is
  // read from its output further down.
  if (created.status() != 0) {
    PutErrorText(errText, "hoststats failed to create volume");
    TESK_TRACE(Client, Error, "Volume create failed in hoststats %d", created.status());
    return created.status();
  }
  if (hostStatsJsonStatus(created) == 0) {
    Settle();
    return 0;
  }
  // The volume may exist already: mount it unless it is. Without the
  // caller's credentials nothing is asked.
  fs::grix::VolumeLookupRequest lookup;
  lookup.set_volumename(volumeName);
  if (const int error = AddCredentials(lookup.mutable_creds())) return error;
  fs::grix::VolumeLookupResponse found;
  int error = SendToGrix(fs::GrixProgramId, fs::grix::VolumeLookupProc, lookup, &found, true,
                         StatusNotFoundAsZero<fs::grix::VolumeLookupResponse>);
  // SendToGrix can return 0 while the reply still carries a status. It is taken up here so that a
  // reply without a volume is not read as a volume that is unmounted.
  if (error == 0) error = found.status();
  if (error != 0) {
    PutErrorText(errText, "Volume lookup failed in client %d", error);
    TESK_TRACE(Client, Error, "Volume lookup failed in client %d", error);
    return error;
  }
  // A volume that is already mounted is what the caller wanted, so it counts as a success with the
  // same wait as a fresh one.
  if (found.volinfo().volproperties().mounted()) {
    Settle();
    return 0;
  }
  // Both words go into a new command text that is split at blanks, so they are checked here too
  // and not only in buildVolumeCreateArgs.
  if (!IsCommandWord(volumeName) || !IsCommandWord(mountPath)) return kInvalid;
  CommandText text(cmd, cmdLength);
  text.Add("-name %s -path %s -json", volumeName, mountPath);
  if (!text.fits()) return kInvalid;
  cm::ExecuteCommandResponse mounted = client_->ExecuteCommand(cm::VOLUME_MOUNT, cmd);
  if (mounted.status() != 0) {
    PutErrorText(errText, "hoststats failed to mount volume");
    TESK_TRACE(Client, Error, "hoststats failed to mount volume, err %d", mounted.status());
    return mounted.status();
  }
  // Any outcome but OK becomes -1 here, while removeVolume hands the separate values on.
  if (hostStatsJsonStatus(mounted) != 0) {
    PutErrorText(errText, "Volume mount failed in hoststats");
    TESK_TRACE(Client, Error, "Volume mount failed in hoststats");
    return -1;
  }
  Settle();
  return 0;
}

// Writes its own command into `cmd`, so nothing has to be in it beforehand. The remove is forced,
// and there is no wait after it.
int ObjectStoreAdmin::removeVolume(const char *volumeName, char *cmd, size_t cmdLength,
                                   char *errText) {
  // An empty or odd name would let the service read the next option as
  // the volume to remove.
  if (volumeName == nullptr || !IsCommandWord(volumeName)) {
    PutErrorText(errText, "Volume remove refused, invalid volume name '%s'",
                 volumeName != nullptr ? volumeName : "");
    TESK_TRACE(Client, Error, "Volume remove refused, invalid volume name '%s'",
               volumeName != nullptr ? volumeName : "");
    return kInvalid;
  }
  CommandText text(cmd, cmdLength);
  text.Add("-name %s -force true -json", volumeName);
  if (!text.fits()) return kInvalid;
  cm::ExecuteCommandResponse removed = client_->ExecuteCommand(cm::VOLUME_REMOVE, cmd);
  if (removed.status() != 0) {
    PutErrorText(errText, "hoststats failed to remove volume");
    TESK_TRACE(Client, Error, "hoststats failed to remove volume, err %d", removed.status());
    return removed.status();
  }
  // Can be -1, -2 or -3, and is returned unchanged, so a caller can tell a partial removal from a
  // failed one.
  const int json = hostStatsJsonStatus(removed);
  if (json != 0) {
    PutErrorText(errText, "Volume remove failed in hoststats");
    TESK_TRACE(Client, Error, "Volume remove failed in hoststats");
    return json;
  }
  return 0;
}

// There is no separate error result: a failure is stored in the status of the returned reply,
// which callers must test before they read the tier's properties.
fs::grix::TierLookupResponse ObjectStoreAdmin::getTierProperties(uint32_t tierId,
                                                                 char *errText) {
  TESK_TRACE(Client, Debug, "getTierProperties: Starting for tierId=%u", tierId);
  fs::grix::TierLookupRequest request;
  fs::grix::TierLookupResponse reply;
  request.set_tierid(static_cast<int32_t>(tierId));
  char text[kS3ErrorTextBytes];
  // The location server answers tier questions only for a caller it knows.
  if (const int error = AddCredentials(request.mutable_creds())) {
    snprintf(text, sizeof text, "AddCredentials failed for tierId %u, err %d", tierId, error);
    PutErrorText(errText, "%s", text);
    TESK_TRACE(Client, Error, "%s", text);
    reply.set_status(error);
    return reply;
  }
  TESK_TRACE(Client, Debug, "getTierProperties: Sending TierLookupProc for tierId=%u", tierId);
  const int error = SendToGrix(fs::GrixProgramId, fs::grix::TierLookupProc, request, &reply, true,
                               AdminReplyStatus<fs::grix::TierLookupResponse>);
  if (error != 0) {
    snprintf(text, sizeof text, "TierLookupProc failed for tierId %u, err %d", tierId, error);
    PutErrorText(errText, "%s", text);
    TESK_TRACE(Client, Error, "%s", text);
    // Without this a request that failed on the way would leave the status at its default and look
    // like an answer.
    reply.set_status(error);
  } else {
    TESK_TRACE(Client, Debug, "getTierProperties: tierId=%u succeeded", tierId);
  }
  return reply;
}

// Returns an empty string both when the lookup fails and when the tier has no such path; `errText`
// tells the two apart.
std::string ObjectStoreAdmin::getTierMetaMountPath(uint32_t tierId, char *errText) {
  const fs::grix::TierLookupResponse reply = getTierProperties(tierId, errText);
  char text[kS3ErrorTextBytes];
  if (reply.status() != 0) {
    snprintf(text, sizeof text, "TierLookupProc failed for tierId %u, err %d", tierId,
             reply.status());
    PutErrorText(errText, "%s", text);
    TESK_TRACE(Client, Error, "%s", text);
    return std::string();
  }
  if (reply.has_tierproperties() && reply.tierproperties().has_metavolumepath()) {
    const std::string &path = reply.tierproperties().metavolumepath();
    TESK_TRACE(Client, Debug, "getTierMetaMountPath: tierId=%u, metaMountPath=%s", tierId,
               path.c_str());
    // `path` refers into the local reply; returning by value copies the text before that reply is
    // destroyed.
    return path;
  }
  snprintf(text, sizeof text, "Tier %u has no metaVolumePath", tierId);
  PutErrorText(errText, "%s", text);
  TESK_TRACE(Client, Error, "%s", text);
  return std::string();
}

// As with getTierProperties, the outcome is in the reply's status. A status that
// StatusNotFoundAsZero reads as 0 remains in the reply as sent, so callers test status() before
// they use the volume's record. `volumeName` must not be null.
fs::grix::VolumeLookupResponse ObjectStoreAdmin::getVolumeProperties(const char *volumeName,
                                                                     char *errText) {
  fs::grix::VolumeLookupRequest request;
  fs::grix::VolumeLookupResponse reply;
  request.set_volumename(volumeName);
  char text[kS3ErrorTextBytes];
  if (const int error = AddCredentials(request.mutable_creds())) {
    snprintf(text, sizeof text, "AddCredentials failed for volumeName %s, err %d", volumeName,
             error);
    PutErrorText(errText, "%s", text);
    TESK_TRACE(Client, Error, "%s", text);
    reply.set_status(error);
    return reply;
  }
  const int error = SendToGrix(fs::GrixProgramId, fs::grix::VolumeLookupProc, request, &reply, true,
                               StatusNotFoundAsZero<fs::grix::VolumeLookupResponse>);
  if (error != 0) {
    snprintf(text, sizeof text, "VolumeLookupProc failed for volumeName %s, err %d", volumeName,
             error);
    PutErrorText(errText, "%s", text);
    TESK_TRACE(Client, Error, "%s", text);
    reply.set_status(error);
  } else {
    TESK_TRACE(Client, Debug, "getVolumeProperties: volumeName=%s succeeded", volumeName);
  }
  return reply;
}

}  // namespace tesk
