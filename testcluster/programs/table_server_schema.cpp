/*
 * Reads and edits a table's schema: column families, replicas with their indexes and change logs,
 * and upstreams. The dispatcher at the end pairs each procedure with its message types and a
 * handler, and a shared template parses the request, finds the table and puts the handler's status
 * in the reply. Handlers work on the table in place and make all their checks before the first
 * change, so a refusal leaves the schema as it was. Each successful change raises the table's
 * schema version by one.
 */
#include "testcluster/programs/table_server_schema.h"

#include <algorithm>
#include <set>

#include "dbserver.pb.h"
#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/sim_fid_msg.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int32_t kLimitReached = kTooBig;
constexpr int32_t kTaggingRefused = 1054;

// The server's own name of the change-log replica kind.
constexpr char kChangeLogKind[] = "ChangeLog";

// Parses `request` into `in`, runs `fn` on the table named by `fidOf(in)`
// and returns `out` serialised with the status: 22 for a request that does
// not parse, 2 for an unknown table, else what `fn` says.
template <typename In, typename Out, typename FidOf, typename Fn>
std::string OnTable(TableModel *tables, const std::string &request, FidOf fidOf, Fn fn) {
  In in;
  Out out;
  if (!in.ParseFromString(request)) return StatusOnly(kInvalid);
  int32_t status = kNotFound;
  // The callback replaces the not-found status, so that status remains only when there was no
  // table to run on. Whatever `fn` put into `out` is sent even when it refuses, which is how
  // AddReplica returns a reason along with 22.
  tables->WithTable(FromMsg(fidOf(in)), [&](SimTable &table) { status = fn(in, table, &out); });
  out.set_status(status);
  return out.SerializeAsString();
}

// Settings no family can have: fewer than one version at most, a negative
// minimum or one above the maximum, a negative time to live.
bool ImpossibleSettings(const fs::SchemaFamily &family) {
  // Each setting is judged only when the request carries it. A minimum of 3 with a maximum of 2 is
  // refused, 2 with 2 passes, and a minimum of 3 with no maximum passes as well.
  if (family.has_maxversions() && family.maxversions() < 1) return true;
  if (family.has_minversions() && family.minversions() < 0) return true;
  if (family.has_minversions() && family.has_maxversions() &&
      family.minversions() > family.maxversions()) {
    return true;
  }
  return family.has_ttl() && family.ttl() < 0;
}

int32_t CreateFamily(const fs::ColumnFamilyCreateRequest &in, SimTable &table,
                     fs::ColumnFamilyCreateResponse *) {
  SimTableSchema &schema = table.schema;
  const std::string &name = in.schfamily().name();
  // The name can arrive twice, in the family and again inside the attributes. If the attributes
  // are sent, both must agree.
  if (name.empty() || (in.has_cfattr() && in.cfattr().schfamily().name() != name)) return kInvalid;
  if (ImpossibleSettings(in.schfamily())) return kInvalid;
  // An existing name is reported before the limit, so a duplicate sent to a full table gets
  // kExists.
  if (schema.FindFamily(name) != nullptr) return kExists;
  if (schema.families.size() >= schema.familyLimit) return kLimitReached;
  // Attributes that were not sent read as an empty message, so the family then starts out with its
  // plain settings only.
  fs::ColumnFamilyAttr added = in.cfattr();
  *added.mutable_schfamily() = in.schfamily();
  // The id comes from the table's counter, whatever id the request carried. DeleteFamily does not
  // step the counter back, so a deleted family's id is not given to the next one.
  added.mutable_schfamily()->set_id(schema.nextFamilyId++);
  schema.families.push_back(std::move(added));
  ++table.schemaVersion;
  return 0;
}

int32_t ModifyFamily(const fs::ColumnFamilyModifyRequest &in, SimTable &table,
                     fs::ColumnFamilyModifyResponse *) {
  auto &families = table.schema.families;
  auto it = std::find_if(families.begin(), families.end(), [&](const fs::ColumnFamilyAttr &f) {
    return f.schfamily().name() == in.name();
  });
  // This must come before `it` is read below, as it may be the end iterator.
  if (in.name().empty() || it == families.end()) return kNotFound;
  if (ImpossibleSettings(in.schfamily())) return kInvalid;
  // Saved now, because both assignments that follow overwrite the stored id.
  const int32_t id = it->schfamily().id();
  // Without attributes in the request, the stored ones, such as access expressions, stay as they
  // are.
  if (in.has_cfattr()) *it = in.cfattr();
  // The id and the name stay; the rest is what the request says.
  fs::SchemaFamily *family = it->mutable_schfamily();
  *family = in.schfamily();
  // The settings were replaced as a whole, not merged: a time to live that the request leaves out
  // is gone afterwards.
  family->set_id(id);
  family->set_name(in.name());
  ++table.schemaVersion;
  return 0;
}

