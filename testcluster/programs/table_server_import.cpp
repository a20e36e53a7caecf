/*
 * Answers the two bulk-import requests, one listing segments and one naming a single bucket file.
 * Where files are to be imported, a scripted answer is taken first if there is one; otherwise the
 * file is read and its rows are merged into the table. Segments report their outcomes one by one
 * beside an overall status, while a bucket has just the one status. Requests without a file to
 * read change nothing and are only checked against the tablet's range.
 */
#include "testcluster/programs/table_server_import.h"

#include "dbserver.pb.h"
#include "testcluster/programs/sim_fid_msg.h"
#include "testcluster/programs/spill_file_reader.h"
#include "testcluster/programs/table_server_cells.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"
#include "testcluster/table_imports.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int32_t kSplit = 77;
// As the container of a file's fid, this value stands for the container of the tablet that takes
// the import.
constexpr uint32_t kOwnContainer = 0xFFFFFFFF;

// Whether [start, end] lies in the tablet (an empty end: to its end).
bool Covers(const SimTablet &tablet, const std::string &start, const std::string &end) {
  if (!tablet.Holds(start)) return false;
  // A range with no end fits only a tablet with no end: one from "d" onwards is refused by a
  // tablet that ends at "m".
  if (end.empty()) return tablet.end.empty();
  return tablet.Holds(end);
}

// Status of an import into `tablet` of the ranges `check` accepts.
template <typename Check>
int32_t ImportInto(TableModel *tables, const fs::FidMsg &tablet, Check check) {
  // This value survives only when the callback does not run, which is how a missing tablet is
  // reported.
  int32_t status = kStale;
  tables->WithTablet(FromMsg(tablet), [&](SimTable &, SimTablet &t) { status = check(t); });
  return status;
}

// One spill file imported into `tablet`: read with the server's own reader,
// its rows checked against the tablet's range and merged into the table.
// 34 when its first row is not the tablet's, 77 with the tablet's end as
// split key when its rows run past it, 22 for a file that does not read.
int32_t ImportFile(TableModel *tables, const FileStore *files, const fs::FidMsg &tablet,
                   fs::FidMsg fileFid, const fs::SpillMapEntry *sent, std::string *splitKey) {
  // `fileFid` is the function's own copy, so the request keeps the placeholder.
  if (fileFid.cid() == kOwnContainer) fileFid.set_cid(tablet.cid());
  const SimFid file = FromMsg(fileFid);
  if (files == nullptr || !files->Has(file)) return kInvalid;
  SpillFileContents contents;
  std::string why;
  // A bucket import passes no map entry, so the reader then gets an empty bloom filter and 0 bits
  // per key.
  if (!ReadSpillFile(files->Contents(file), sent != nullptr ? sent->bloom() : std::string(),
                     sent != nullptr ? sent->bloombitsperkey() : 0, &contents, &why)) {
    return kInvalid;
  }
  int32_t status = kStale;
  tables->WithTablet(FromMsg(tablet), [&](SimTable &table, SimTablet &t) {
    // The first row tells the two range failures apart. For a tablet from "c" to "m", rows "a",
    // "d" give 34, while "d", "p" give 77 with split key "m". A file without rows passes both
    // checks and ends with 0.
    if (!contents.rows.empty() && !t.Holds(contents.rows.front().key)) {
      status = kOutOfRange;
      return;
    }
    for (const SpillFileRow &row : contents.rows) {
      if (!t.Holds(row.key)) {
        *splitKey = t.end;
        status = kSplit;
        return;
      }
    }
    // Cells merge with what puts wrote; documents replace their family.
    std::map<std::string, SimRow> merged;
    // Rows are built up in `merged` and not in the table, so a PutCells failure halfway leaves the
    // table as it was.
    for (SpillFileRow &row : contents.rows) {
      auto stored = table.rows.find(row.key);
      SimRow into = stored != table.rows.end() ? stored->second : SimRow();
      if (!table.HoldsCells()) {
        for (auto &[family, value] : row.families) into[family] = std::move(value);
      } else if (PutCells(table, row.families, false, &into) != 0) {
        status = kInvalid;
        return;
      }
      merged[row.key] = std::move(into);
    }
    // The table changes only from here on, once every row has passed.
    for (auto &[key, row] : merged) table.SetRow(key, std::move(row));
    status = 0;
  });
  return status;
}

