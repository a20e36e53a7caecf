#include "testcluster/programs/table_server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dbserver.pb.h"
#include "testcluster/programs/data_codecs.h"
#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/table_filter_eval.h"
#include "testcluster/programs/table_server_schema.h"
#include "testcluster/programs/table_server_cells.h"
#include "testcluster/programs/table_server_replication.h"
#include "testcluster/programs/table_server_import.h"
#include "testcluster/programs/table_server_conditions.h"
#include "testcluster/programs/table_server_messages.h"
#include "testcluster/programs/message_document.h"
#include "testcluster/programs/sim_aces.h"
#include "testcluster/server_errors.h"
#include "testcluster/table_imports.h"
#include "testcluster/table_objstore_attrs.h"
#include "testcluster/programs/sim_fid_msg.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/table_row_info.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int32_t kPlainRefused = 42;
constexpr int32_t kMoved = kNoDevice;

// Reads `n` bytes of the payload; false when it runs out.
class PayloadCursor {
 public:
  explicit PayloadCursor(std::string_view data) : data_(data) {}
  bool Take(uint64_t n, std::string *out) {
    if (n > data_.size() - offset_) return false;
    out->assign(data_.substr(offset_, n));
    offset_ += n;
    return true;
  }
  bool AtEnd() const { return offset_ == data_.size(); }

 private:
  std::string_view data_;
  size_t offset_ = 0;
};

// The plain payload of a request: the bulk itself, or the bulk decrypted
// into `decrypted` when it came with a key. 0, 22 (does not open, wrong
// length) or 42 (plain on a secure table).
int PlainPayload(bool secure, bool hasKey, const std::string &key, uint64_t encryptedLength,
                 std::string_view bulk, std::string *decrypted, std::string_view *plain) {
  if (!hasKey) {
    if (secure && !bulk.empty()) return kPlainRefused;
    *plain = bulk;
    return 0;
  }
  if (encryptedLength != bulk.size() || !SimDecrypt(key, bulk, decrypted)) return kInvalid;
  *plain = *decrypted;
  return 0;
}

// The row checksum as the server computes it: every byte XORed into the
// 32-bit lane of its position counted from the row's first byte, so that
// four bytes from a position that is a multiple of 4 are one little-endian
// word (read as such on a little-endian host).
uint32_t SimRowChecksum(std::string_view bytes, uint64_t from) {
  auto byte = [&bytes](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
  uint32_t sum = 0;
  size_t i = 0;
  for (; i < bytes.size() && (from + i) % 4 != 0; ++i) sum ^= byte(i) << (8 * ((from + i) % 4));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t words = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    uint32_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    words ^= word;
  }
  sum ^= words;
#endif
  for (; i < bytes.size(); ++i) sum ^= byte(i) << (8 * ((from + i) % 4));
  return sum;
}

// One row of a put's payload: its key, its families and its bytes.
struct PayloadRow {
  std::string key;
  SimRow families;
  std::string_view bytes;
};

// Rows of CompressedRow entries read out of `plain`: 0, or 22 when the
// payload does not hold them exactly or a row's length is not its key's and
// families' lengths together.
int ReadRows(const google::protobuf::RepeatedPtrField<fs::CompressedRow> &rows,
             std::string_view plain, std::vector<PayloadRow> *out) {
  PayloadCursor cursor(plain);
  size_t offset = 0;
  for (const fs::CompressedRow &row : rows) {
    PayloadRow read;
    uint64_t length = row.keylen();
    if (!cursor.Take(row.keylen(), &read.key)) return kInvalid;
    for (const fs::FamilyValueIndex &entry : row.familyindexes()) {
      std::string value;
      if (!cursor.Take(entry.valuelen(), &value)) return kInvalid;
      read.families[entry.familyid()] = std::move(value);
      length += entry.valuelen();
    }
    if (row.has_rowlen() && row.rowlen() != length) return kInvalid;
    read.bytes = plain.substr(offset, length);
    offset += length;
    out->push_back(std::move(read));
  }
  return cursor.AtEnd() ? 0 : kInvalid;
}

// The topic feed of a stream row key: its bytes before the first ':', when
// that is not the first byte; empty otherwise.
std::string FeedOf(const std::string &key) {
  const size_t colon = key.find(':');
  return colon == std::string::npos || colon == 0 ? std::string() : key.substr(0, colon);
}

// Reply data: sealed with a fresh key on secure tables.
void FinishData(TableModel *tables, bool secure, std::string data, fs::Key *key,
                Answer *answer) {
  if (secure && !data.empty() && !tables->TakeQuirk(TableQuirk::kPlainReply)) {
    const std::string k = SimRandomKey();
    std::string sealed;
    SimEncrypt(k, data, &sealed);
    if (tables->TakeQuirk(TableQuirk::kBadCipher)) sealed[sealed.size() / 2] ^= 0x5a;
    key->set_key(k);
    data = std::move(sealed);
  }
  if (!data.empty() && tables->TakeQuirk(TableQuirk::kShortBulk)) data.pop_back();
  answer->bulk = std::move(data);
}

