#include "streams/doc_json_bridge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/rowcol_writer.h"
#include "support/python_oracle.h"

namespace tesk::testing_streams {

namespace {

void AppendJsonString(std::string *out, const uint8_t *bytes, uint32_t length) {
  *out += '"';
  for (uint32_t i = 0; i < length; ++i) {
    const unsigned char c = bytes[i];
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", c);
      *out += escape;
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

void AppendValue(std::string *out, DocValue *v);

void AppendDocument(std::string *out, Document *doc) {
  *out += doc->IsArray() ? '[' : '{';
  bool first = true;
  for (uint32_t i = 0; i < doc->ChildCount(); ++i) {
    DocKeyValue *kv = doc->GetChild(i);
    if (kv == nullptr) continue;
    if (!first) *out += ',';
    first = false;
    if (!doc->IsArray()) {
      AppendJsonString(out, kv->key, kv->keyLength);
      *out += ':';
    }
    AppendValue(out, kv->value);
  }
  *out += doc->IsArray() ? ']' : '}';
}

void AppendValue(std::string *out, DocValue *v) {
  switch (v->GetType()) {
    case TYPE_NULL: *out += "null"; break;
    case TYPE_BOOLEAN: *out += v->GetBoolean() ? "true" : "false"; break;
    case TYPE_LONG: *out += std::to_string(v->GetInteger()); break;
    case TYPE_BYTE: *out += "{\"$byte\":" + std::to_string(v->GetInteger()) + "}"; break;
    case TYPE_STRING: {
      const DocBytes bytes = v->GetString();
      AppendJsonString(out, bytes.data, bytes.length);
      break;
    }
    case TYPE_MAP:
    case TYPE_ARRAY: AppendDocument(out, v->GetDocument()); break;
    default: *out += "\"<type " + std::to_string(v->GetType()) + ">\""; break;
  }
}

// Python flattens the parsed value into one token per line, in prefix
// order: "{ n", "[ n", "K hex", "L n", "Y n", "B 0|1", "S hex", "N".
const char *kFlatten = R"(
import json, sys
out = []
def walk(v):
    if isinstance(v, dict) and list(v.keys()) == ['$byte']:
        out.append('Y %d' % v['$byte'])
    elif isinstance(v, dict):
        out.append('{ %d' % len(v))
        for k, x in v.items():
            out.append('K ' + k.encode('latin-1').hex())
            walk(x)
    elif isinstance(v, list):
        out.append('[ %d' % len(v))
        for x in v:
            walk(x)
    elif isinstance(v, bool):
        out.append('B %d' % v)
    elif isinstance(v, int):
        out.append('L %d' % v)
    elif isinstance(v, str):
        out.append('S ' + v.encode('latin-1').hex())
    elif v is None:
        out.append('N')
    else:
        sys.exit(2)
walk(json.loads(sys.argv[1]))
print('\n'.join(out))
)";

class Builder {
 public:
  Builder(Arena *arena, std::istringstream *in) : arena_(arena), in_(in) {}

  DocValue *Value() {
    std::string kind;
    *in_ >> kind;
    DocValue *v = DocValue::NewInArena(arena_);
    if (kind == "{") {
      v->SetMap(Map());
    } else if (kind == "[") {
      size_t n = 0;
      *in_ >> n;
      std::vector<DocValue *> values;
      for (size_t i = 0; i < n; ++i) values.push_back(Value());
      Document holder(arena_, false, false);
      holder.SetArray("a", 1, values.data(), static_cast<uint32_t>(n));
      return holder.FindValue("a", 1);
    } else if (kind == "L") {
      long long n = 0;
      *in_ >> n;
      v->SetLong(n);
    } else if (kind == "Y") {
      int n = 0;
      *in_ >> n;
      v->SetByte(static_cast<int8_t>(n));
    } else if (kind == "B") {
      int n = 0;
      *in_ >> n;
      v->SetBoolean(n != 0);
    } else if (kind == "S") {
      const std::string text = Hex();
      auto *copy = static_cast<uint8_t *>(arena_->AllocateUnaligned(text.size() + 1));
      std::memcpy(copy, text.data(), text.size());
      v->SetString(arena_, DocBytes{copy, static_cast<uint32_t>(text.size())});
    } else {
      v->SetNull();
    }
    return v;
  }

  Document *Map() {
    size_t n = 0;
    *in_ >> n;
    Document *doc = Document::New(arena_, false, false);
    for (size_t i = 0; i < n; ++i) {
      std::string k;
      *in_ >> k;
      const std::string name = Hex();
      auto *copy = static_cast<char *>(arena_->AllocateUnaligned(name.size() + 1));
      std::memcpy(copy, name.data(), name.size());
      DocKeyValue *kv = DocKeyValue::New(arena_, false);
      kv->SetKey(copy, static_cast<uint32_t>(name.size()), Value());
      doc->AddChild(kv, true);
    }
    return doc;
  }

 private:
  std::string Hex() {
    std::string hex;
    // An empty text has no hex digits: the rest of the line is empty.
    std::getline(*in_, hex);
    if (!hex.empty() && hex[0] == ' ') hex.erase(0, 1);
    return testing::FromHex(hex);
  }

  Arena *arena_;
  std::istringstream *in_;
};

}  // namespace

std::string DocumentToJson(Document *doc) {
  std::string out;
  AppendDocument(&out, doc);
  return out;
}

Document *DocumentFromJson(Arena *arena, const std::string &json) {
  int status = -1;
  const std::string flat = testing::RunPython(kFlatten, {json}, &status);
  EXPECT_EQ(status, 0) << json;
  if (status != 0) return nullptr;
  std::istringstream in(flat);
  std::string kind;
  in >> kind;
  EXPECT_EQ(kind, "{") << json;
  if (kind != "{") return nullptr;
  Builder builder(arena, &in);
  Document *doc = builder.Map();
  doc->SetRoot(true);
  return doc;
}

namespace {

int AppendToString(void *context, const uint8_t *bytes, size_t length) {
  static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), length);
  return 0;
}

}  // namespace

std::string EncodedJson(const std::string &json) {
  Arena arena(TagTolvan);
  Document *doc = DocumentFromJson(&arena, json);
  std::string bytes;
  if (doc == nullptr) return bytes;
  RowColWriter writer;
  writer.Init(AppendToString, &bytes, 0, false, true, false, &arena);
  writer.AttachDocument(doc);
  EXPECT_EQ(writer.WriteDocument(nullptr), 0);
  return bytes;
}

bool JsonEqual(const std::string &a, const std::string &b, std::string *diagnostic) {
  int status = -1;
  const std::string out = testing::RunPython(
      "import json, sys\n"
      "a, b = json.loads(sys.argv[1]), json.loads(sys.argv[2])\n"
      "print('same' if a == b else 'differ')\n",
      {a, b}, &status);
  *diagnostic = "ours: " + a + "\nwanted: " + b;
  return status == 0 && out == "same\n";
}

}  // namespace tesk::testing_streams
