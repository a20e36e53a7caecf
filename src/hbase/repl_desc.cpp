// hb_repl_* of descriptors, columns, lists and statistics: on the caller's
// thread, sending nothing, except the column list of a listed replica,
// which reads the family names of the listed table.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/inode/inode.h"
#include "hbase/repl_handle.h"
#include "hbase/refusals.h"
#include "hdfs/client_registry.h"
#include "hdfs/hdfs_handles.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/api_common_admin.h"
#include "table/table_layer.h"

using namespace tesk;

namespace {

constexpr size_t kUuidBytes = 16;

ReplColumn *AsColumn(hb_repl_column_t c) { return reinterpret_cast<ReplColumn *>(c); }
fs::TableReplicaStatus *AsStats(hb_repl_stats_t s) {
  return reinterpret_cast<fs::TableReplicaStatus *>(s);
}
ReplDescList *AsList(hb_repl_list_t l) { return reinterpret_cast<ReplDescList *>(l); }

// A handle is one of three: made by the program (`fromList` false), a listed replica (kind 0) or a
// listed upstream (kind 1). The getters use these two tests to pick the field to read; both are
// false for a program's own descriptor.
bool ListedReplica(const TeskDBReplHandle *d) { return d->fromList && d->listKind == 0; }
bool ListedUpstream(const TeskDBReplHandle *d) { return d->fromList && d->listKind == 1; }

// The column text of add and remove: `len` bytes, ending earlier at a
// zero byte. False when it is longer than a column text may be.
bool ColumnText(const char *column, size_t len, std::string *text) {
  // The search for a zero byte stops at `len`, so the text needs no terminator. With `len` 5 and a
  // zero byte at index 2, the text is the first 2 bytes. A length of exactly kReplMaxText still
  // passes.
  const size_t length = strnlen(column, len);
  if (length > kReplMaxText) return false;
  text->assign(column, length);
  return true;
}

// Family and qualifier of a column text; no qualifier for a text without
// ':' or ending in its first ':'.
void SplitColumn(const std::string &text, std::string *family, std::string *qualifier) {
  // Only the first ':' splits: `cf:a:b` gives family `cf` and qualifier `a:b`. Without a colon
  // `find` returns npos, and substr(0, npos) is the whole text.
  const size_t colon = text.find(':');
  *family = text.substr(0, colon);
  qualifier->clear();
  if (colon != std::string::npos) *qualifier = text.substr(colon + 1);
}

// One body for the flag setters, which choose the field through a member pointer. The null check
// is made here on their behalf, and the second member of the flag becomes true even when `value`
// is false.
int32_t Boolean(TeskDBReplHandle *desc, ReplFlag TeskDBReplHandle::*field, bool value) {
  REFUSE_IF(desc == nullptr, "hb_repl_t pointer is NULL");
  desc->*field = ReplFlag{value, true};
  return 0;
}

// Checks nothing, unlike Boolean: the callers have to refuse a null handle or text first.
int32_t Text(TeskDBReplHandle *desc, ReplText TeskDBReplHandle::*field, const char *text) {
  desc->*field = ReplText{text, true};
  return 0;
}

// A yes-or-no field that a listed upstream lacks: the program's own value,
// or the listed replica's field.
int32_t ReplicaFlag(hb_repl_t handle, bool *out, ReplFlag TeskDBReplHandle::*own,
                    bool (fs::TableReplicaDesc::*listed)() const, const char *upstreamText) {
  REFUSE_IF(handle == nullptr, "table descriptor is NULL");
  REFUSE_IF(out == nullptr, "output pointer is NULL");
  TeskDBReplHandle *desc = AsRepl(handle);
  // Tested before the read below, which knows only two sources: a listed upstream would otherwise
  // be answered from `replica`, which hb_repl_next_desc does not fill for that kind. `out` stays
  // untouched.
  if (ListedUpstream(desc)) {
    TESK_TRACE(LibHdfsApi, Error, "%s", upstreamText);
    return kInvalid;
  }
  *out = desc->fromList ? (desc->replica.*listed)() : (desc->*own).value;
  return 0;
}

// The public compression number of a replica's compression type; false
// for none (the getter then leaves its output).
bool PublicCompression(fs::FileCompressionType type, int32_t *number) {
  switch (type) {
    case fs::FCT_OFF: *number = 0; return true;
    case fs::FCT_LZF: *number = 2; return true;
    case fs::FCT_LZ4: *number = 3; return true;
    case fs::FCT_ZLIB: *number = 4; return true;
    default: return false;
  }
}

// The columns of a listed replica, with the family names of the listed
// table: 0, or the error of opening it or 2 for a family it lacks.
int32_t ListedColumns(TeskDBReplHandle *desc, std::vector<std::string> *texts) {
  // Without a column entry there is no family id to translate, so the cluster is not contacted and
  // `texts` stays empty.
  if (desc->replica.columns_size() == 0) return 0;
  int err = 0;
  // Once there is a client, each way out has to release it, and an open table has to be closed
  // first, since closing goes through the client's Ops().
  HdfsClient *client = GetClientForTables(desc->listedCluster.c_str(), &err, 1, 0);
  if (client == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Could not reach the cluster of table %s: %s(%d)",
               desc->listedCluster, ApiCommonErrorString(err), err);
    return err != 0 ? err : kEio;
  }
  std::string trail;
  Inode *inode = ApiCommonOpenTable(&client->Ops(), desc->listedPath.c_str(), &trail, &err);
  if (inode == nullptr || err != 0) {
    if (err == 0) err = kEio;
    TESK_TRACE(LibHdfsApi, Error, "Could not open table %s. err = %s(%lld)", desc->listedPath,
               ApiCommonErrorString(err), (long long)err);
    if (inode != nullptr) CloseTable(&client->Ops(), inode);
    ReleaseClient(client);
    return err;
  }
  for (const fs::Qualifier &entry : desc->replica.columns()) {
    char *name = ApiCommonGetColumnFamilyName(client->client, TableOf(inode), entry.familyid());
    if (name == nullptr) {
      TESK_TRACE(LibHdfsApi, Error, "Table %s has no column family of id %d", desc->listedPath,
                 entry.familyid());
      // The break leads to the shared close and release below. `texts` may be partly filled by
      // then; hb_repl_get_column_list drops it on an error.
      err = kNoEntry;
      break;
    }
    const std::string family = name;
    std::free(name);
    // An entry without qualifiers stands for the whole family: it gives `cf`, while one with
    // qualifiers `a` and `b` gives `cf:a` and `cf:b`.
    if (entry.qualifiers_size() == 0) texts->push_back(family);
    for (const std::string &qualifier : entry.qualifiers())
      texts->push_back(family + ":" + qualifier);
  }
  CloseTable(&client->Ops(), inode);
  ReleaseClient(client);
  return err;
}

}  // namespace