// An object-store row: its information is kept, and a written row whose
// actions ask for it (bit 1) gets a fresh version id. In a request with
// such rows every row has its entry, so that the answers line up.
void AnswerRowInfo(const TableModel *tables, const SimTable &table, const std::string &key,
                   const fs::CompressedRow &descriptor, int32_t rowStatus,
                   fs::PutResponse *out) {
  fs::OSTRAPutResponse *answer = out->add_ostraresponses();
  if (!descriptor.has_ostrarowinfo() || rowStatus != 0) return;
  KeepRowInfo(tables, table.fid, key, descriptor.ostrarowinfo().SerializeAsString());
  if ((descriptor.ostrarowinfo().actions() & 1) == 0) return;
  char id[24];
  std::snprintf(id, sizeof id, "%010llu",
                static_cast<unsigned long long>(NextVersionId(tables, table.fid)));
  answer->set_versionid(id);
}

// The stored row of `key`, empty when there is none.
SimRow StoredRow(const SimTable &table, const std::string &key) {
  auto it = table.rows.find(key);
  return it != table.rows.end() ? it->second : SimRow();
}

// The stamp of a row's documents: the row's time stamp (and uniquifier)
// when the client sent one, else the server's.
SimStamp WriteStamp(const fs::CompressedRow &row) {
  if (!row.has_timestamp()) return NextWriteStamp();
  return SimStamp{static_cast<int64_t>(row.timestamp()), row.num11()};
}

// Rows outside the tablet get 34, rows whose checksum (when sent) does not
// match their bytes 22; a scripted list of statuses replaces the server's
// own. On a stream table message rows go to the stream feeds and the reply
// lists each row's first offset (0 for other rows), and says when the
// cluster's feed row keys carry the message-count slot.
std::string Put(TableModel *tables, StreamFeeds *feeds, const std::string &message,
                std::string_view bulk) {
  fs::PutRequest in;
  fs::PutResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  std::vector<int32_t> scripted;
  const bool script = tables->TakePutStatuses(&scripted);
  int32_t status = kStale;
  tables->WithTablet(FromMsg(in.tablet()), [&](SimTable &table, SimTablet &tablet) {
    std::string decrypted;
    std::string_view plain;
    status = PlainPayload(table.secure, in.has_putkey(), in.putkey().key(), in.encryptedlen(),
                          bulk, &decrypted, &plain);
    std::vector<PayloadRow> rows;
    if (status == 0) status = ReadRows(in.rows(), plain, &rows);
    if (status != 0) return;
    const bool moved = rows.size() > 1 && tables->TakeQuirk(TableQuirk::kMovedRow);
    const size_t answered = script ? scripted.size() : rows.size();
    bool objectStoreRows = false;
    for (const fs::CompressedRow &descriptor : in.rows()) {
      objectStoreRows = objectStoreRows || descriptor.has_ostrarowinfo();
    }
    bool wrote = false;
    for (size_t i = 0; i < answered; ++i) {
      int32_t rowStatus = script ? scripted[i] : 0;
      if (i >= rows.size()) {
        out.add_rowstatus(rowStatus);
        if (table.stream) out.add_seqnums(0);
        continue;
      }
      const PayloadRow &row = rows[i];
      const fs::CompressedRow &descriptor = in.rows(static_cast<int>(i));
      if (rowStatus == 0 && !tablet.Holds(row.key)) rowStatus = kOutOfRange;
      if (rowStatus == 0 && moved && i == 1) rowStatus = kMoved;
      if (rowStatus == 0 && descriptor.has_rowchecksum() &&
          descriptor.rowchecksum() != SimRowChecksum(row.bytes, 0)) {
        rowStatus = kInvalid;
      }
      std::string messageFeed;
      int64_t firstOffset = 0;
      const bool message = table.stream && SimFeedOfKey(row.key, &messageFeed);
      if (rowStatus == 0 && message) {
        rowStatus = TakeMessagePut(feeds, table, tablet, row.key, row.families, descriptor,
                                   &firstOffset);
        wrote = wrote || rowStatus == 0;
        // The writer's topic is not the topic's: it should read it again.
        if (rowStatus == kSimNoTopic) out.set_flag6(true);
      } else if (rowStatus == 0 && table.HoldsCells()) {
        SimRow written = StoredRow(table, row.key);
        if (descriptor.deleterow()) {
          const int64_t time = descriptor.has_timestamp()
                                   ? static_cast<int64_t>(descriptor.timestamp())
                                   : kSimLatestTime;
          table.Cells().DeleteRow(&written, time);
        }
        rowStatus = PutCells(table, row.families, false, &written);
        if (rowStatus == 0) table.SetRow(row.key, std::move(written));
      } else if (rowStatus == 0) {
        SimRow written = descriptor.deleterow() ? SimRow() : StoredRow(table, row.key);
        rowStatus = PutDocuments(table, row.families, false, WriteStamp(descriptor), &written);
        if (rowStatus == 0) table.SetRow(row.key, std::move(written));
      }
      if (rowStatus == 0 && !message) {
        const std::string feed = FeedOf(row.key);
        if (!feed.empty()) table.feedLog[feed].push_back(row.key);
        table.writerOf[row.key] = in.creds().uid();
        wrote = true;
      }
      out.add_rowstatus(rowStatus);
      if (objectStoreRows) AnswerRowInfo(tables, table, row.key, descriptor, rowStatus, &out);
      if (table.stream) out.add_seqnums(static_cast<uint64_t>(firstOffset));
    }
    if (wrote) ++table.updateTime;
    out.set_num7(table.updateTime);
    if (table.stream && feeds != nullptr && feeds->countSlotKeys()) out.set_flag8(true);
    if (in.schemaversion() < table.schemaVersion) out.set_schemachanged(true);
  });
  out.set_status(status);
  return out.SerializeAsString();
}

