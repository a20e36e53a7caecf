// Change records of JSON document tables and wide-column (binary) tables,
// turned into their extended JSON texts.
#include "streams/cdc/cdc_record.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/arena.h"
#include "platform/error_numbers.h"
#include "platform/log_escape.h"
#include "platform/trace.h"
#include "rowfmt/document.h"
#include "rowfmt/id_string_map.h"
#include "streams/cdc/cdc_json_text.h"
#include "streams/consumer/listener_topic_entry.h"
#include "table/c/c_key_value.h"
#include "table/c/c_result.h"
#include "table/json/json_record.h"

namespace tesk {

namespace {

// Values of the first byte of a JSON table's row key. WriteKey picks the form of "_id" by it and
// refuses other values.
constexpr uint8_t kStringKey = 3;
constexpr uint8_t kBinaryKey = 15;

enum FieldOp { kNull = 1, kSet = 2, kMerge = 3, kDelete = 4, kDeleteExact = 5, kPut = 6 };

const char *FieldOpName(int op) {
  switch (op) {
    case kNull: return "$NULL";
    case kSet: return "$SET";
    case kMerge: return "$MERGE";
    case kDelete: return "$DELETE";
    case kDeleteExact: return "$DELETE_EXACT";
    case kPut: return "$PUT";
    default: return "$UNKNOWN";
  }
}

// Used for trace lines only; the fixed buffer limits the result to 128 characters.
std::string KeyText(const uint8_t *key, size_t length) {
  char shown[129];
  EscapeBytesForLog(key, length, shown, sizeof shown);
  return shown;
}

// Writes two members without braces or a leading comma, which WriteRecord supplies. `op` goes in
// unescaped, so it must be a plain literal.
void AppendOpAndTime(std::string *out, const char *op, uint64_t time) {
  *out += "\"$opType\":\"";
  *out += op;
  *out += "\",\"$opTime\":";
  *out += std::to_string(time);
}

// Common frame of both record kinds. A subclass constructor decodes the row, then GetText calls
// BuildText, which picks the operation and time and hands them to WriteRecord; that calls back
// into WriteKey and DocumentText or MutationsText. The row is held by reference and the data by
// pointer, so both must outlive the object.
class CDCRecord {
 public:
  CDCRecord(const fs::CompressedRow &row, bool isInitialCopy, const uint8_t *data, size_t length)
      : row_(row), isInitialCopy_(isInitialCopy), data_(data), length_(length) {
    keyLength_ = row.keylen();
    // The data starts with the key, and the column values follow it. Subclass constructors stop
    // when this check has failed, so they can rely on keyLength_ <= length_.
    if (keyLength_ > length_) failed_ = true;
    // A whole-row delete names its time; one without is no delete record.
    isDelete_ = row.deleterow() && row.has_timestamp();
  }
  virtual ~CDCRecord() = default;

  // False when building failed; a record that failed to decode gives the
  // text "decode record failed".
  bool GetText(std::string *text) {
    // The moment of failure decides the outcome: one found in a constructor still delivers a text,
    // while one found during building returns false and delivers none.
    if (failed_) {
      *text = "decode record failed";
      return true;
    }
    text->clear();
    if (!BuildText(text) || failed_) return false;
    return true;
  }

 protected:
  virtual bool BuildText(std::string *out) = 0;
  virtual bool WriteKey(std::string *out) = 0;
  virtual bool DocumentText(std::string *) { return false; }
  virtual bool MutationsText(std::string *) = 0;

