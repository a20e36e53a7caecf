#include "testcluster/programs/tier_gateway.h"

#include "braskgateway.pb.h"

namespace tesk {
namespace testcluster {

namespace {
constexpr uint16_t kVcdDataReadProc = 4;
constexpr uint16_t kIsVcdPresentProc = 10;
constexpr int32_t kInvalid = 22;
}  // namespace

bool TierGatewayProgram::Serve(uint16_t procedure, const std::string &request, std::string_view,
                               Answer *answer) {
  if (procedure == kVcdDataReadProc) {
    fs::braskgateway::VcdDataReadRequest in;
    fs::braskgateway::VcdDataReadResponse out;
    uint64_t total = 0;
    const bool parsed = in.ParseFromString(request);
    for (int i = 0; parsed && i < in.lengths_size(); ++i) total += in.lengths(i);
    SimDataTarget target;
    int resolved = -1;
    if (parsed && store_ != nullptr && in.fids_size() > 0) {
      const fs::FidMsg &fid = in.fids(0);
      resolved = store_->Resolve(SimFid{fid.cid(), fid.cinum(), fid.uniq()}, &target);
    }
    if (!parsed || total > kMaxGatewayRead) {
      out.set_status(kInvalid);
    } else if (resolved == 0) {
      for (int i = 0; i < in.lengths_size(); ++i) {
        bool eof = false;
        const uint64_t offset = i < in.offsets_size() ? in.offsets(i) : 0;
        answer->bulk += store_->Read(target.primary, target.base + offset, in.lengths(i), &eof);
      }
      out.set_status(0);
      out.set_datalen(static_cast<uint32_t>(answer->bulk.size()));
    } else {
      out.set_status(0);
      out.set_datalen(static_cast<uint32_t>(total));
      answer->bulk.resize(total);
      for (uint64_t i = 0; i < total; ++i) answer->bulk[i] = static_cast<char>(TierGatewayByte(i));
    }
    answer->message = out.SerializeAsString();
    return true;
  }
  if (procedure == kIsVcdPresentProc) {
    fs::braskgateway::IsVcdPresentRequest in;
    fs::braskgateway::IsVcdPresentResponse out;
    if (!in.ParseFromString(request)) {
      out.set_status(kInvalid);
    } else {
      out.set_status(0);
      for (int i = 0; i < in.vcdids_size(); ++i) out.add_ispresent(true);
    }
    answer->message = out.SerializeAsString();
    return true;
  }
  return false;
}

}  // namespace testcluster
}  // namespace tesk