// One tablet's get into `out` and `data`: the status of the whole.
int32_t GetRows(TableModel *tables, const fs::GetRequest &in, fs::GetResponse *out,
                std::string *data, bool *secure) {
  int32_t status = kStale;
  tables->WithTablet(FromMsg(in.tablet()), [&](SimTable &table, SimTablet &tablet) {
    status = 0;
    *secure = table.secure;
    const bool moved = in.rows_size() > 1 && tables->TakeQuirk(TableQuirk::kMovedRow);
    for (int i = 0; i < in.rows_size(); ++i) {
      const std::string &key = in.rows(i).key();
      fs::GetResponse::Row *row = out->add_rows();
      // A row the tablet no longer holds (it split or moved) is answered
      // on its own; the others are served.
      if (!tablet.Holds(key)) {
        row->set_status(kOutOfRange);
        continue;
      }
      if (moved && i == 1) {
        row->set_status(kMoved);
        continue;
      }
      const int32_t scripted = tables->TakeGetStatus(key);
      row->set_status(scripted);
      if (scripted != 0) continue;
      auto found = table.rows.find(key);
      if (found != table.rows.end()) {
        const fs::RowConstraint &constraint = in.rows(i).constraint();
        SimCells served = SelectedCells(table, found->second, constraint);
        if (in.rows(i).has_filter() && FilterGiven(in.rows(i).filter())) {
          row->set_status(FilterGetRow(in.rows(i).filter(), key, &served, table.schema));
        }
        LimitToConstraint(&served, constraint);
        AppendServedCells(served, row->mutable_familyindexes(), data);
      }
    }
  });
  if (status != 0) {
    out->clear_rows();
    data->clear();
  }
  return status;
}

std::string Get(TableModel *tables, const std::string &message, Answer *answer) {
  fs::GetRequest in;
  fs::GetResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  std::string data;
  bool secure = false;
  out.set_status(GetRows(tables, in, &out, &data, &secure));
  fs::Key key;
  FinishData(tables, secure, std::move(data), &key, answer);
  if (key.has_key()) *out.mutable_getkey() = key;
  return out.SerializeAsString();
}

std::string MultiGet(TableModel *tables, const std::string &message, Answer *answer) {
  fs::MultiTabletGetRequest in;
  fs::MultiTabletGetResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  std::string data;
  bool anySecure = false;
  for (const fs::GetRequest &asked : in.gets()) {
    fs::GetRequest get = UnderRequestFilter(asked, in);
    // The request's row constraint holds for every row without its own.
    for (fs::GetRequest::Row &row : *get.mutable_rows()) {
      if (!row.has_constraint() && in.has_constraint()) *row.mutable_constraint() = in.constraint();
    }
    fs::GetResponse *response = out.add_responses();
    bool secure = false;
    response->set_status(GetRows(tables, get, response, &data, &secure));
    anySecure = anySecure || secure;
  }
  if (tables->TakeQuirk(TableQuirk::kExtraResponses)) {
    fs::GetResponse *extra = out.add_responses();
    extra->set_status(0);
    extra->add_rows()->set_status(0);
  }
  out.set_status(0);
  fs::Key key;
  FinishData(tables, anySecure, std::move(data), &key, answer);
  if (key.has_key()) *out.mutable_multitabletgetkey() = key;
  return out.SerializeAsString();
}