  // Assembles the object in a fixed order: key, operation, time, then the document for an insert
  // or the mutations for an update. A delete ends after its time, as in
  // {"_id":"a","$opType":"$RECORD_DELETE","$opTime":5}.
  bool WriteRecord(std::string *out, const char *op, uint64_t time) {
    out->push_back('{');
    if (data_ == nullptr) {
      TESK_TRACE(StreamsClient, Error, "row key is NULL");
    } else {
      if (failed_) {
        *out += "decode key failed";
      } else if (keyLength_ == 0) {
        // An empty key is handled here because the JSON table's WriteKey reads the first key byte.
        AppendFormat(out, "\"%s\":\"\"", "_id");
      } else if (!WriteKey(out)) {
        failed_ = true;
        return false;
      }
      out->push_back(',');
    }
    AppendOpAndTime(out, op, time);
    // The body is built apart from `out`, so a body that is not available leaves no half-written
    // member behind. A false result with failed_ set aborts the record; without it the record is
    // finished without that member.
    std::string part;
    if (std::strcmp(op, "$RECORD_INSERT") == 0) {
      if (DocumentText(&part)) {
        *out += ",\"$$document\":" + part;
      } else if (failed_) {
        return false;
      } else {
        TESK_TRACE(StreamsClient, Error, "row doc is NULL");
      }
    } else if (std::strcmp(op, "$RECORD_UPDATE") == 0) {
      if (MutationsText(&part)) {
        *out += ",\"$mutations\":" + part;
      } else if (failed_) {
        return false;
      } else {
        TESK_TRACE(StreamsClient, Error, "row mutations are NULL");
      }
    }
    out->push_back('}');
    return true;
  }

  const fs::CompressedRow &row_;
  const bool isInitialCopy_;
  const uint8_t *data_;
  size_t length_;
  size_t keyLength_ = 0;
  bool isDelete_ = false;
  // Set by constructors and by the building methods, and not reset. WriteRecord reads it to tell a
  // failure from a part that is merely absent.
  bool failed_ = false;
};

// Record of a JSON document table. The constructor decodes the row into a document tree, and the
// text methods walk that tree. An insert prints it as one nested document, leaving out deleted
// nodes; an update flattens it into mutations with dotted paths. Both walks ask Decide what the
// times of a node mean.
class CDCJsonTableRecord : public CDCRecord {
 public:
  CDCJsonTableRecord(Arena *arena, const CdcFamilies *families, const fs::CompressedRow &row,
                     bool isInitialCopy, const uint8_t *data, size_t length)
      : CDCRecord(row, isInitialCopy, data, length), arena_(arena) {
    // record_ stays null here. That is fine because GetText answers for a failed record and
    // BuildText returns for a delete before either looks at the document.
    if (failed_ || isDelete_) return;
    std::vector<FamilyBuffer> buffers;
    size_t at = keyLength_;
    for (const fs::FamilyValueIndex &index : row.familyindexes()) {
      // Compares with what is left rather than adding to `at`, so a huge length can't overflow;
      // `at` never exceeds length_. With 20 bytes and a 4-byte key, a family of 10 fits (16 left)
      // but a following one of 8 fails (6 left).
      if (index.valuelen() > length_ - at) {
        TESK_TRACE(StreamsClient, Error,
                   "Not enough memory to decode FamilyValueIndex of record %s\n",
                   KeyText(data_, keyLength_));
        failed_ = true;
        return;
      }
      buffers.push_back({index.familyid(), data_ + at, index.valuelen()});
      at += index.valuelen();
    }
    IdHashTable table(127);
    if (families != nullptr) {
      for (const auto &[id, path] : families->jsonPaths) {
        // The table receives raw pointers to these strings. Each string has its own allocation, so
        // its address stays the same when the vector grows.
        paths_.push_back(std::make_unique<std::string>(path));
        table.Insert(id, paths_.back().get());
      }
    }
    IdStringMap map(false, &table);
    record_ = JsonRecord::New(arena_, data_, keyLength_, false);
    // A row without families hands the decoder no family buffers at all,
    // which it refuses with its own line.
    const int err = DecodeRowColsToJsonRecord(arena_, &map,
                                              buffers.empty() ? nullptr : buffers.data(),
                                              static_cast<int>(buffers.size()), record_);
    // Must come after the decode, which is given the map built over this table.
    table.FreeNodes();
    // A missing document counts as a failure even when the decoder reports success, so BuildText
    // and MutationsText can use record_->document without a check.
    if (err != 0 || record_->document == nullptr) {
      TESK_TRACE(StreamsClient, Error, "Fail to decode record %s, err %d.\n",
                 KeyText(data_, keyLength_), err != 0 ? err : kInvalid);
      failed_ = true;
    }
  }

