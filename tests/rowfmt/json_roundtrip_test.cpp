// Every accepted document of the JSON test corpus (and the implementation-
// defined ones our JSON reader accepts) goes JSON -> document built through
// the tree API -> binary -> decoded -> JSON, under each compression type and
// with bodies cut at chunk boundaries, and must come back equal.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "doc_test_util.h"
#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/document_compression.h"
#include "support/tree_paths.h"

namespace tesk {
namespace {

using nlohmann::json;

// Turns each corpus text into a document tree, encodes it, packs it under each compression type,
// and checks that decoding gives back the same JSON and the same bytes. FromJson and
// DocumentFromJson call each other to build nested values, and ToJson and DocumentToJson undo
// that. LoadCorpus chooses the files and RootOf gives each an object at the top. Encode then sizes
// a pad field until the body has the wanted length. This is the name of that field, so it must not
// occur in a corpus object, where it would be overwritten.
const char *const kPadKey = "\x7f" "pad";

// Document nodes point at their characters, so the bytes must not depend on the JSON value they
// come from. Empty text gives null, which goes with length 0.
const uint8_t *CopyToArena(Arena *arena, const std::string &s) {
  if (s.empty()) return nullptr;
  auto *p = static_cast<uint8_t *>(arena->AllocateUnaligned(s.size()));
  std::memcpy(p, s.data(), s.size());
  return p;
}

DocValue *FromJson(Arena *arena, const json &j);

Document *DocumentFromJson(Arena *arena, const json &j, bool root) {
  bool isArray = j.is_array();
  Document *doc = Document::New(arena, root, isArray);
  if (isArray) {
    uint32_t position = 0;
    for (const json &element : j) {
      DocKeyValue *kv = DocKeyValue::New(arena, true);
      kv->SetPosition(position++, FromJson(arena, element));
      doc->AddChild(kv, false);
    }
    return doc;
  }
  // The JSON object iterates in key order, so the same input gives the same sequence of children.
  for (auto it = j.begin(); it != j.end(); ++it) {
    DocKeyValue *kv = DocKeyValue::New(arena, false);
    kv->SetKey(reinterpret_cast<const char *>(CopyToArena(arena, it.key())),
               static_cast<uint32_t>(it.key().size()), FromJson(arena, it.value()));
    doc->AddChild(kv, true);
  }
  return doc;
}

// Integers beyond the signed 64-bit range travel as DECIMAL with scale 0.
DocDecimal *UnsignedDecimal(Arena *arena, uint64_t v) {
  auto *bytes = static_cast<uint8_t *>(arena->AllocateUnaligned(9));
  // The leading zero keeps the sign bit clear, and the rest is big-endian: 2^63 becomes 00 80
  // followed by seven zero bytes.
  bytes[0] = 0;
  for (int i = 0; i < 8; ++i) bytes[8 - i] = static_cast<uint8_t>(v >> (8 * i));
  auto *d = static_cast<DocDecimal *>(arena->Allocate(sizeof(DocDecimal)));
  *d = DocDecimal{0, 20, 9, bytes};
  return d;
}

DocValue *FromJson(Arena *arena, const json &j) {
  DocValue *v = DocValue::NewInArena(arena);
  switch (j.type()) {
    case json::value_t::null:
      v->SetNull();
      break;
    case json::value_t::boolean:
      v->SetBoolean(j.get<bool>());
      break;
    case json::value_t::number_integer:
      v->SetLong(j.get<int64_t>());
      break;
    case json::value_t::number_unsigned:
      // The parser makes an integer without a minus sign unsigned if it fits 64 bits. Up to
      // 9223372036854775807 it goes into a LONG; one more needs the DECIMAL.
      if (j.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
        v->SetLong(static_cast<int64_t>(j.get<uint64_t>()));
      else
        v->SetDecimal(UnsignedDecimal(arena, j.get<uint64_t>()));
      break;
    case json::value_t::number_float:
      v->SetDouble(j.get<double>());
      break;
    case json::value_t::string: {
      const std::string &s = j.get_ref<const std::string &>();
      v->SetString(arena, DocBytes{CopyToArena(arena, s), static_cast<uint32_t>(s.size())});
      break;
    }
    case json::value_t::array:
      v->SetArray(DocumentFromJson(arena, j, false));
      break;
    // Only objects are left: JSON text gives no binary values, and LoadCorpus drops discarded
    // ones.
    default:
      v->SetMap(DocumentFromJson(arena, j, false));
      break;
  }
  return v;
}

json ToJson(const DocValue *v);

json DocumentToJson(const Document *doc) {
  json out = doc->IsArray() ? json::array() : json::object();
  for (uint32_t i = 0; i < doc->ChildCount(); ++i) {
    const DocKeyValue *kv = doc->GetChild(i);
    if (kv == nullptr) continue;
    if (doc->IsArray())
      out.push_back(ToJson(kv->value));
    else
      out[std::string(reinterpret_cast<const char *>(kv->key), kv->keyLength)] =
          ToJson(kv->value);
  }
  return out;
}

json ToJson(const DocValue *v) {
  switch (v->GetType()) {
    case TYPE_NULL:
      return nullptr;
    case TYPE_BOOLEAN:
      return v->GetBoolean();
    case TYPE_LONG:
      // The source number may be unsigned where this one is signed; the JSON library compares the
      // two by value.
      return v->GetInteger();
    case TYPE_DOUBLE:
      return v->GetDouble();
    case TYPE_STRING: {
      DocBytes b = v->GetString();
      return std::string(reinterpret_cast<const char *>(b.data), b.length);
    }
    case TYPE_DECIMAL: {
      const DocDecimal *d = v->GetDecimal();
      uint64_t n = 0;
      // Reverses UnsignedDecimal: by the ninth byte the leading zero has moved out of the 64 bits
      // and the other eight bytes fill them.
      for (uint32_t i = 0; i < d->length; ++i) n = n << 8 | d->unscaled[i];
      return n;
    }
    case TYPE_MAP:
    case TYPE_ARRAY:
      return DocumentToJson(v->GetDocument());
    default:
      ADD_FAILURE() << "unexpected type " << v->GetType();
      return nullptr;
  }
}

struct CorpusFile {
  std::string name;
  json value;
};

std::vector<CorpusFile> LoadCorpus() {
  std::string dir = tesk::testing::SourceDir() + "/tests/rowfmt/data/jsontestsuite";
  std::vector<CorpusFile> files;
  DIR *d = opendir(dir.c_str());
  // A missing directory gives an empty list, which the test's check on the number of files then
  // reports.
  if (d == nullptr) return files;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    bool accepted = name.rfind("y_", 0) == 0;
    if (!accepted && name.rfind("i_", 0) != 0) continue;
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    json value = json::parse(text.str(), nullptr, false);
    // With exceptions off, bad text gives a discarded value. That is a failure for a "y_" file; an
    // "i_" file may be refused and is just left out.
    if (value.is_discarded()) {
      EXPECT_FALSE(accepted) << name << " is accepted JSON and must parse";
      continue;
    }
    files.push_back({name, value});
  }
  closedir(d);
  // readdir returns names in no fixed order; sorting gives each run the same sequence.
  std::sort(files.begin(), files.end(),
            [](const CorpusFile &a, const CorpusFile &b) { return a.name < b.name; });
  return files;
}

// The root of a corpus document: objects as they are, anything else as the
// single field "v".
json RootOf(const json &value) {
  // The inner braces form a key and its value, so 3 becomes {"v": 3} and not an array.
  return value.is_object() ? value : json{{"v", value}};
}

// Encodes `root`, with a pad field sized so that the body (all after the
// two header bytes) is `bodyLength` long when that is not 0.
std::vector<uint8_t> Encode(Arena *arena, const json &root, uint32_t bodyLength) {
  json padded = root;
  std::vector<uint8_t> bytes;
  uint32_t pad = 0;
  // The first round measures with an empty pad and later ones correct it, as a longer pad can also
  // lengthen the encoding of its own size. Say the body is 20 and 8191 is wanted: the pad becomes
  // 8171, and if the body then comes out at 8192, the next pad is 8170.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (bodyLength != 0) padded[kPadKey] = std::string(pad, 'p');
    Document *doc = DocumentFromJson(arena, padded, true);
    int err = -1;
    bytes = doctest::EncodeToVector(doc, false, &err);
    EXPECT_EQ(err, 0);
    if (bodyLength == 0 || bytes.size() - 2 == bodyLength) break;
    int64_t missing = static_cast<int64_t>(bodyLength) - static_cast<int64_t>(bytes.size() - 2);
    // A negative pad would mean that the root alone is already too long. The last bytes are
    // returned as they are, and the caller has to compare their length.
    if (static_cast<int64_t>(pad) + missing < 0) break;
    pad = static_cast<uint32_t>(pad + missing);
  }
  return bytes;
}

TEST(JsonCorpusRoundTrip, EveryCompressionTypeAndChunkBoundary) {
  std::vector<CorpusFile> corpus = LoadCorpus();
  ASSERT_GE(corpus.size(), 95u) << "corpus missing";
  const uint32_t types[] = {kNoDocCompression, 0, 1, 2, 3};
  // 0 means no padding; the others lie one under, on and one over 8192, on 2 * 8192, and one past
  // 3 * 8192.
  const uint32_t bodies[] = {0, 8191, 8192, 8193, 16384, 3 * 8192 + 1};
  for (const CorpusFile &file : corpus) {
    json root = RootOf(file.value);
    for (uint32_t body : bodies) {
      Arena arena(TagMisc);
      std::vector<uint8_t> plain = Encode(&arena, root, body);
      if (body != 0 && plain.size() - 2 != body) {
        // Only a root larger than the body asked for cannot be padded to it.
        EXPECT_GT(Encode(&arena, root, 0).size() - 2, body - 16) << file.name;
        continue;
      }
      json expected = root;
      // The pad is compared here by presence alone; its content is covered by the byte comparison
      // with `plain`.
      if (body != 0) expected[kPadKey] = json();
      for (uint32_t type : types) {
        SCOPED_TRACE(file.name + " body " + std::to_string(body) + " type " +
                     std::to_string(type));
        DocBytes in{plain.data(), static_cast<uint32_t>(plain.size())};
        DocBytes packed;
        ASSERT_EQ(CompressDocument(&packed, in, false, type, &arena), 0);
        std::vector<uint8_t> wire(packed.data, packed.data + packed.length);

        Document *doc = nullptr;
        ASSERT_EQ(doctest::DecodeRoot(&arena, wire, &doc), 0);
        json back = DocumentToJson(doc);
        if (body != 0) {
          ASSERT_TRUE(back.contains(kPadKey));
          back[kPadKey] = json();
        }
        EXPECT_EQ(back, expected);
        // Decoded and encoded again: the same uncompressed bytes.
        EXPECT_EQ(doctest::EncodeToVector(doc, false), plain);

        // A lazily decoded root passes its bytes through, compressed or not.
        Document *lazy = nullptr;
        ASSERT_EQ(doctest::DecodeRoot(&arena, wire, &lazy, false), 0);
        EXPECT_EQ(doctest::EncodeToVector(lazy, false), wire);
        ASSERT_EQ(lazy->Materialize(), 0);
        // Once materialized, the document is encoded from its tree and no longer from the packed
        // bytes, so it comes out uncompressed.
        EXPECT_EQ(doctest::EncodeToVector(lazy, false), plain);

        bool compressed = false;
        uint64_t fullLength = 0;
        ASSERT_EQ(PeekDocument(packed, &compressed, &fullLength), 0);
        // Inputs under 32 bytes stay uncompressed even when a type is asked for.
        EXPECT_EQ(compressed, type != kNoDocCompression && plain.size() >= 32);
        EXPECT_EQ(fullLength, plain.size());
        std::vector<uint8_t> unpacked(plain.size() + 8192);
        uint32_t length = 0;
        ASSERT_EQ(DecompressDocument(packed, unpacked.data(), unpacked.size(), &length), 0);
        unpacked.resize(length);
        EXPECT_EQ(unpacked, plain);
      }
    }
  }
}

}  // namespace
}  // namespace tesk