std::string Scan(TableModel *tables, StreamFeeds *feeds, const std::string &message,
                 Answer *answer) {
  fs::ScanRequest in;
  fs::ScanResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  std::unique_ptr<SimFilter> filter;
  int32_t filterStatus = 0;
  if (in.has_filter() && FilterGiven(in.filter()) &&
      !(filter = SimFilter::Read(in.filter(), &filterStatus))) {
    return StatusOnly(filterStatus);
  }
  std::string data;
  bool secure = false;
  int32_t status = kStale;
  tables->WithTablet(FromMsg(in.tablet()), [&](SimTable &table, SimTablet &tablet) {
    status = 0;
    secure = table.secure;
    const std::string &from = in.startrow() < tablet.start ? tablet.start : in.startrow();
    if (!in.startrow().empty() && !tablet.Holds(in.startrow())) {
      status = kOutOfRange;
      return;
    }
    // Without a row limit only the byte budget bounds a reply.
    const uint64_t maxRows = in.has_maxrows() && in.maxrows() > 0 ? in.maxrows() : UINT64_MAX;
    const uint64_t maxBytes = in.prefetchbytes() > 0 ? in.prefetchbytes() : (1u << 20);
    uint64_t rows = 0;
    uint64_t examined = 0;  // rows the reply looked at, served or not
    bool filterEnded = false;
    // A stream table's message rows live with the stream feeds; their
    // family's read expression is judged as the stream server judges it.
    std::map<std::string, SimRow> withMessages;
    std::string cut;  // where the message rows not taken start
    const std::map<std::string, SimRow> *source = &table.rows;
    if (table.stream) {
      const std::vector<uint32_t> gids(in.creds().gids().begin(), in.creds().gids().end());
      if (!SimFamilyReadable(table, kSimDefaultFamilyId, in.creds().uid(), gids)) {
        status = kDenied;
        return;
      }
      std::string to = in.stoprow();
      if (!tablet.end.empty() && (to.empty() || tablet.end < to)) to = tablet.end;
      withMessages =
          MessageRowsAndRows(*feeds, table, from, to, in.constraint(), maxRows, maxBytes, &cut);
      source = &withMessages;
    }
    for (auto it = source->lower_bound(from); it != source->end(); ++it) {
      if (!tablet.end.empty() && it->first >= tablet.end) break;
      if (!in.stoprow().empty() && it->first >= in.stoprow()) break;
      if (rows == maxRows || data.size() >= maxBytes) {
        out.set_nextrow(it->first);
        break;
      }
      ++examined;
      SimCells passed = SelectedCells(table, it->second, in.constraint());
      if (passed.empty()) continue;
      const SimVerdict verdict =
          filter ? filter->Apply(it->first, &passed, table.schema) : SimVerdict::kPass;
      if (verdict == SimVerdict::kStop) {
        filterEnded = true;
        break;
      }
      if (verdict == SimVerdict::kSkip) continue;
      LimitToConstraint(&passed, in.constraint());
      fs::ScanRow *row = out.add_rows();
      row->set_keylen(static_cast<uint32_t>(it->first.size()));
      data.append(it->first);
      AppendServedCells(passed, row->mutable_familyindexes(), &data);
      ++rows;
    }
    out.set_num6(examined);
    if (!out.has_nextrow() && !filterEnded && !cut.empty()) out.set_nextrow(cut);
    // A range that goes on beyond this tablet continues at the next one,
    // also from a reply without rows, unless the filter ended the scan.
    if (!out.has_nextrow() && !filterEnded && !tablet.end.empty() &&
        (in.stoprow().empty() || tablet.end < in.stoprow())) {
      out.set_nextrow(tablet.end);
    }
  });
  if (status == 0 && tables->TakeQuirk(TableQuirk::kStuckScan)) {
    out.clear_rows();
    data.clear();
    out.set_nextrow(in.startrow());
  }
  if (filter) *out.mutable_filter() = filter->State();
  out.set_status(status);
  if (status != 0) {
    out.clear_rows();
    data.clear();
  }
  fs::Key key;
  FinishData(tables, secure, std::move(data), &key, answer);
  if (key.has_key()) *out.mutable_scankey() = key;
  return out.SerializeAsString();
}

// Append, increment and check-and-put on the row of `key` in `tablet`:
// the status (34 outside the tablet, 116 for a tablet that is gone or while
// a kStaleRow quirk is pending).
template <typename Fn>
int32_t OnRow(TableModel *tables, const fs::FidMsg &tablet, const std::string &key, Fn fn) {
  if (tables->TakeQuirk(TableQuirk::kStaleRow)) return kStale;
  int32_t status = kStale;
  tables->WithTablet(FromMsg(tablet), [&](SimTable &table, SimTablet &t) {
    status = t.Holds(key) ? 0 : kOutOfRange;
    if (status == 0) fn(table);
  });
  return status;
}