 protected:
  // An initial copy is written as an insert whatever the root's times say. For a live change the
  // root is judged as a non-leaf, so it is an insert only when its create, update and delete times
  // are valid, equal and not zero: 7/7/7 is an insert, while 7/7/0 is an update.
  bool BuildText(std::string *out) override {
    if (isDelete_) return WriteRecord(out, "$RECORD_DELETE", row_.timestamp());
    Document *root = record_->document;
    const TimeDescriptor &times = root->Times();
    uint64_t time = times.UpdateTime().time;
    const char *op = "$RECORD_INSERT";
    if (isInitialCopy_) {
      // A root without an update time of its own takes the time of the row.
      if (time == 0) time = row_.timestamp();
    } else {
      int fieldOp = 0;
      if (!Decide(times, false, &fieldOp)) {
        failed_ = true;
        return false;
      }
      op = fieldOp == kSet ? "$RECORD_INSERT" : "$RECORD_UPDATE";
    }
    if (time == 1) time = row_.timestamp();
    return WriteRecord(out, op, time);
  }

  bool WriteKey(std::string *out) override {
    // Reading this byte is allowed because WriteRecord calls WriteKey only with data present and a
    // key length above zero.
    const uint8_t type = data_[0];
    const char *rest = reinterpret_cast<const char *>(data_ + 1);
    if (type == kStringKey) {
      *out += "\"_id\":";
      // The type byte is not part of the shown key: 03 'a' 'b' gives "_id":"ab".
      AppendJsonString(out, rest, keyLength_ - 1);
      return true;
    }
    if (type == kBinaryKey) {
      *out += "\"_id\":";
      AppendBinary(out, data_ + 1, keyLength_ - 1);
      return true;
    }
    // WriteRecord turns this into a failed record, so GetText returns false.
    return false;
  }

  bool DocumentText(std::string *out) override {
    Document *root = record_ != nullptr ? record_->document : nullptr;
    if (root == nullptr) return false;
    out->push_back('{');
    // Setting failed_ is what makes WriteRecord abort instead of treating the document as absent.
    if (!AppendChildren(root, true, out)) {
      failed_ = true;
      return false;
    }
    out->push_back('}');
    return true;
  }

  bool MutationsText(std::string *out) override {
    Document *root = record_->document;
    out->push_back('[');
    bool first = true;
    for (uint32_t i = 0; i < root->ChildCount(); ++i) {
      DocKeyValue *child = root->GetChild(i);
      if (child == nullptr || child->value == nullptr) continue;
      std::string mutation;
      if (!AppendFieldMutation(child, &mutation)) {
        failed_ = true;
        return false;
      }
      // A merged map whose children yield no mutation leaves this empty. Skipping it before the
      // comma is written keeps the array well formed.
      if (mutation.empty()) continue;
      if (!first) out->push_back(',');
      first = false;
      *out += mutation;
    }
    out->push_back(']');
    return true;
  }

 private:
  // Needs a value that is not null; the loops over children skip nodes without one before they get
  // here.
  static bool IsLeaf(const DocKeyValue *kv) {
    const uint32_t type = kv->value->GetType();
    return type != TYPE_MAP && type != TYPE_ARRAY;
  }