int32_t DeleteFamily(const fs::ColumnFamilyDeleteRequest &in, SimTable &table,
                     fs::ColumnFamilyDeleteResponse *) {
  auto &families = table.schema.families;
  auto it = std::find_if(families.begin(), families.end(), [&](const fs::ColumnFamilyAttr &f) {
    return f.schfamily().name() == in.name();
  });
  if (in.name().empty() || it == families.end()) return kNotFound;
  families.erase(it);
  ++table.schemaVersion;
  return 0;
}

// The families; their full attributes only when access expressions are
// asked for.
int32_t ScanFamilies(const fs::ColumnFamilyScanRequest &in, SimTable &table,
                     fs::ColumnFamilyScanResponse *out) {
  // Both versions are taken from the same counter, so they move together.
  out->set_schemaversion(table.schemaVersion);
  out->set_metaversion(table.schemaVersion);
  out->set_tabletmapversion(table.tabletMapVersion);
  for (const fs::ColumnFamilyAttr &family : table.schema.families) {
    *out->add_families() = family.schfamily();
    // Every family goes out twice, in the same order: bare in one list, with its attributes in the
    // other. The fields cleared below are cleared in this copy, not in the table.
    fs::ColumnFamilyAttr *entry = out->add_cfattrs();
    *entry = family;
    if (!in.wantaces()) {
      entry->clear_aces();
      entry->clear_colattrs();
    }
  }
  if (in.wantaces()) *out->mutable_tableaces() = table.aces;
  if (in.wantbasicstats()) {
    // The size: every row's key and values.
    int64_t bytes = 0;
    // Counted afresh over the whole table on each request. A row with key "ab" and values of 3 and
    // 5 bytes adds 10.
    for (const auto &row : table.rows) {
      bytes += static_cast<int64_t>(row.first.size());
      for (const auto &cell : row.second) bytes += static_cast<int64_t>(cell.second.size());
    }
    out->mutable_tablebasicstats()->set_numrows(static_cast<int64_t>(table.rows.size()));
    out->mutable_tablebasicstats()->set_totalsize(bytes);
    out->mutable_tablebasicstats()->set_numtablets(static_cast<int64_t>(table.tablets.size()));
  }
  out->mutable_attr()->set_wireencryption(table.secure);
  out->mutable_attr()->set_isjson(table.json);
  out->mutable_attr()->set_istolvan(table.stream);
  if (table.stream) *out->mutable_attr()->mutable_tolvanattr() = table.streamAttr;
  out->mutable_attr()->set_flag24(table.familyCompression);
  ToMsg(table.fid, out->mutable_tablefid());
  return 0;
}

// Cluster name and table path together identify a replica for adding, editing and removing;
// replica ids play no part in the match.
bool SamePlace(const std::string &cluster, const std::string &path,
               const fs::TableReplicaDesc &desc) {
  return desc.clustername() == cluster && desc.tablepath() == path;
}

// The family ids an index's included fields come from.
std::set<int32_t> IncludedFamilies(const fs::SIndexInfo &index) {
  std::set<int32_t> ids;
  for (const auto &field : index.list6()) {
    // Being a set, this counts each family once: columns from families 1, 1 and 2 give two ids.
    for (const fs::Qualifier &column : field.list3()) ids.insert(column.familyid());
  }
  return ids;
}