// The columns an append or increment names, in the order of its values:
// each family's qualifiers in turn.
std::vector<std::pair<int32_t, std::string>> NamedColumns(const fs::RowConstraint &constraint) {
  std::vector<std::pair<int32_t, std::string>> columns;
  for (const fs::Qualifier &family : constraint.families()) {
    for (const std::string &qualifier : family.qualifiers()) {
      columns.emplace_back(family.familyid(), qualifier);
    }
  }
  return columns;
}

// The one time the new versions of `columns` are written with: the latest
// any of them needs to be its column's newest.
int64_t NewVersionsTime(const TableCells &cells, const SimRow &row,
                        const std::vector<std::pair<int32_t, std::string>> &columns) {
  int64_t time = cells.now();
  for (const auto &[family, qualifier] : columns) {
    time = std::max(time, cells.NewVersionTime(row, family, qualifier));
  }
  return time;
}

// Each named column's newest value gets its value appended; the new values
// come back when asked for, and the time they were written with. 22 when the values do not match
// the columns or a family's cells do not read (nothing is written then).
std::string Append(TableModel *tables, const std::string &message) {
  fs::AppendRequest in;
  fs::AppendResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  const auto columns = NamedColumns(in.constraint());
  if (columns.size() != static_cast<size_t>(in.values_size())) return StatusOnly(kInvalid);
  int32_t failed = 0;
  out.set_status(OnRow(tables, in.tablet(), in.key(), [&](SimTable &table) {
    SimRow row = StoredRow(table, in.key());
    const TableCells cells = table.Cells();
    // Every new cell is written with one time, which the reply carries.
    const int64_t time = NewVersionsTime(cells, row, columns);
    for (size_t i = 0; i < columns.size() && failed == 0; ++i) {
      std::string value;
      failed = cells.Append(&row, columns[i].first, columns[i].second,
                            in.values(static_cast<int>(i)), &value, time);
      if (in.returnresults()) out.add_values(value);
    }
    out.set_timestamp(static_cast<uint64_t>(time));
    if (failed == 0) table.SetRow(in.key(), std::move(row));
  }));
  if (failed != 0) return StatusOnly(failed);
  return out.SerializeAsString();
}

// Each named column's newest value (8 bytes, big-endian) grows by its
// amount; a cell whose value is not a counter answers 22 and is left. The
// reply holds the new values and the time they were written with.
std::string Increment(TableModel *tables, const std::string &message) {
  fs::IncrementRequest in;
  fs::IncrementResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  const auto columns = NamedColumns(in.constraint());
  if (columns.size() != static_cast<size_t>(in.deltas_size())) return StatusOnly(kInvalid);
  out.set_status(OnRow(tables, in.tablet(), in.key(), [&](SimTable &table) {
    SimRow row = StoredRow(table, in.key());
    const TableCells cells = table.Cells();
    const int64_t time = NewVersionsTime(cells, row, columns);
    for (size_t i = 0; i < columns.size(); ++i) {
      int64_t value = 0;
      auto *cell = out.add_cells();
      cell->set_status(cells.Increment(&row, columns[i].first, columns[i].second,
                                       in.deltas(static_cast<int>(i)), &value, time));
      cell->set_value(value);
    }
    out.set_timestamp(static_cast<uint64_t>(time));
    table.SetRow(in.key(), std::move(row));
  }));
  return out.SerializeAsString();
}

// The condition names a family (field 5, by name) and, when given, a
// qualifier (field 6); a family the table does not have is refused with 2.
// Without a compare operation, and with NOT_EQUAL, it
// holds when the row has no live cell there; with NO_OP always; with any
// other operation when it has. When it holds the payload's cells are
// written (or the row is deleted, for a row delete). A checksum that does
// not match the key and payload is refused with 22.
std::string CheckAndPut(TableModel *tables, const std::string &message) {
  fs::CheckAndPutRequest in;
  fs::CheckAndPutResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  const uint32_t checksum =
      SimRowChecksum(in.key(), 0) ^ SimRowChecksum(in.cells(), in.key().size());
  if (in.has_rowchecksum() && in.rowchecksum() != checksum) return StatusOnly(kInvalid);
  uint64_t listed = 0;
  for (const fs::FamilyValueIndex &entry : in.familyindexes()) listed += entry.valuelen();
  if (listed != in.cells().size()) return StatusOnly(kInvalid);
  bool applied = false;
  int32_t refused = 0;
  int32_t status = OnRow(tables, in.tablet(), in.key(), [&](SimTable &table) {
    const fs::ColumnFamilyAttr *named =
        in.has_data5() ? table.schema.FindFamily(in.data5()) : nullptr;
    if (in.has_data5() && named == nullptr) {
      // A condition on a family the table does not have is refused.
      refused = kNotFound;
      return;
    }
    const int32_t family = named != nullptr ? named->schfamily().id() : kSimDefaultFamilyId;
    auto row = table.rows.find(in.key());
    const bool present = row != table.rows.end() &&
                         table.Cells().Has(row->second, family,
                                            in.has_data6() ? &in.data6() : nullptr);
    constexpr int32_t kNotEqual = 3, kNoOp = 6;
    bool holds;
    if (!in.has_num4() || in.num4() == kNotEqual) {
      holds = !present;
    } else {
      holds = in.num4() == kNoOp || present;
    }
    if (!holds) return;
    SimRow written = StoredRow(table, in.key());
    if (in.deleterow()) {
      table.Cells().DeleteRow(&written, kSimLatestTime);
    } else {
      SimRow sent;
      size_t offset = 0;
      for (const fs::FamilyValueIndex &entry : in.familyindexes()) {
        sent[entry.familyid()] = in.cells().substr(offset, entry.valuelen());
        offset += entry.valuelen();
      }
      refused = PutCells(table, sent, false, &written);
      if (refused != 0) return;
    }
    applied = true;
    table.SetRow(in.key(), std::move(written));
  });
  if (refused != 0) return StatusOnly(refused);
  out.set_status(status);
  out.set_flag2(applied);
  if (status == 0) {
    tables->WithTablet(FromMsg(in.tablet()), [&](SimTable &table, SimTablet &) {
      if (in.schemaversion() < table.schemaVersion) out.set_schemachanged(true);
    });
  }
  return out.SerializeAsString();
}