bool CarriesFiles(const fs::ImportSegmentRequest &in) {
  // One segment with a fid is enough to send the whole request down the file path, where segments
  // without one each get 22.
  for (const fs::ImportSegment &segment : in.segments()) {
    if (segment.smentry().has_fid()) return true;
  }
  return false;
}

std::string Segments(TableModel *tables, const FileStore *files, const std::string &message) {
  fs::ImportSegmentRequest in;
  fs::ImportSegmentResponse out;
  if (!in.ParseFromString(message) || in.segments_size() == 0 || !in.has_creds()) {
    return StatusOnly(kInvalid);
  }
  if (!CarriesFiles(in)) {
    // Segments that name no file: only their ranges are checked.
    out.set_status(ImportInto(tables, in.tablet(), [&](const SimTablet &t) {
      for (const fs::ImportSegment &segment : in.segments()) {
        if (!Covers(t, segment.startkey(), segment.endkey())) return kOutOfRange;
      }
      return 0;
    }));
    if (out.status() == 0) {
      // Segment statuses are added only on success; a range failure is told by the overall status
      // alone.
      for (int i = 0; i < in.segments_size(); ++i) out.add_statuses()->set_status(0);
    }
    return out.SerializeAsString();
  }
  // The empty callback merely asks whether the tablet exists, before any scripted answer is used
  // up.
  if (!tables->WithTablet(FromMsg(in.tablet()), [](SimTable &, SimTablet &) {})) {
    return StatusOnly(kStale);
  }
  // From here the overall status stays 0. A segment that fails reports it in its own entry and
  // does not stop the ones after it.
  out.set_status(0);
  for (const fs::ImportSegment &segment : in.segments()) {
    fs::ImportSegmentStatus *status = out.add_statuses();
    TableImports::Answer scripted;
    std::string splitKey;
    if (ImportsOf(*tables).Take(&scripted)) {
      status->set_status(scripted.status);
      splitKey = scripted.splitKey;
      // The script can ask for a wrong number of entries: 0 leaves this segment without one, 3
      // gives it three. `status` points at the entry just removed, so the `continue` must skip the
      // code below that uses it.
      if (scripted.results != 1) {
        out.mutable_statuses()->RemoveLast();
        for (int i = 0; i < scripted.results; ++i) out.add_statuses()->set_status(scripted.status);
        continue;
      }
    } else if (!segment.smentry().has_fid()) {
      status->set_status(kInvalid);
    } else {
      status->set_status(ImportFile(tables, files, in.tablet(), segment.smentry().fid(),
                                    &segment.smentry(), &splitKey));
    }
    if (status->status() == kSplit && !splitKey.empty()) status->set_splitkey(splitKey);
  }
  return out.SerializeAsString();
}

std::string Bucket(TableModel *tables, const FileStore *files, const std::string &message) {
  fs::ImportBucketRequest in;
  fs::ImportBucketResponse out;
  if (!in.ParseFromString(message) || !in.has_bucketfid() || !in.has_creds()) {
    return StatusOnly(kInvalid);
  }
  const fs::FidMsg &bucket = in.bucketfid();
  SimFid file = FromMsg(bucket);
  if (file.cid == kOwnContainer) file.cid = in.tablet().cid();
  // The file is looked for before the script is asked, so a bucket that is not held leaves a
  // scripted answer for a later import.
  if (files == nullptr || !files->Has(file)) {
    // A bucket the file servers do not hold: only its range is checked.
    out.set_status(ImportInto(tables, in.tablet(), [&](const SimTablet &t) {
      return Covers(t, in.startkey(), in.endkey()) ? 0 : kOutOfRange;
    }));
    return out.SerializeAsString();
  }
  TableImports::Answer scripted;
  std::string splitKey;
  if (ImportsOf(*tables).Take(&scripted)) {
    out.set_status(scripted.status);
    splitKey = scripted.splitKey;
  } else {
    // The fid is passed as it was sent, since ImportFile replaces the placeholder container
    // itself.
    out.set_status(ImportFile(tables, files, in.tablet(), bucket, nullptr, &splitKey));
  }
  if (out.status() == kSplit && !splitKey.empty()) out.set_splitkey(splitKey);
  return out.SerializeAsString();
}

}  // namespace

bool ServeTableImport(TableModel *tables, const FileStore *files, uint16_t procedure,
                      const std::string &request, Answer *answer) {
  switch (procedure) {
    case 106: answer->message = Segments(tables, files, request); return true;
    case 108: answer->message = Bucket(tables, files, request); return true;
    default: return false;
  }
}

}  // namespace testcluster
}  // namespace tesk