int32_t AddReplica(const fs::TableReplicaAddRequest &in, SimTable &table,
                   fs::TableReplicaAddResponse *out) {
  SimTableSchema &schema = table.schema;
  const fs::TableReplicaDesc &desc = in.desc();
  // The index test goes first below, so a descriptor that also names the change-log kind is
  // handled as an index.
  const bool index = SimIsIndexReplica(desc);
  const bool changeLog = desc.replicatypename() == kChangeLogKind;
  // The descriptor names its source table itself, and that must be the table the request
  // addresses.
  if (!(FromMsg(desc.srctablefid()) == table.fid)) return kInvalid;
  // Here the limit comes before the search for duplicates, so a full table answers kLimitReached
  // even for a replica it already has.
  if (schema.replicas.size() >= schema.replicaLimit) return kLimitReached;
  for (const fs::TableReplicaDesc &known : schema.replicas) {
    if (SamePlace(desc.clustername(), desc.tablepath(), known)) return kExists;
  }
  if (index) {
    // The status is a plain 22 for either refusal; the code set in the reply tells the client
    // which one it was.
    if (!schema.gatewaysConfigured) {
      out->set_sindexinfo(fs::SI_GATEWAYS_NOT_CONFIGURED);
      return kInvalid;
    }
    // Included fields may come from one family at most; an index without any gives an empty set
    // and passes.
    if (IncludedFamilies(desc.siinfo()).size() > 1) {
      out->set_sindexinfo(fs::SI_INCL_FIELD_SPANS_MULTI_CF);
      return kInvalid;
    }
    out->set_sindexinfo(fs::SI_ENABLED);
  } else if (changeLog) {
    if (!schema.gatewaysConfigured) {
      out->set_changeloginfo(fs::CLOG_GATEWAYS_NOT_CONFIGURED);
      return kInvalid;
    }
    out->set_changeloginfo(fs::CLOG_ENABLED);
  } else if (in.has_autosetupinfo() && desc.replicastate() != fs::REPLICA_STATE_REPLICATING) {
    // An automatic set-up: the replica is copied directly.
    out->set_directcopyinfo(fs::DC_ENABLED);
  } else {
    // Reached by a replica without automatic set-up, and also by one with it whose state is
    // already replicating.
    out->set_directcopyinfo(fs::DC_SUPPORTED_NOT_ENABLED);
  }
  schema.replicas.push_back(desc);
  // The stored descriptor is the one sent except for its id, which the table's counter assigns.
  schema.replicas.back().set_replicaid(schema.nextReplicaId++);
  // Incremented before it is read, so the reply carries the version that includes this change.
  out->set_schemaversion(++table.schemaVersion);
  return 0;
}

int32_t EditReplica(const fs::TableReplicaEditRequest &in, SimTable &table,
                    fs::TableReplicaEditResponse *out) {
  for (fs::TableReplicaDesc &known : table.schema.replicas) {
    // The request's own cluster and path say where the replica is now; those inside its `replica`
    // message are the new values.
    if (!SamePlace(in.clustername(), in.tablepath(), known)) continue;
    // The edit changes what it names: its fields, its columns (all of them
    // with the all-columns flag), the replica's place when it moves it.
    if (in.allcolumns() || in.replica().columns_size() > 0) known.clear_columns();
    // MergeFrom overwrites the single fields that are set and appends to repeated ones. Without
    // the clearing above, columns "a" edited to "b" would end up as "a" and "b". With the
    // all-columns flag and no columns sent, the list stays empty.
    known.MergeFrom(in.replica());
    out->set_schemaversion(++table.schemaVersion);
    return 0;
  }
  return kNotFound;
}

int32_t RemoveReplica(const fs::TableReplicaRemoveRequest &in, SimTable &table,
                      fs::TableReplicaRemoveResponse *) {
  auto &replicas = table.schema.replicas;
  auto it = std::find_if(replicas.begin(), replicas.end(), [&](const fs::TableReplicaDesc &d) {
    return SamePlace(in.desc().clustername(), in.desc().tablepath(), d);
  });
  if (it == replicas.end()) return kNotFound;
  replicas.erase(it);
  ++table.schemaVersion;
  return 0;
}

// Only the place is compared, so two upstreams that differ in other fields still count as the same
// one.
bool SameUpstream(const fs::TableUpstreamDesc &a, const fs::TableUpstreamDesc &b) {
  return a.clustername() == b.clustername() && a.tablepath() == b.tablepath();
}

int32_t AddUpstream(const fs::TableUpstreamAddRequest &in, SimTable &table,
                    fs::TableUpstreamAddResponse *out) {
  SimTableSchema &schema = table.schema;
  // The path is required, while an empty cluster name is accepted.
  if (in.desc().tablepath().empty()) return kInvalid;
  for (const fs::TableUpstreamDesc &known : schema.upstreams) {
    if (SameUpstream(known, in.desc())) return kExists;
  }
  if (schema.upstreams.size() >= schema.upstreamLimit) return kLimitReached;
  schema.upstreams.push_back(in.desc());
  out->set_schemaversion(++table.schemaVersion);
  return 0;
}

int32_t RemoveUpstream(const fs::TableUpstreamRemoveRequest &in, SimTable &table,
                       fs::TableUpstreamRemoveResponse *) {
  auto &upstreams = table.schema.upstreams;
  auto it = std::find_if(upstreams.begin(), upstreams.end(), [&](const fs::TableUpstreamDesc &d) {
    return SameUpstream(d, in.desc());
  });
  if (it == upstreams.end()) return kNotFound;
  upstreams.erase(it);
  // The handler leaves the reply untouched, so the client gets only the status and not the new
  // version, unlike after an add.
  ++table.schemaVersion;
  return 0;
}