// The rows are written and their results listed; no row data comes back.
std::string UpdateAndGet(TableModel *tables, const std::string &message, std::string_view bulk) {
  fs::UpdateAndGetRequest in;
  fs::UpdateAndGetResponse out;
  if (!in.ParseFromString(message) || in.rows_size() == 0) return StatusOnly(kInvalid);
  TableModel::UpdateAnswer scripted;
  if (tables->TakeUpdateAnswer(&scripted)) {
    out.set_status(scripted.status);
    for (const auto &[code, rowStatus] : scripted.rows) {
      auto *reply = out.add_rows();
      reply->set_checkresult(code);
      reply->set_status(rowStatus);
    }
    return out.SerializeAsString();
  }
  int32_t status = kStale;
  tables->WithTablet(FromMsg(in.tablet()), [&](SimTable &table, SimTablet &tablet) {
    std::string decrypted;
    std::string_view payload;
    status = PlainPayload(table.secure, in.has_putencryptkey(), in.putencryptkey().key(),
                          in.encryptedlen(), bulk, &decrypted, &payload);
    std::string plain(payload);
    // The condition's bytes follow the row's; its length counts in the
    // row length of a conditional row.
    const uint32_t conditionLength = in.rows(0).num3();
    google::protobuf::RepeatedPtrField<fs::CompressedRow> rows = in.rows(0).rows();
    std::string condition;
    if (conditionLength > 0) {
      if (status == 0 && conditionLength > plain.size()) status = kInvalid;
      if (status == 0) {
        condition = plain.substr(plain.size() - conditionLength);
        plain.resize(plain.size() - conditionLength);
      }
      for (fs::CompressedRow &row : rows) row.clear_rowlen();
    }
    std::vector<PayloadRow> read;
    if (status == 0) status = ReadRows(rows, plain, &read);
    if (status != 0) return;
    for (size_t r = 0; r < read.size(); ++r) {
      PayloadRow &sent = read[r];
      const std::string &key = sent.key;
      SimRow &values = sent.families;
      if (!tablet.Holds(key)) {
        status = kOutOfRange;
        return;
      }
      auto *reply = out.add_rows();
      reply->set_status(0);
      if (!condition.empty()) {
        if (TableModel::RacingWriter racer = tables->TakeRacingWriter()) racer(table, key);
        auto stored = table.rows.find(key);
        const SimRow served =
            stored == table.rows.end() ? SimRow() : ServedFamilies(table, stored->second);
        const SimRow *judgedRow = RowLives(table, &served) ? &served : nullptr;
        bool holds = false;
        const int32_t judged = JudgeWriteCondition(condition, judgedRow, &holds);
        if (judged != 0) {
          reply->set_status(judged);
          continue;
        }
        // A condition that fails leaves the row as it was.
        reply->set_checkresult(holds ? 0 : 1);
        if (!holds) continue;
      }
      if (table.HoldsCells()) {
        SimRow written = StoredRow(table, key);
        if (rows[static_cast<int>(r)].deleterow()) {
          table.Cells().DeleteRow(&written, kSimLatestTime);
        }
        const int32_t put = PutCells(table, values, true, &written);
        reply->set_status(put);
        if (put == 0) table.SetRow(key, std::move(written));
        continue;
      }
      // A family sent without bytes deletes the family.
      SimRow written = rows[static_cast<int>(r)].deleterow() ? SimRow() : StoredRow(table, key);
      const int32_t put = PutDocuments(table, values, true, NextWriteStamp(), &written);
      reply->set_status(put);
      if (put == 0) table.SetRow(key, std::move(written));
    }
  });
  out.set_status(status);
  if (status != 0) out.clear_rows();
  tables->WithTablet(FromMsg(in.tablet()), [&](SimTable &table, SimTablet &) {
    if (in.schemaversion() < table.schemaVersion) out.set_schemachanged(true);
  });
  return out.SerializeAsString();
}

