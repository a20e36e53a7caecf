// A scan reply's rows indexed over its data (sizes that do not fit are
// refused) and stream documents decompressed in place: compressed values
// come out whole, plain ones unchanged, and a value that does not
// decompress stays as stored with its row marked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "platform/arena.h"
#include "rowfmt/doc_test_util.h"
#include "rowfmt/document.h"
#include "rowfmt/document_compression.h"
#include "table/scan/scan_buffer.h"

namespace tesk {
namespace {

// A buffer holding `rows` (key, values) and the reply listing them.
struct Reply {
  // Keys and values go into data back to back with no separators, so only the lengths in the reply
  // tell where one ends. For k1 with "abc" and "" that is the five bytes k1abc.
  explicit Reply(const std::vector<std::pair<std::string, std::vector<std::string>>> &rows) {
    for (const auto &[key, values] : rows) {
      fs::ScanRow *row = response.add_rows();
      row->set_keylen(static_cast<uint32_t>(key.size()));
      data += key;
      for (const std::string &v : values) {
        fs::FamilyValueIndex *index = row->add_familyindexes();
        // The size is read after the new entry was added, so ids start at 1; 0 is left for the
        // case that must be refused.
        index->set_familyid(static_cast<int32_t>(row->familyindexes_size()));
        index->set_valuelen(static_cast<uint32_t>(v.size()));
        data += v;
      }
    }
  }
  void Fill(ScanBuffer *buffer) const {
    // The extra byte keeps the allocation from being empty when data is; size still counts only
    // the real bytes.
    buffer->data = static_cast<char *>(std::malloc(data.size() + 1));
    std::memcpy(buffer->data, data.data(), data.size());
    buffer->capacity = data.size() + 1;
    buffer->size = data.size();
  }
  fs::ScanResponse response;
  std::string data;
};

// Here family is a position counted from 0, not a family id. The value is found by stepping over
// the key and the sizes of the families before it, so a wrong size for one family also shows in
// the values after it.
std::string Value(const ScannedRow &row, int family) {
  const char *at = reinterpret_cast<const char *>(row.buffer) + row.keyLength;
  for (int f = 0; f < family; ++f) at += row.familySizes[f];
  return std::string(at, static_cast<size_t>(row.familySizes[family]));
}

TEST(ScanBuffer, RowsAreIndexedOnlyWhenTheirSizesAndFamiliesFitTheData) {
  struct Case {
    const char *name;
    int64_t cut;  // bytes taken off the data's end
    bool unnamedFamily;  // the second row's family without its id
    int result;
  } cases[] = {{"exact", 0, false, 0},
               {"one byte short", 1, false, 22},
               {"last row missing", 2, false, 22},
               {"a family with id 0", 0, true, 22}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply({{"k1", {"abc", ""}}, {"key2", {"defgh"}}, {"k3", {}}});
    if (c.unnamedFamily) reply.response.mutable_rows(1)->mutable_familyindexes(0)->set_familyid(0);
    ScanBuffer buffer;
    reply.Fill(&buffer);
    // Only the buffer shrinks; the reply still lists every length. The full data is 16 bytes: with
    // 15 the last key, k3, has one byte of its two, and with 14 it has none.
    buffer.size -= static_cast<uint64_t>(c.cut);
    ASSERT_EQ(IndexScanRows(reply.response, &buffer), c.result);
    if (c.result != 0) continue;
    ASSERT_EQ(buffer.rows.size(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(buffer.rows[1].buffer), 4), "key2");
    EXPECT_EQ(Value(buffer.rows[0], 0), "abc");
    // The empty second value still has its entry and its id.
    EXPECT_EQ(buffer.rows[0].familyIds[1], 2);
    EXPECT_EQ(Value(buffer.rows[1], 0), "defgh");
    // dataLength counts the values without the key: 5 for "defgh", not 9.
    EXPECT_EQ(buffer.rows[1].dataLength, 5u);
    EXPECT_EQ(buffer.rows[2].familyCount, 0);
  }
}

TEST(ScanBuffer, CompressedDocumentsAreDecompressedInPlace) {
  Arena arena(TagMisc);
  Document *doc = Document::New(&arena, true, false);
  // One letter repeated 30000 times, so the compressed form is sure to be shorter, as asserted
  // below.
  doc->SetString("big", 3, doctest::ArenaText(&arena, std::string(30000, 'z')));
  const std::vector<uint8_t> plainBytes = doctest::EncodeToVector(doc, false);
  DocBytes packed;
  ASSERT_EQ(CompressDocument(&packed, DocBytes{plainBytes.data(),
                                               static_cast<uint32_t>(plainBytes.size())},
                             false, 1, &arena),
            0);
  const std::string plain(plainBytes.begin(), plainBytes.end());
  const std::string compressed(reinterpret_cast<const char *>(packed.data), packed.length);
  ASSERT_LT(compressed.size(), plain.size());
  std::string broken = compressed;
  broken.resize(broken.size() - 20);  // its chunks cut short

  // The plain text sits behind a value that grows when decompressed, so reading it back also
  // checks that the first family's size was updated.
  const Reply reply({{"a", {compressed, "not a document"}}, {"b", {broken}}, {"c", {plain}}});
  ScanBuffer buffer;
  reply.Fill(&buffer);
  ASSERT_EQ(IndexScanRows(reply.response, &buffer), 0);
  // The result is 0 although row b cannot be decompressed: that failure is reported in the row's
  // own decodeStatus, and the other rows are still handled.
  ASSERT_EQ(DecompressScanRows(&buffer), 0);
  EXPECT_EQ(Value(buffer.rows[0], 0), plain);
  EXPECT_EQ(Value(buffer.rows[0], 1), "not a document");
  // The total follows the decompressed size; 14 is the length of "not a document".
  EXPECT_EQ(buffer.rows[0].dataLength, plain.size() + 14);
  EXPECT_EQ(buffer.rows[0].decodeStatus, 0);
  EXPECT_NE(buffer.rows[1].decodeStatus, 0);
  EXPECT_EQ(Value(buffer.rows[1], 0), broken);
  // Row c comes after both the grown row and the broken one, so its value and key show that its
  // pointer still leads to its own bytes.
  EXPECT_EQ(Value(buffer.rows[2], 0), plain);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(buffer.rows[2].buffer), 1), "c");
}

}  // namespace
}  // namespace tesk