int32_t ListUpstreams(const fs::TableUpstreamListRequest &, SimTable &table,
                      fs::TableUpstreamListResponse *out) {
  for (const fs::TableUpstreamDesc &known : table.schema.upstreams) *out->add_upstreams() = known;
  return 0;
}

// The family requests keep the table's fid in `table`, the replica and upstream requests in
// `tablefid`; these two accessors let OnTable serve both. They return a reference into the
// request, which OnTable keeps alive while it is used.
template <typename Request>
const fs::FidMsg &TableField(const Request &in) {
  return in.table();
}
template <typename Request>
const fs::FidMsg &TableFidField(const Request &in) {
  return in.tablefid();
}

}  // namespace

bool ServeTableSchemaAdmin(TableModel *tables, uint16_t procedure, const std::string &request,
                           Answer *answer) {
  std::string &reply = answer->message;
  switch (procedure) {
    case 30:
      reply = OnTable<fs::ColumnFamilyCreateRequest, fs::ColumnFamilyCreateResponse>(
          tables, request, TableField<fs::ColumnFamilyCreateRequest>, CreateFamily);
      return true;
    case 31:
      reply = OnTable<fs::ColumnFamilyModifyRequest, fs::ColumnFamilyModifyResponse>(
          tables, request, TableField<fs::ColumnFamilyModifyRequest>, ModifyFamily);
      return true;
    case 32:
      reply = OnTable<fs::ColumnFamilyDeleteRequest, fs::ColumnFamilyDeleteResponse>(
          tables, request, TableField<fs::ColumnFamilyDeleteRequest>, DeleteFamily);
      return true;
    case 33:
      reply = OnTable<fs::ColumnFamilyScanRequest, fs::ColumnFamilyScanResponse>(
          tables, request, TableField<fs::ColumnFamilyScanRequest>, ScanFamilies);
      return true;
    // Both numbers share one request format and one handler; AddReplica tells indexes, change logs
    // and plain replicas apart by the descriptor.
    case 60:
    case 66:
      reply = OnTable<fs::TableReplicaAddRequest, fs::TableReplicaAddResponse>(
          tables, request, TableFidField<fs::TableReplicaAddRequest>, AddReplica);
      return true;
    case 61:
      reply = OnTable<fs::TableReplicaEditRequest, fs::TableReplicaEditResponse>(
          tables, request, TableFidField<fs::TableReplicaEditRequest>, EditReplica);
      return true;
    case 62:
      reply = OnTable<fs::TableReplicaRemoveRequest, fs::TableReplicaRemoveResponse>(
          tables, request, TableFidField<fs::TableReplicaRemoveRequest>, RemoveReplica);
      return true;
    case 68:
      reply = OnTable<fs::TableUpstreamAddRequest, fs::TableUpstreamAddResponse>(
          tables, request, TableFidField<fs::TableUpstreamAddRequest>, AddUpstream);
      return true;
    case 69:
      reply = OnTable<fs::TableUpstreamRemoveRequest, fs::TableUpstreamRemoveResponse>(
          tables, request, TableFidField<fs::TableUpstreamRemoveRequest>, RemoveUpstream);
      return true;
    case 70:
      reply = OnTable<fs::TableUpstreamListRequest, fs::TableUpstreamListResponse>(
          tables, request, TableFidField<fs::TableUpstreamListRequest>, ListUpstreams);
      return true;
    default:
      return false;
  }
}

bool ServeTableSchemaAdminStatus(uint16_t procedure, int32_t status, Answer *answer) {
  // Only this status on creating or modifying a family (30 and 31) gets the special reply. In all
  // other cases `answer` is left untouched and the caller sees false.
  if (status != kTaggingRefused || (procedure != 30 && procedure != 31)) return false;
  std::string error;
  WriteVarintField(1, static_cast<uint64_t>(kTaggingRefused), &error);
  // The reply's own status is 22, and the specific code travels in a nested error message. This
  // assignment replaces the whole message, so it has to come before the error is appended.
  answer->message = StatusOnly(kInvalid);
  // Protobuf fields simply follow one another on the wire, so field 3 can be added behind the
  // already serialized status.
  WriteBytesField(3, error, &answer->message);
  return true;
}

}  // namespace testcluster
}  // namespace tesk