// A table the server does not hold: stale when it was deleted, else not
// found.
int32_t UnknownTableStatus(TableModel *tables, const SimFid &table) {
  return tables->WasDeleted(table) ? kStale : kNotFound;
}

std::string Lookup(TableModel *tables, const std::string &message) {
  fs::TabletLookupRequest in;
  fs::TabletLookupResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  const uint32_t wanted = in.maxtablets() > 0 ? in.maxtablets() : 1;
  const bool known = tables->WithTable(FromMsg(in.table()), [&](SimTable &table) {
    for (const SimTablet &t : table.tablets) {
      if (out.tablets_size() == 0 && !t.Holds(in.key())) continue;
      if (static_cast<uint32_t>(out.tablets_size()) == wanted) break;
      fs::TabletDesc *desc = out.add_tablets();
      ToMsg(t.fid, desc->mutable_fid());
      desc->set_startkey(t.start);
      desc->set_endkey(t.end);
      if (t.sourceCid != 0) desc->set_rwcid(t.sourceCid);
      if (t.hasTimeRange) {
        desc->mutable_tolvantimerange()->set_minstamp(t.minStamp);
        desc->mutable_tolvantimerange()->set_maxstamp(t.maxStamp);
      }
    }
    out.set_totaltablets(static_cast<uint32_t>(table.tablets.size()));
    out.set_tabletmapversion(table.tabletMapVersion);
    if (tables->TakeQuirk(TableQuirk::kMapVersionBump)) ++table.tabletMapVersion;
  });
  out.set_status(known ? 0 : UnknownTableStatus(tables, FromMsg(in.table())));
  return out.SerializeAsString();
}

std::string PartitionSplits(TableModel *tables, const std::string &message) {
  fs::GetPartitionSplitsRequest in;
  fs::GetPartitionSplitsResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  const bool known = tables->WithTablet(FromMsg(in.tablet()), [&](SimTable &, SimTablet &t) {
    for (const std::string &split : t.splits) out.add_splits(split);
  });
  out.set_status(known ? 0 : kStale);
  return out.SerializeAsString();
}

std::string Create(TableModel *tables, const std::string &message) {
  fs::TableCreateRequest in;
  fs::TableCreateResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  const uint32_t cid = in.parent().cid();
  std::vector<std::string> splits;
  if (in.presplit() && in.has_splitkey()) splits.push_back(in.splitkey());
  const SimFid table = tables->CreateTable(FromMsg(in.parent()), in.name(), cid, splits);
  tables->WithTable(table, [&](SimTable &t) {
    t.mode = in.sattr().mode();
    t.uid = in.sattr().uid();
    t.gid = in.sattr().gid();
    if (in.tattr().istolvan()) {
      // A stream: its families are the ones its creator adds.
      t.stream = true;
      t.json = in.tattr().isjson();
      t.streamAttr = in.tattr().tolvanattr();
      t.schema.families.clear();
    }
    if (in.has_tableaces()) t.aces = in.tableaces();
    // A pre-split table's later tablets come with their own requests.
    if (!splits.empty()) t.tablets.pop_back();
    ToMsg(t.tablets.front().fid, out.mutable_tablet());
  });
  SimCaller caller;
  caller.uid = in.has_creds() ? in.creds().uid() : 0xFFFFFFFEu;  // none: nobody
  caller.gids.assign(in.creds().gids().begin(), in.creds().gids().end());
  if (const int32_t refused = tables->Announce(table, caller)) return StatusOnly(refused);
  ToMsg(table, out.mutable_child());
  out.set_status(0);
  return out.SerializeAsString();
}

std::string Craft(TableModel *tables, const std::string &message) {
  fs::TabletCraftRequest in;
  fs::TabletCraftResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  SimFid tablet;
  if (!tables->AddTablet(FromMsg(in.table()), in.startkey(), in.endkey(), in.table().cid(),
                         &tablet)) {
    return StatusOnly(kNotFound);
  }
  ToMsg(tablet, out.mutable_tablet());
  out.set_status(0);
  return out.SerializeAsString();
}

