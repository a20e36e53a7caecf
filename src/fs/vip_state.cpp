/*
 * Carries the held virtual-IP state into a heartbeat and drops it once the heartbeat has
 * succeeded. AddHeldVipState runs before the send and AfterVipHeartbeat after it with the reply's
 * status.
 */
#include "fs/vip_state.h"

namespace tesk {

namespace {

using VipList = google::protobuf::RepeatedPtrField<fs::grix::VirtualIPInfo>;

void CopyIfNotEmpty(const VipList &held, VipList *(fs::grix::VirtualIPAck::*list)(),
                    fs::grix::FileServerHeartbeatRequest *request) {
  // The test has to come first, since mutable_vipack() creates the acknowledgement record just by
  // being called, and an empty held state must add none.
  if (held.empty()) return;
  (request->mutable_vipack()->*list)()->CopyFrom(held);
}

}  // namespace

void AddHeldVipState(const fs::VirtualIPMonitorResponse &held,
                     fs::grix::FileServerHeartbeatRequest *request) {
  request->mutable_vipinfos()->MergeFrom(held.vipinfos());
  const fs::grix::VirtualIPAck &ack = held.vipack();
  CopyIfNotEmpty(ack.ipinfos1(), &fs::grix::VirtualIPAck::mutable_ipinfos1, request);
  CopyIfNotEmpty(ack.ipinfos2(), &fs::grix::VirtualIPAck::mutable_ipinfos2, request);
  CopyIfNotEmpty(ack.ipinfos3(), &fs::grix::VirtualIPAck::mutable_ipinfos3, request);
  CopyIfNotEmpty(ack.ipinfos4(), &fs::grix::VirtualIPAck::mutable_ipinfos4, request);
}

void AfterVipHeartbeat(int heartbeatStatus, fs::VirtualIPMonitorResponse *held) {
  if (heartbeatStatus == 0) held->Clear();
}

}  // namespace tesk