  // Derives the operation on a node from its create (ct), update (ut) and delete (dt) times. The
  // result is kSet, kMerge or kDelete; false means there is no valid update time, which fails the
  // whole record.
  bool Decide(const TimeDescriptor &times, bool leaf, int *op) {
    const DocTimestamp &ct = times.CreateTime(), &ut = times.UpdateTime(), &dt = times.DeleteTime();
    if (!ut.IsValid()) {
      TESK_TRACE(StreamsClient, Error, "no update time");
      return false;
    }
    // Equal create and update times mean a set for leaves and in an initial copy. Other containers
    // become a merge instead, so that their children are judged one by one.
    const bool setLike = isInitialCopy_ || leaf;
    // Without a create time a node can't be a set: ut 9 with dt 9 is a delete, ut 9 with dt 4 a
    // merge.
    if (!ct.IsValid()) {
      *op = dt.IsValid() && dt == ut ? kDelete : kMerge;
    } else if (!dt.IsValid() || (ct.time != 0 && dt.time == 0)) {
      *op = ct == ut && setLike ? kSet : kMerge;
    } else if (ct.time != 0) {
      // All times are valid here, and ct and dt are not zero. As ct/ut/dt, 7/7/7 is a set even for
      // a map, 7/7/3 is a set only if setLike, 3/7/7 is a delete and 3/7/5 a merge.
      if (ct == ut) {
        *op = dt == ut ? kSet : (setLike ? kSet : kMerge);
      } else {
        *op = dt == ut ? kDelete : kMerge;
      }
    } else if (ut.time != 0) {
      *op = dt.time != 0 && dt == ut ? kDelete : kMerge;
    } else {
      if (dt.time == 0) {
        TESK_TRACE(StreamsClient, Debug, "ct|ut|dt==0, set them to %llu",
                   static_cast<unsigned long long>(row_.timestamp()));
      }
      *op = kMerge;
    }
    TESK_TRACE(StreamsClient, Debug, "rowts:%lld ct:%lld ut:%lld dt:%lld op:%s",
               static_cast<long long>(row_.timestamp()), static_cast<long long>(ct.time),
               static_cast<long long>(ut.time), static_cast<long long>(dt.time), FieldOpName(*op));
    return true;
  }

  // Writes the children without the enclosing brackets, which callers add. The comma depends on
  // what was written, not on the index, so a deleted middle child of three gives "a,c" and array
  // elements close up.
  bool AppendChildren(Document *doc, bool withNames, std::string *out) {
    bool first = true;
    for (uint32_t i = 0; i < doc->ChildCount(); ++i) {
      DocKeyValue *child = doc->GetChild(i);
      if (child == nullptr || child->value == nullptr) continue;
      std::string value;
      bool written = false;
      if (!AppendValueJson(child, withNames, &value, &written)) return false;
      if (!written) continue;
      if (!first) out->push_back(',');
      first = false;
      *out += value;
    }
    return true;
  }

  // False on a failed decision; `*written` false when the node is left out.
  bool AppendValueJson(DocKeyValue *kv, bool withName, std::string *out, bool *written) {
    *written = false;
    int op = 0;
    if (!Decide(kv->times, IsLeaf(kv), &op)) return false;
    // Only deletes are left out. Sets and merges both print the current value, since a document
    // shows the state and not the change.
    if (op == kDelete) return true;
    if (withName && kv->key != nullptr) {
      AppendJsonString(out, reinterpret_cast<const char *>(kv->key), kv->keyLength);
      out->push_back(':');
    }
    // Taken after the name, so only the value counts. An empty string still writes its two quotes
    // and is therefore kept.
    const size_t mark = out->size();
    if (!AppendValue(kv->value, out)) return false;
    *written = out->size() > mark;
    // Removes the name already written for a value that gave no text. This empties the whole
    // string, so callers must pass a fresh one, as AppendChildren does.
    if (!*written) out->clear();
    return true;
  }