std::string Schema(TableModel *tables, const std::string &message) {
  fs::GetTableSchemaRequest in;
  fs::GetTableSchemaResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  const bool known = tables->WithTable(FromMsg(in.table()), [&](SimTable &t) {
    out.set_num2(t.schemaVersion);
    out.set_flag22(t.secure);
    fs::TableAttr *attr = out.mutable_attr();
    attr->set_isjson(t.json);
    attr->set_istolvan(t.stream);
    if (t.stream) *attr->mutable_tolvanattr() = t.streamAttr;
    attr->set_flag24(t.familyCompression);
    attr->set_bulkload(ImportsOf(*tables).BulkLoad(t.fid));
    attr->set_wireencryption(t.secure);
    ObjectStoreAttrsOf(*tables).Report(t.fid, attr);
    for (const fs::ColumnFamilyAttr &family : t.schema.families) *out.add_cfattrs() = family;
    out.set_uuid(SimTableUuid(t.fid));
  });
  out.set_status(known ? 0 : UnknownTableStatus(tables, FromMsg(in.table())));
  return out.SerializeAsString();
}

std::string AttrModify(TableModel *tables, const std::string &message) {
  fs::AttrModifyRequest in;
  fs::AttrModifyResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  int32_t status = kNotFound;
  tables->WithTable(FromMsg(in.table()), [&](SimTable &t) {
    status = ObjectStoreAttrsOf(*tables).Modify(
        t.fid, in.attr(), in.has_verifys3bucketvninfo() ? &in.verifys3bucketvninfo() : nullptr);
    if (status != 0) return;
    if (in.has_tableaces()) t.aces = in.tableaces();
    out.set_schemaversion(++t.schemaVersion);
  });
  out.set_status(status);
  return out.SerializeAsString();
}

std::string OpenAttrs(TableModel *tables, const std::string &message) {
  fs::GetTableOpenAttrsRequest in;
  fs::GetTableOpenAttrsResponse out;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  const bool known = tables->WithTable(FromMsg(in.table()), [&](SimTable &) {
    out.mutable_basicattrs();
    out.mutable_basicstats();
  });
  out.set_status(known ? 0 : kNotFound);
  return out.SerializeAsString();
}

std::string Refresh(TableModel *tables, const std::string &message) {
  fs::SchemaRefreshRequest in;
  if (!in.ParseFromString(message)) return StatusOnly(kInvalid);
  const bool known = tables->WithTablet(FromMsg(in.tablet()), [&](SimTable &table, SimTablet &t) {
    table.refreshedTo[t.fid] = in.schemaversion();
  });
  return StatusOnly(known ? 0 : kStale);
}

}  // namespace

bool TableServerProgram::Serve(uint16_t procedure, const std::string &request,
                               std::string_view bulk, Answer *answer) {
  if (program_id_ == kIndexProgramId) {
    if (procedure != 1) return false;
    answer->message = Put(tables_, feeds_, request, bulk);
    return true;
  }
  if (ServeTableSchemaAdmin(tables_, procedure, request, answer)) return true;
  if (ServeTableImport(tables_, files_, procedure, request, answer)) return true;
  switch (procedure) {
    case 1: answer->message = Put(tables_, feeds_, request, bulk); return true;
    case 2: answer->message = Scan(tables_, feeds_, request, answer); return true;
    case 3: answer->message = Get(tables_, request, answer); return true;
    case 4: answer->message = Increment(tables_, request); return true;
    case 5: answer->message = CheckAndPut(tables_, request); return true;
    case 6: answer->message = Append(tables_, request); return true;
    case 8:
    case 9: answer->message = UpdateAndGet(tables_, request, bulk); return true;
    case 10: answer->message = MultiGet(tables_, request, answer); return true;
    case 17: answer->message = Refresh(tables_, request); return true;
    case 20: answer->message = Create(tables_, request); return true;
    case 21: answer->message = Lookup(tables_, request); return true;
    case 22: answer->message = Schema(tables_, request); return true;
    case 23: answer->message = AttrModify(tables_, request); return true;
    case 24: answer->message = OpenAttrs(tables_, request); return true;
    case 102: answer->message = Craft(tables_, request); return true;
    case 107: answer->message = PartitionSplits(tables_, request); return true;
    default: return ServeReplicationProcedure(tables_, procedure, request, answer);
  }
}

bool TableServerProgram::ServeStatus(uint16_t procedure, const std::string &request,
                                     int32_t status, Answer *answer) {
  constexpr int32_t kTaggingRefused = 1054;
  if (ServeTableSchemaAdminStatus(procedure, status, answer)) return true;
  if (status == kTaggingRefused && (procedure == 20 || procedure == 23)) {
    // Refused with an extended error: field 1 says 22, the code says why.
    std::string error;
    WriteVarintField(1, static_cast<uint64_t>(kTaggingRefused), &error);
    answer->message = StatusOnly(kInvalid);
    WriteBytesField(procedure == 20 ? 4 : 3, error, &answer->message);
    return true;
  }
  return ProgramModule::ServeStatus(procedure, request, status, answer);
}

}  // namespace testcluster
}  // namespace tesk
