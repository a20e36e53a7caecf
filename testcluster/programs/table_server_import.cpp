#include "testcluster/programs/table_server_import.h"

#include "dbserver.pb.h"
#include "testcluster/programs/sim_fid_msg.h"
#include "testcluster/programs/wire_reader.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int32_t kInvalid = 22;
constexpr int32_t kOutOfRange = 34;
constexpr int32_t kStale = 116;

// Whether [start, end] lies in the tablet (an empty end: to its end).
bool Covers(const SimTablet &tablet, const std::string &start, const std::string &end) {
  if (!tablet.Holds(start)) return false;
  if (end.empty()) return tablet.end.empty();
  return tablet.Holds(end);
}

// Status of an import into `tablet` of the ranges `check` accepts.
template <typename Check>
int32_t ImportInto(TableModel *tables, const fs::FidMsg &tablet, Check check) {
  int32_t status = kStale;
  tables->WithTablet(FromMsg(tablet), [&](SimTable &, SimTablet &t) { status = check(t); });
  return status;
}

std::string Segments(TableModel *tables, const std::string &message) {
  fs::ImportSegmentRequest in;
  fs::ImportSegmentResponse out;
  if (!in.ParseFromString(message) || in.segments_size() == 0 || !in.has_creds()) {
    return StatusOnly(kInvalid);
  }
  out.set_status(ImportInto(tables, in.tablet(), [&](const SimTablet &t) {
    for (const fs::ImportSegment &segment : in.segments()) {
      if (!Covers(t, segment.startkey(), segment.endkey())) return kOutOfRange;
    }
    return 0;
  }));
  if (out.status() == 0) {
    for (int i = 0; i < in.segments_size(); ++i) out.add_statuses()->set_status(0);
  }
  return out.SerializeAsString();
}

std::string Bucket(TableModel *tables, const std::string &message) {
  fs::ImportBucketRequest in;
  fs::ImportBucketResponse out;
  if (!in.ParseFromString(message) || !in.has_bucketfid() || !in.has_creds()) {
    return StatusOnly(kInvalid);
  }
  out.set_status(ImportInto(tables, in.tablet(), [&](const SimTablet &t) {
    return Covers(t, in.startkey(), in.endkey()) ? 0 : kOutOfRange;
  }));
  return out.SerializeAsString();
}

}  // namespace

bool ServeTableImport(TableModel *tables, uint16_t procedure, const std::string &request,
                      Answer *answer) {
  switch (procedure) {
    case 106: answer->message = Segments(tables, request); return true;
    case 108: answer->message = Bucket(tables, request); return true;
    default: return false;
  }
}

}  // namespace testcluster
}  // namespace tesk
