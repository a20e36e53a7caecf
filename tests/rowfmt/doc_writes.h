// Writes to a JSON document as the client's document code makes them: each
// field operation a document can carry, and the text of a document for
// comparing what is read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/arena.h"
#include "rowfmt/doc_test_util.h"
#include "rowfmt/document.h"

namespace tesk::doctest {

// One write: a root document and the field operations on it.
class DocumentWrite {
 public:
  DocumentWrite() : doc_(Document::New(&arena_, true, false)) {}
  // A field set without touching the rest of the document.
  DocumentWrite &Set(const std::string &path, DocValue *value) {
    FieldPathIterator it(path.data(), static_cast<uint32_t>(path.size()));
    EXPECT_EQ(doc_->Insert(&it, value, true), 0) << path;
    return *this;
  }
  DocumentWrite &Set(const std::string &path, int64_t n) { return Set(path, Long(n)); }
  DocumentWrite &Set(const std::string &path, const std::string &text) {
    return Set(path, Text(text));
  }
  // A field replaced whole (a map or array is not merged into).
  DocumentWrite &Replace(const std::string &path, DocValue *value) {
    FieldPathIterator it(path.data(), static_cast<uint32_t>(path.size()));
    EXPECT_EQ(doc_->InsertReplacing(&it, value), 0) << path;
    return *this;
  }
  DocumentWrite &Delete(const std::string &path) {
    EXPECT_EQ(doc_->SetDeleteMarker(path.data(), static_cast<uint32_t>(path.size())), 0)
        << path;
    return *this;
  }
  // Fields of a whole document: their setters replace what the row held.
  DocumentWrite &Put(const std::string &path, int64_t n) {
    EXPECT_EQ(doc_->SetLong(path.data(), static_cast<uint32_t>(path.size()), n), 0) << path;
    return *this;
  }
  DocumentWrite &Put(const std::string &path, const std::string &text) {
    EXPECT_EQ(doc_->SetString(path.data(), static_cast<uint32_t>(path.size()),
                              ArenaText(&arena_, text)),
              0)
        << path;
    return *this;
  }
  // Removes the whole document: the root's update and delete times, no
  // field.
  DocumentWrite &DeleteAll() {
    doc_->Times().SetUpdateTime(kPlaceholderStamp);
    doc_->Times().SetDeleteTime(kPlaceholderStamp);
    return *this;
  }

  DocValue *Long(int64_t n) {
    DocValue *v = DocValue::NewInArena(&arena_);
    v->SetLong(n);
    return v;
  }
  DocValue *Text(const std::string &text) {
    DocValue *v = DocValue::NewInArena(&arena_);
    v->SetString(&arena_, ArenaText(&arena_, text));
    return v;
  }
  // A map value of long fields.
  DocValue *Map(const std::vector<std::pair<std::string, int64_t>> &fields) {
    Document *map = Document::New(&arena_, false, false);
    for (const auto &[name, n] : fields) {
      EXPECT_EQ(map->SetLong(name.data(), static_cast<uint32_t>(name.size()), n), 0);
    }
    DocValue *v = DocValue::NewInArena(&arena_);
    v->SetMap(map);
    return v;
  }

  // An array value of longs.
  DocValue *Array(const std::vector<int64_t> &elements) {
    std::vector<DocValue *> values;
    for (int64_t n : elements) values.push_back(Long(n));
    Document *holder = Document::New(&arena_, true, false);
    EXPECT_EQ(holder->SetArray("a", 1, values.data(), static_cast<uint32_t>(values.size())), 0);
    return holder->FindValue("a", 1);
  }

  Document *doc() { return doc_; }
  std::string Encoded() {
    const std::vector<uint8_t> bytes = EncodeToVector(doc_, false);
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  Arena arena_{TagMisc};
  Document *doc_;
};

std::string ValueText(const DocValue *v);

// A map's fields by name ({a:1,b:"s"}), an array's elements in order.
inline std::string DocumentText(const Document *doc) {
  std::string out = doc->IsArray() ? "[" : "{";
  bool first = true;
  for (uint32_t i = 0; i < doc->ChildCount(); ++i) {
    const DocKeyValue *kv = doc->GetChild(i);
    if (kv == nullptr) continue;
    if (!first) out += ",";
    first = false;
    if (!doc->IsArray()) {
      out += std::string(reinterpret_cast<const char *>(kv->key), kv->keyLength) + ":";
    }
    out += ValueText(kv->value);
  }
  return out + (doc->IsArray() ? "]" : "}");
}

inline std::string ValueText(const DocValue *v) {
  switch (v->GetType()) {
    case TYPE_NULL: return "null";
    case TYPE_BOOLEAN: return v->GetBoolean() ? "true" : "false";
    case TYPE_STRING: {
      const DocBytes b = v->GetString();
      return "\"" + std::string(reinterpret_cast<const char *>(b.data), b.length) + "\"";
    }
    case TYPE_MAP:
    case TYPE_ARRAY: return DocumentText(v->GetDocument());
    default: return std::to_string(v->GetInteger());
  }
}

}  // namespace tesk::doctest
