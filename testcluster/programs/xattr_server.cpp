#include "testcluster/programs/xattr_server.h"

#include <string_view>
#include <vector>

#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr std::string_view kAceName = "ace";

// The node (field 1), the name (field 2) and the value (field 3) of a
// request.
struct XattrRequest {
  SimFid fid;
  bool hasFid = false;
  std::string name;
  std::string value;
};

bool ReadRequest(const std::string &message, XattrRequest *out) {
  const bool whole = WalkFields(message, [&](const WireField &f) {
    if (f.wireType != 2) return;
    if (f.number == 1 && !out->hasFid) {
      WalkFields(f.bytes, [&](const WireField &g) {
        if (g.wireType != 0) return;
        if (g.number == 1) out->fid.cid = static_cast<uint32_t>(g.value), out->hasFid = true;
        if (g.number == 2) out->fid.cinum = static_cast<uint32_t>(g.value);
        if (g.number == 3) out->fid.uniq = static_cast<uint32_t>(g.value);
      });
    }
    if (f.number == 2) out->name.assign(f.bytes);
    if (f.number == 3) out->value.assign(f.bytes);
  });
  return whole && out->hasFid;
}

std::string ContainerStat(FsNamespace *names, const std::string &message) {
  uint64_t cid = 0;
  if (!ReadVarintField(message, 1, &cid)) return StatusOnly(kInvalid);
  uint64_t bytes = 0;
  if (!names->ContainerBytes(static_cast<uint32_t>(cid), &bytes)) return StatusOnly(kNotFound);
  // The size goes in units of 8 KiB, a part of a unit counting whole.
  std::string out = StatusOnly(0);
  WriteVarintField(2, (bytes + 8191) / 8192, &out);
  return out;
}

}  // namespace

bool IsXattrProcedure(uint16_t procedure) {
  return procedure == kContainerStatProc || procedure == kSetXAttrProc ||
         procedure == kGetXAttrProc || procedure == kListXAttrProc ||
         procedure == kRemoveXAttrProc;
}

bool ServeXattr(FsNamespace *names, uint16_t procedure, const std::string &request,
                Answer *answer) {
  if (!IsXattrProcedure(procedure)) return false;
  if (procedure == kContainerStatProc) {
    answer->message = ContainerStat(names, request);
    return true;
  }
  XattrRequest parsed;
  if (!ReadRequest(request, &parsed) ||
      (procedure != kListXAttrProc && parsed.name.empty())) {
    answer->message = StatusOnly(kInvalid);
    return true;
  }
  switch (procedure) {
    case kSetXAttrProc:
      answer->message = parsed.name == kAceName && !names->FileAcesSupported()
                            ? StatusOnly(kNotImplemented)
                            : StatusOnly(names->SetXattr(parsed.fid, parsed.name, parsed.value));
      break;
    case kRemoveXAttrProc:
      answer->message = StatusOnly(names->RemoveXattr(parsed.fid, parsed.name));
      break;
    case kGetXAttrProc: {
      std::string value;
      const int status = names->GetXattr(parsed.fid, parsed.name, &value);
      answer->message = StatusOnly(status);
      if (status == 0) WriteBytesField(2, value, &answer->message);
      break;
    }
    default: {  // list
      std::vector<std::string> found;
      const int status = names->ListXattr(parsed.fid, &found);
      answer->message = StatusOnly(status);
      for (const std::string &name : found) WriteBytesField(2, name, &answer->message);
      break;
    }
  }
  return true;
}

}  // namespace testcluster
}  // namespace tesk