  // Returns false only when a decision on a nested node fails. A value that has no text form
  // returns true and appends nothing, and callers notice that by comparing sizes: AppendValueJson
  // drops the field, AppendSet writes null.
  bool AppendValue(DocValue *value, std::string *out) {
    std::string text;
    switch (value->GetType()) {
      case TYPE_NULL: *out += "null"; return true;
      case TYPE_BOOLEAN: *out += value->GetBoolean() ? "true" : "false"; return true;
      case TYPE_STRING: {
        const DocBytes s = value->GetString();
        AppendJsonString(out, reinterpret_cast<const char *>(s.data), s.length);
        return true;
      }
      // The wrappers keep the stored type visible to the reader. Among the numbers, only a finite
      // double is written bare.
      case TYPE_BYTE:
        *out += "{\"$numberByte\":" + std::to_string(value->GetInteger()) + "}";
        return true;
      case TYPE_SHORT:
        *out += "{\"$numberShort\":" + std::to_string(value->GetInteger()) + "}";
        return true;
      case TYPE_INT:
        *out += "{\"$numberInt\":" + std::to_string(value->GetInteger()) + "}";
        return true;
      case TYPE_LONG:
        *out += "{\"$numberLong\":" + std::to_string(value->GetInteger()) + "}";
        return true;
      case TYPE_FLOAT: AppendFloat(out, value->GetFloat()); return true;
      case TYPE_DOUBLE: AppendDouble(out, value->GetDouble()); return true;
      case TYPE_DECIMAL: {
        const DocDecimal *decimal = value->GetDecimal();
        // A decimal that is missing or refused appends nothing but is no failure.
        if (decimal == nullptr || !DecimalText(*decimal, &text)) return true;
        *out += "{\"$decimal\":" + text + "}";
        return true;
      }
      case TYPE_DATE:
        if (!DateText(value->GetDate(), &text)) return TimeRejected(value->GetDate());
        *out += "{\"$dateDay\":\"" + text + "\"}";
        return true;
      case TYPE_TIME:
        if (!TimeOfDayText(value->GetTime(), &text)) return TimeRejected(value->GetTime());
        *out += "{\"$time\":\"" + text + "\"}";
        return true;
      case TYPE_TIMESTAMP:
        if (!TimestampText(value->GetTimestamp(), &text))
          return TimeRejected(value->GetTimestamp());
        *out += "{\"$date\":\"" + text + "\"}";
        return true;
      case TYPE_INTERVAL:
        *out += "{\"$interval\":\"" + IntervalText(value->GetInterval()) + "\"}";
        return true;
      case TYPE_BINARY: {
        const DocBytes b = value->GetBinary();
        AppendBinary(out, b.data, b.length);
        return true;
      }
      case TYPE_MAP:
      case TYPE_ARRAY: {
        const bool isMap = value->GetType() == TYPE_MAP;
        Document *doc = value->GetDocument();
        out->push_back(isMap ? '{' : '[');
        // Recurses through AppendValueJson back into AppendValue. Names are written for maps only,
        // and a container without a document prints as {} or [].
        if (doc != nullptr && !AppendChildren(doc, isMap, out)) return false;
        out->push_back(isMap ? '}' : ']');
        return true;
      }
      default:
        TESK_TRACE(StreamsClient, Error, "Invalid type (%u) in the json document\n",
                   static_cast<unsigned>(value->GetType()));
        return true;
    }
  }

  // Returns true on purpose: the value is traced and left out, and the rest of the record goes on.
  static bool TimeRejected(int64_t time) {
    TESK_TRACE(StreamsClient, Error, "Fail to decode %ld to timestamp", static_cast<long>(time));
    return true;
  }

  // Joins the enclosing maps on the stack and the node's own name with dots: with a and b on the
  // stack, node c gives "a.b.c".
  std::string PathOf(const DocKeyValue *kv) const {
    std::string path;
    for (const DocKeyValue *node : fieldStack_) {
      path.append(reinterpret_cast<const char *>(node->key), node->keyLength);
      path.push_back('.');
    }
    if (kv->key != nullptr) path.append(reinterpret_cast<const char *>(kv->key), kv->keyLength);
    return path;
  }

  // The path is escaped as a JSON string (its quotes dropped here), so a
  // field name holding a quote or a control byte keeps the text JSON.
  void AppendMutationHead(const DocKeyValue *kv, const char *op, std::string *out) const {
    std::string path;
    AppendJsonString(&path, PathOf(kv));
    out->push_back('{');
    // Leaves the object open so the caller can add "$fieldValue" before closing it. The quoted
    // path has at least its two quotes, so size() - 2 can't wrap, and zero bytes are already
    // escaped, so %s doesn't stop early.
    AppendFormat(out, "\"$fieldPath\":\"%.*s\",\"$fieldOp\":\"%s\"",
                 static_cast<int>(path.size() - 2), path.c_str() + 1, op);
  }

  bool AppendSet(DocKeyValue *kv, std::string *out) {
    AppendMutationHead(kv, "$SET", out);
    *out += ",\"$fieldValue\":";
    const size_t mark = out->size();
    if (!AppendValue(kv->value, out)) return false;
    // Here the name is already written, so a value without text becomes null to keep the object
    // valid.
    if (out->size() == mark) *out += "null";
    out->push_back('}');
    return true;
  }