extern "C" {

int32_t hb_create_repl_desc(hb_repl_t *out) {
  REFUSE_IF(out == nullptr, "hb_repl_t pointer is NULL");
  *out = AsC(new TeskDBReplHandle());
  return 0;
}

int32_t hb_repl_desc_destroy(hb_repl_t desc) {
  REFUSE_IF(desc == nullptr, "repl handle is NULL");
  // Also ends what the getters handed out from inside the descriptor: column handles and their
  // arrays, the table and uuid texts, and the statistics handle. A descriptor has to live until
  // the callback of a request made from it, as the request is the descriptor itself.
  delete AsRepl(desc);
  return 0;
}

int32_t hb_repl_desc_set_src(hb_repl_t desc, const char *src) {
  REFUSE_IF(desc == nullptr, "hb_repl_t pointer is NULL");
  REFUSE_IF(src == nullptr, "src pointer is NULL");
  return Text(AsRepl(desc), &TeskDBReplHandle::srcTable, src);
}

int32_t hb_repl_desc_set_replica(hb_repl_t desc, const char *replica) {
  REFUSE_IF(desc == nullptr, "hb_repl_t pointer is NULL");
  REFUSE_IF(replica == nullptr, "replica pointer is NULL");
  return Text(AsRepl(desc), &TeskDBReplHandle::replicaTable, replica);
}

int32_t hb_repl_desc_set_newreplica(hb_repl_t desc, const char *newReplica) {
  REFUSE_IF(desc == nullptr, "hb_repl_t pointer is NULL");
  REFUSE_IF(newReplica == nullptr, "new replica pointer is NULL");
  return Text(AsRepl(desc), &TeskDBReplHandle::newReplica, newReplica);
}

int32_t hb_repl_desc_set_pause(hb_repl_t desc, bool value) {
  return Boolean(AsRepl(desc), &TeskDBReplHandle::paused, value);
}
int32_t hb_repl_desc_set_synchronous(hb_repl_t desc, bool value) {
  return Boolean(AsRepl(desc), &TeskDBReplHandle::synchronous, value);
}
int32_t hb_repl_desc_set_throttle(hb_repl_t desc, bool value) {
  return Boolean(AsRepl(desc), &TeskDBReplHandle::throttle, value);
}
int32_t hb_repl_desc_set_multimaster(hb_repl_t desc, bool value) {
  return Boolean(AsRepl(desc), &TeskDBReplHandle::multiMaster, value);
}
int32_t hb_repl_desc_set_encryption(hb_repl_t desc, bool value) {
  return Boolean(AsRepl(desc), &TeskDBReplHandle::encryption, value);
}
int32_t hb_repl_desc_set_use_existing_replica(hb_repl_t desc, bool value) {
  return Boolean(AsRepl(desc), &TeskDBReplHandle::useExistingReplica, value);
}

int32_t hb_repl_desc_set_compression(hb_repl_t desc, int32_t compression) {
  REFUSE_IF(desc == nullptr, "hb_repl_t pointer is NULL");
  AsRepl(desc)->compression = compression;
  // Tells a compression of 0 set by the program from one that was not set.
  AsRepl(desc)->compressionSet = true;
  return 0;
}

int32_t hb_repl_desc_add_column(hb_repl_t handle, const char *column, size_t len) {
  REFUSE_IF(handle == nullptr, "hb_repl_t pointer is NULL");
  REFUSE_IF(column == nullptr, "column pointer is NULL");
  std::string text, family, qualifier;
  REFUSE_IF(!ColumnText(column, len, &text), "column text is too long");
  TeskDBReplHandle *desc = AsRepl(handle);
  if (text.empty()) {
    desc->allColumns = true;
    return 0;
  }
  SplitColumn(text, &family, &qualifier);
  auto found = desc->columns.find(family);
  if (found == desc->columns.end()) {
    found = desc->columns.emplace(family, std::set<std::string>()).first;
    if (!qualifier.empty()) found->second.insert(qualifier);
  } else if (qualifier.empty()) {
    // An empty set stands for the whole family, so adding the bare family widens the entry: `cf`
    // after `cf:a` and `cf:b` leaves `cf` with no qualifiers listed.
    found->second.clear();
  } else {
    found->second.insert(qualifier);
  }
  return 0;
}

int32_t hb_repl_desc_remove_column(hb_repl_t handle, const char *column, size_t len) {
  REFUSE_IF(handle == nullptr, "hb_repl_t pointer is NULL");
  REFUSE_IF(column == nullptr, "column pointer is NULL");
  std::string text, family, qualifier;
  REFUSE_IF(!ColumnText(column, len, &text), "column text is too long");
  TeskDBReplHandle *desc = AsRepl(handle);
  SplitColumn(text, &family, &qualifier);
  auto found = desc->columns.find(family);
  if (found == desc->columns.end()) return kReplNoSuchColumn;
  if (qualifier.empty()) {
    desc->columns.erase(found);
    return 0;
  }
  // Also the answer for a qualifier of a family selected as a whole: its set is empty, so nothing
  // is erased and the whole family stays selected.
  if (found->second.erase(qualifier) == 0) return kReplNoSuchColumn;
  // Removing the last qualifier never widens the selection to the family.
  if (found->second.empty()) desc->columns.erase(found);
  return 0;
}

int32_t hb_repl_desc_clear_columns(hb_repl_t desc) {
  REFUSE_IF(desc == nullptr, "hb_repl_t pointer is NULL");
  AsRepl(desc)->columns.clear();
  return 0;
}

int32_t hb_repl_get_column_list(hb_repl_t handle, hb_repl_column_t **columns, uint64_t *count) {
  REFUSE_IF(handle == nullptr, "table descriptor is NULL");
  REFUSE_IF(columns == nullptr || count == nullptr, "column list pointer is NULL");
  TeskDBReplHandle *desc = AsRepl(handle);
  std::vector<std::string> texts;
  // A listed upstream takes neither branch and gets an empty list with 0, as does a program's
  // descriptor without families.
  if (ListedReplica(desc)) {
    const int32_t err = ListedColumns(desc, &texts);
    if (err != 0) return err;
  } else if (!desc->fromList) {
    for (const auto &[family, qualifiers] : desc->columns) {
      if (qualifiers.empty()) texts.push_back(family);
      for (const std::string &qualifier : qualifiers) texts.push_back(family + ":" + qualifier);
    }
  }
  // Each call adds a new array and new columns to the descriptor, so lists given out earlier are
  // not overwritten. The handles are addresses of elements of `columnList`, so that container must
  // keep its elements in place when it grows.
  std::vector<ReplColumn *> &array = desc->columnArrays.emplace_back();
  for (std::string &text : texts) {
    ReplColumn &column = desc->columnList.emplace_back();
    column.text = std::move(text);
    column.owner = desc;
    array.push_back(&column);
  }
  *columns = reinterpret_cast<hb_repl_column_t *>(array.data());
  *count = array.size();
  return 0;
}

int32_t hb_repl_desc_get_family(hb_repl_column_t handle, const char **family, uint64_t *len) {
  REFUSE_IF(handle == nullptr, "column is NULL");
  REFUSE_IF(family == nullptr || len == nullptr, "family pointer is NULL");
  ReplColumn *column = AsColumn(handle);
  // Split once and kept in the column, because the caller gets a pointer into the column's own
  // string, not a copy to free.
  if (!column->familyMade) {
    std::string qualifier;
    SplitColumn(column->text, &column->family, &qualifier);
    column->familyMade = true;
  }
  *family = column->family.c_str();
  *len = column->family.size();
  return 0;
}

int32_t hb_repl_desc_get_qualifier(hb_repl_column_t handle, const char **qualifier,
                                   uint64_t *len) {
  REFUSE_IF(handle == nullptr, "column is NULL");
  REFUSE_IF(qualifier == nullptr || len == nullptr, "qualifier pointer is NULL");
  ReplColumn *column = AsColumn(handle);
  if (!column->qualifierMade) {
    const size_t colon = column->text.find(':');
    // Splits by itself rather than through SplitColumn, to keep two cases apart: `cf` gives a null
    // pointer and length 0, `cf:` a non-null empty text and length 0.
    column->hasQualifier = colon != std::string::npos;
    if (column->hasQualifier) column->qualifier = column->text.substr(colon + 1);
    column->qualifierMade = true;
  }
  *qualifier = column->hasQualifier ? column->qualifier.c_str() : nullptr;
  *len = column->hasQualifier ? column->qualifier.size() : 0;
  return 0;
}

int32_t hb_repl_desc_get_table(hb_repl_t handle, const char **table) {
  REFUSE_IF(handle == nullptr, "table descriptor is NULL");
  REFUSE_IF(table == nullptr, "table pointer is NULL");
  TeskDBReplHandle *desc = AsRepl(handle);
  std::string text;
  if (!desc->fromList) {
    REFUSE_IF(desc->srcTable.text == nullptr, "src table is NULL");
    text = desc->srcTable.text;
  } else if (ListedReplica(desc)) {
    // Nothing is put between cluster and path, so the path has to bring its own leading slash:
    // cluster `c1` and path `/t` give `/tesk/c1/t`.
    text = "/tesk/" + desc->replica.clustername() + desc->replica.tablepath();
  } else {
    text = "/tesk/" + desc->upstream.clustername() + desc->upstream.tablepath();
  }
  // Bounds the copy below, which also writes the terminator: `tableText` needs room for
  // kReplMaxText + 1 bytes. The next call on the same descriptor overwrites the text.
  REFUSE_IF(text.size() > kReplMaxText, "table text is too long");
  std::memcpy(desc->tableText, text.c_str(), text.size() + 1);
  *table = desc->tableText;
  return 0;
}

int32_t hb_repl_desc_get_uuid(hb_repl_t handle, const char **uuid) {
  REFUSE_IF(handle == nullptr, "table descriptor is NULL");
  REFUSE_IF(uuid == nullptr, "uuid pointer is NULL");
  TeskDBReplHandle *desc = AsRepl(handle);
  const std::string &bytes = ListedUpstream(desc) ? desc->upstream.uuid() : desc->replica.uuid();
  REFUSE_IF(bytes.size() < kUuidBytes, "replication has no uuid");
  const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
  // Sixteen bytes make 32 hex digits and four dashes, so `uuidText` has to hold 37 characters with
  // the terminator. The unsigned view keeps a byte such as 0xff at two digits; sign-extended it
  // would print as ffffffff.
  std::snprintf(desc->uuidText, sizeof desc->uuidText,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  *uuid = desc->uuidText;
  return 0;
}

int32_t hb_repl_desc_get_ispaused(hb_repl_t handle, bool *paused) {
  REFUSE_IF(handle == nullptr, "table descriptor is NULL");
  REFUSE_IF(paused == nullptr, "paused pointer is NULL");
  TeskDBReplHandle *desc = AsRepl(handle);
  *paused = !desc->fromList ? desc->paused.value
            : ListedReplica(desc) ? desc->replica.paused()
                                  : desc->upstream.paused();
  return 0;
}

int32_t hb_repl_desc_get_isthrottled(hb_repl_t desc, bool *throttled) {
  return ReplicaFlag(desc, throttled, &TeskDBReplHandle::throttle,
                     &fs::TableReplicaDesc::throttle, "upstream list has no throttle field");
}

int32_t hb_repl_desc_get_isencrpted(hb_repl_t desc, bool *encrypted) {
  return ReplicaFlag(desc, encrypted, &TeskDBReplHandle::encryption,
                     &fs::TableReplicaDesc::encryption, "upstream list has no encryption field");
}

int32_t hb_repl_desc_get_issynchronous(hb_repl_t desc, bool *synchronous) {
  return ReplicaFlag(desc, synchronous, &TeskDBReplHandle::synchronous,
                     &fs::TableReplicaDesc::synchronous, "upstream list has no synchronous field");
}

int32_t hb_repl_desc_get_compression(hb_repl_t handle, int32_t *compression) {
  REFUSE_IF(handle == nullptr, "table descriptor is NULL");
  REFUSE_IF(compression == nullptr, "compression pointer is NULL");
  TeskDBReplHandle *desc = AsRepl(handle);
  if (!desc->fromList) {
    *compression = desc->compression;
  } else if (ListedReplica(desc)) {
    // The result is not used: for a type without a public number, as for a listed upstream,
    // `compression` keeps what the caller put there and the answer is still 0. A caller who has to
    // notice this presets the variable.
    PublicCompression(desc->replica.compression(), compression);
  }
  return 0;
}

int32_t hb_repl_desc_get_replication_state(hb_repl_t handle, int32_t *state) {
  REFUSE_IF(handle == nullptr, "table descriptor is NULL");
  REFUSE_IF(state == nullptr, "state pointer is NULL");
  // For a listed replica, 1 when it is replicating and 0 in any other state. The first test alone
  // decides for the program's own descriptors and listed upstreams, which give 1.
  TeskDBReplHandle *desc = AsRepl(handle);
  *state = !ListedReplica(desc) || desc->replica.replicastate() == fs::REPLICA_STATE_REPLICATING;
  return 0;
}

int32_t hb_repl_get_stats(hb_repl_t handle, hb_repl_stats_t *stats) {
  REFUSE_IF(handle == nullptr, "table descriptor is NULL");
  REFUSE_IF(stats == nullptr, "stats pointer is NULL");
  TeskDBReplHandle *desc = AsRepl(handle);
  // The handle given out below is the address of `status` inside the descriptor, so the caller
  // does not free it and it ends with the descriptor.
  REFUSE_IF(ListedUpstream(desc), "upstream list has no stats");
  *stats = reinterpret_cast<hb_repl_stats_t>(&desc->status);
  return 0;
}

int32_t hb_repl_next_desc(hb_repl_list_t handle, hb_repl_t *out) {
  REFUSE_IF(handle == nullptr, "list is NULL");
  REFUSE_IF(out == nullptr, "hb_repl_t pointer is NULL");
  ReplDescList *list = AsList(handle);
  const bool replicas = list->listKind == 0;
  const int32_t entries =
      replicas ? list->replicas.replicas_size() : list->upstreams.upstreams_size();
  int32_t &cursor = replicas ? list->replicaCursor : list->upstreamCursor;
  // The end of the list is a null descriptor with 0, not an error. The cursor stays where it is,
  // so further calls answer the same.
  if (cursor >= entries) {
    *out = nullptr;
    return 0;
  }
  auto *desc = new TeskDBReplHandle();
  desc->fromList = true;
  desc->listKind = list->listKind;
  if (replicas) {
    // Kept because ListedColumns opens the listed table later, to turn family ids into names.
    desc->listedCluster = list->cluster;
    desc->listedPath = list->path;
    desc->replica = list->replicas.replicas(cursor);
    // Statistics are a sequence of their own, matched by replica id and not by position. Of two
    // with the same id the last one wins; with none, `status` stays as the new handle made it.
    for (const fs::TableReplicaStatus &status : list->replicas.replicastats()) {
      if (status.replicaid() == desc->replica.replicaid()) desc->status = status;
    }
  } else {
    desc->upstream = list->upstreams.upstreams(cursor);
  }
  ++cursor;
  *out = AsC(desc);
  return 0;
}

#define STATS_GETTER(name, type, expression)       \
  int32_t name(hb_repl_stats_t handle, type *out) { \
    REFUSE_IF(handle == nullptr, "stats handle is NULL"); \
    REFUSE_IF(out == nullptr, "stats output is NULL");    \
    const fs::TableReplicaStatus &s = *AsStats(handle);   \
    *out = (expression);                                  \
    return 0;                                             \
  }

// Up to date means no pending puts; pending buckets and bytes are not looked at. The percentage
// keeps the low 8 bits, so 100 stays 100. The error code is that of the first listed error, or 0
// without one.
STATS_GETTER(hb_repl_stats_get_minpendingts, uint64_t, s.minpendingts())
STATS_GETTER(hb_repl_stats_get_maxpendingts, uint64_t, s.maxpendingts())
STATS_GETTER(hb_repl_stats_get_bucketspending, uint64_t, s.bucketspending())
STATS_GETTER(hb_repl_stats_get_bytespending, uint64_t, s.bytespending())
STATS_GETTER(hb_repl_stats_get_putspending, uint64_t, s.putspending())
STATS_GETTER(hb_repl_stats_get_isuptodate, bool, s.putspending() == 0)
STATS_GETTER(hb_repl_stats_get_copy_table_percentage, uint8_t,
             static_cast<uint8_t>(s.copytablepercentage() & 0xff))
STATS_GETTER(hb_repl_stats_get_error_code, int32_t,
             s.errors_size() > 0 ? static_cast<int32_t>(s.errors(0).code()) : 0)

}  // extern "C"