  // Appends zero or more mutation objects, separated by commas and without brackets, for
  // MutationsText to place in its array. A merged map a with b set to int 1 and c deleted gives
  // {"$fieldPath":"a.b","$fieldOp":"$SET","$fieldValue":{"$numberInt":1}},{"$fieldPath":"a.c","$fieldOp":"$DELETE"}.
  bool AppendFieldMutation(DocKeyValue *kv, std::string *out) {
    int op = 0;
    if (!Decide(kv->times, IsLeaf(kv), &op)) return false;
    if (op == kSet) return AppendSet(kv, out);
    if (op == kDelete) {
      AppendMutationHead(kv, "$DELETE", out);
      out->push_back('}');
      return true;
    }
    // From here on the operation is a merge. Only maps are split into their fields; arrays go out
    // whole further down.
    if (kv->value->GetType() == TYPE_MAP && kv->value->GetDocument() != nullptr) {
      TESK_TRACE(StreamsClient, Debug, "Push %.*s to field stack", static_cast<int>(kv->keyLength),
                 std::string(reinterpret_cast<const char *>(kv->key), kv->keyLength));
      // Must be on the stack before the children are visited, because PathOf builds their paths
      // from it, and must come off before the next sibling.
      fieldStack_.push_back(kv);
      Document *doc = kv->value->GetDocument();
      bool first = true;
      for (uint32_t i = 0; i < doc->ChildCount(); ++i) {
        DocKeyValue *child = doc->GetChild(i);
        if (child == nullptr || child->value == nullptr) continue;
        std::string mutation;
        if (!AppendFieldMutation(child, &mutation)) return false;
        if (mutation.empty()) continue;
        if (!first) out->push_back(',');
        first = false;
        *out += mutation;
      }
      fieldStack_.pop_back();
      TESK_TRACE(StreamsClient, Debug, "Pop field stack");
      return true;
    }
    if (IsLeaf(kv)) {
      TESK_TRACE(StreamsClient, Debug,
                 "Leaf node has ct(%lld) < ut (%lld), dt(%lld) initialCopy(%d) key (%.*s)",
                 static_cast<long long>(kv->times.CreateTime().time),
                 static_cast<long long>(kv->times.UpdateTime().time),
                 static_cast<long long>(kv->times.DeleteTime().time),
                 static_cast<int>(isInitialCopy_), static_cast<int>(kv->keyLength),
                 std::string(reinterpret_cast<const char *>(kv->key), kv->keyLength));
    }
    // A merged leaf or array is reported as "$SET" with its full current value.
    return AppendSet(kv, out);
  }

  Arena *arena_;
  // Owns the path strings that the constructor's id table points to.
  std::vector<std::unique_ptr<std::string>> paths_;
  JsonRecord *record_ = nullptr;
  // The maps enclosing the node being written, outermost first; empty while a top-level field is
  // handled.
  std::vector<const DocKeyValue *> fieldStack_;
};

// Record of a wide-column table. Each cell becomes one mutation, and a row that is not a delete is
// reported as an update with the row's timestamp. The initial-copy flag does not change the text.
class CDCBinaryTableRecord : public CDCRecord {
 public:
  // keyLength_ can be passed to result_ because the base constructor has set it before the members
  // here are initialized.
  CDCBinaryTableRecord(const CdcFamilies *families, const fs::CompressedRow &row,
                       bool isInitialCopy, const uint8_t *data, size_t length)
      : CDCRecord(row, isInitialCopy, data, length),
        families_(families),
        result_(nullptr, 0, nullptr, 0, data, keyLength_, 0, false, false) {
    // A whole-row delete has no cells to extract; its text needs only the key and the timestamp.
    if (failed_ || isDelete_) return;
    const int err = result_.ExtractResult(data_, length_, row);
    if (err != 0) {
      TESK_TRACE(StreamsClient, Error, "Fail to decode record %s, err %d.\n",
                 KeyText(data_, keyLength_), err);
      failed_ = true;
    }
  }

 protected:
  bool BuildText(std::string *out) override {
    return isDelete_ ? WriteRecord(out, "$RECORD_DELETE", row_.timestamp())
                     : WriteRecord(out, "$RECORD_UPDATE", row_.timestamp());
  }

  bool WriteKey(std::string *out) override {
    *out += "\"_id\":";
    // The key is written whole as Base64, with no type byte taken off as in JSON tables.
    AppendBinary(out, data_, keyLength_);
    return true;
  }

  bool MutationsText(std::string *out) override {
    out->push_back('[');
    // Only traced: the record still goes out, with an empty mutation list.
    if (result_.GetFamilyCount() == 0) {
      TESK_TRACE(StreamsClient, Error, "decode record %s has no family.\n",
                 KeyText(data_, keyLength_));
    }
    bool first = true;
    for (int f = 0; f < result_.GetFamilyCount(); ++f) {
      std::string family;
      // An unknown family id, or no family description at all, leaves the name empty and does not
      // stop the record.
      if (families_ != nullptr) {
        auto name = families_->names.find(result_.GetFamilyId(f));
        if (name != families_->names.end()) family = name->second;
      }
      const int cells = result_.columnFamilies[static_cast<size_t>(f)]->GetCellCount();
      for (int c = 0; c < cells; ++c) {
        TeskCKeyValue *cell = result_.GetCell(f, c);
        // One missing cell fails the whole record, so no partial list is delivered.
        if (cell == nullptr) {
          TESK_TRACE(StreamsClient, Error, "keyvalue %d in record %s is NULL\n", c,
                     KeyText(data_, keyLength_));
          failed_ = true;
          return false;
        }
        if (!first) out->push_back(',');
        first = false;
        AppendCellMutation(family, *cell, out);
      }
    }
    out->push_back(']');
    return true;
  }

 private:
  void AppendCellMutation(const std::string &family, const TeskCKeyValue &cell,
                          std::string *out) const {
    std::string path = family;
    // A cell without a qualifier is addressed by its family alone: "cf" instead of "cf.q".
    const bool named = cell.qualifier != nullptr && cell.qualifierLength > 0;
    if (named) {
      path.push_back('.');
      path.append(reinterpret_cast<const char *>(cell.qualifier), cell.qualifierLength);
    }
    const char *op = CellFieldOp(cell);
    *out += "{\"$fieldPath\":";
    AppendJsonString(out, path);
    *out += ",\"$fieldOp\":\"";
    *out += op;
    *out += "\",\"$fieldVersion\":";
    // A cell marked with the latest time has no version of its own, so it reports the row's
    // timestamp.
    const uint64_t version = TeskCKeyValue::IsLatestTime(cell.time)
                                 ? row_.timestamp()
                                 : static_cast<uint64_t>(cell.time);
    *out += std::to_string(version);
    // Only a put carries a value; both kinds of delete end after their version.
    if (std::strcmp(op, "$PUT") == 0) {
      *out += ",\"$fieldValue\":";
      AppendBinary(out, cell.value, cell.valueLength);
    }
    out->push_back('}');
  }

  const CdcFamilies *families_;
  TeskCResult result_;
};

}  // namespace

const char *CellFieldOp(const TeskCKeyValue &cell) {
  if (cell.isDelete || cell.columnDelete != 0) return FieldOpName(kDelete);
  if (cell.versionDelete != 0) return FieldOpName(kDeleteExact);
  return FieldOpName(kPut);
}

// Builds the record object, takes its text and copies that into the arena. When it returns false,
// `*text` is left as it was.
bool MakeCdcRecordText(Arena *arena, const fs::RawChangeData &change, const CdcFamilies *families,
                       const uint8_t *data, size_t length, std::string_view *text) {
  std::unique_ptr<CDCRecord> record;
  if (change.isjson()) {
    record = std::make_unique<CDCJsonTableRecord>(arena, families, change.crow(), change.flag3(),
                                                  data, length);
  } else {
    record = std::make_unique<CDCBinaryTableRecord>(families, change.crow(), change.flag3(), data,
                                                    length);
  }
  std::string built;
  if (!record->GetText(&built)) return false;
  // `built` ends with this function, so the text moves to arena memory. The extra byte holds a
  // terminating zero that the returned view does not count.
  auto *copy = static_cast<char *>(arena->AllocateUnaligned(built.size() + 1));
  std::memcpy(copy, built.data(), built.size());
  copy[built.size()] = 0;
  *text = std::string_view(copy, built.size());
  return true;
}

}  // namespace tesk
