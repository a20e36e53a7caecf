// Spill files as the writer lays them out: the order and place of its
// regions, the map entry's fields in full and incremental mode, compressed
// regions on 64 KiB boundaries, large key indexes, the split of a large
// map entry; every file read back by the simulated table server's reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bulkload/spill/spill_writer.h"
#include "spill_fixture.h"
#include "testcluster/programs/spill_file_reader.h"

namespace tesk {
namespace bulkload_test {
namespace {

using bulkload::Spill;
using bulkload::SpillWriter;
using bulkload::SpillWriterOptions;
using bulkload::TimeRangeTable;
using bulkload::WriteRegion;

constexpr uint8_t kU = WriteRegion::kUncompressed, kF = WriteRegion::kFlush,
                  kD = WriteRegion::kDone;

// A spill of `rows` rows; family f of row r holds `valueOf(f, r)`.
struct Built {
  // Declared before the spill, which keeps working with a pointer to it, so that it is destroyed
  // after the spill.
  FakeSchema schema;
  std::unique_ptr<Spill> spill;
  std::unique_ptr<TimeRangeTable> ranges;
};

// Add the families to b->schema before calling this, since the spill takes their in-memory setting
// when it is built. The ranges are widened here next to the values, because the writer gets them
// as a table of its own.
template <typename ValueOf>
void Fill(Built *b, const std::vector<int32_t> &ids, int rows, ValueOf valueOf,
          const std::string &suffix = "") {
  b->spill = std::make_unique<Spill>(ids, &b->schema, 1, nullptr, false, 0);
  b->ranges = std::make_unique<TimeRangeTable>(ids);
  char key[64];
  for (int r = 0; r < rows; ++r) {
    // Zero padding keeps the keys in sorted order as the row number grows: "row000009" comes
    // before "row000010".
    snprintf(key, sizeof(key), "row%06d", r);
    b->spill->StartRow(key + suffix);
    for (int32_t f : ids) {
      const std::string v = valueOf(f, r);
      b->spill->AddValue(f, v, nullptr);
      // A family is widened just for rows where it has a value. Row r spans 100 + r to 200 + r, so
      // three rows together cover 100..202.
      if (!v.empty()) b->ranges->Widen(f, 100 + r, 200 + r);
    }
    b->spill->EndRow({});
  }
}

// Starts with the family and row, such as "f1r7:", then fills up to n bytes. A value read back for
// the wrong row or family thus differs at its front. An n below the prefix length would cut it, so
// keep n at 10 or more.
std::string Text(int32_t f, int r, size_t n) {
  std::string v = "f" + std::to_string(f) + "r" + std::to_string(r) + ":";
  v.resize(n, static_cast<char>('a' + (r + f) % 26));
  return v;
}

// Takes the bloom bytes and the bits per key from the writer's entry, because in full mode the
// file's own copy of the entry has no bloom bytes.
testcluster::SpillFileContents ReadBack(const std::string &file, const SpillWriter &writer) {
  testcluster::SpillFileContents contents;
  std::string why;
  EXPECT_TRUE(testcluster::ReadSpillFile(file, writer.GetSpillMapEntry().bloom(),
                                         writer.GetSpillMapEntry().bloombitsperkey(), &contents,
                                         &why))
      << why;
  return contents;
}

TEST(SpillWriter, FullModeRegionsAndEntry) {
  Built b;
  b.schema.Add(1);
  Fill(&b, {1}, 3, [](int32_t f, int r) { return Text(f, r, 100); });
  SpillWriter writer;
  SpillWriterOptions options;
  options.identity = "uuid-bytes";
  bool newFile = false;
  // Init settles the layout, UpdateSpillFid names the file, and then the regions are drawn; the
  // tests here that write a file keep to this order.
  ASSERT_EQ(writer.Init(b.spill.get(), b.ranges.get(), options, &newFile), 0);
  EXPECT_TRUE(newFile);
  writer.UpdateSpillFid(Fid(2049, 77, 3));
  std::string file;
  const std::vector<Step> steps = WriteAll(&writer, &file);
  // The lengths of the metadata regions are taken from the writer, so the table below checks how
  // the regions join up and not the size of an index.
  const uint32_t keyIndexLen = writer.key_index_len();
  const uint32_t indexBlockLen = writer.GetSpillMapEntry().num4();
  // Values come first, at 512 KiB, and are flushed before the metadata at the front of the file is
  // written. Three rows of 100 bytes give the 300. The metadata follows without gaps: 12 bytes of
  // header, the two parts of the key index, then the map entry. The steps of length 0 write no
  // bytes.
  struct Expected {
    uint64_t offset;
    uint32_t length;
    uint8_t flags;
  } expected[] = {
      {512 * 1024, 300, kU},
      {0, 0, kF},
      {0, 12, kU},
      {12, indexBlockLen, kU},
      {12 + indexBlockLen, keyIndexLen - indexBlockLen, kU},
      {0, 0, 0},
      {12 + keyIndexLen, writer.header().mapEntryLen, kU},
      {0, 0, kF},
      {0, 0, kD},
  };
  // Stops the test on a different count, since the loop would otherwise index past the expected
  // steps.
  ASSERT_EQ(steps.size(), std::size(expected));
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].offset, expected[i].offset) << i << " " << steps[i].state;
    EXPECT_EQ(steps[i].length, expected[i].length) << i << " " << steps[i].state;
    EXPECT_EQ(steps[i].flags, expected[i].flags) << i << " " << steps[i].state;
  }
  const fs::SpillMapEntry &entry = writer.GetSpillMapEntry();
  // Full mode has a filter of fixed size: 1000 bytes are 8000 bits, shared by 3 rows, which is
  // 2666 bits per key after rounding down.
  EXPECT_EQ(entry.bloom().size(), 1000u);
  EXPECT_EQ(entry.bloombitsperkey(), 8000u / 3);
  EXPECT_EQ(entry.fid().cid(), 2049u);
  EXPECT_EQ(entry.keyindexoffset(), 12u);
  EXPECT_EQ(entry.fmtversion(), 2u);
  EXPECT_EQ(entry.tableuuid(), "uuid-bytes");
  EXPECT_EQ(entry.usage().numrows(), 3u);
  EXPECT_FALSE(entry.has_bloomoffset());
  ASSERT_EQ(entry.families_size(), 1);
  EXPECT_EQ(entry.families(0).offset(), 512u * 1024);
  EXPECT_EQ(entry.families(0).timerange().minstamp(), 100);
  // The last row, number 2, ends at 200 + 2.
  EXPECT_EQ(entry.families(0).timerange().maxstamp(), 202);
  EXPECT_EQ(writer.GetSpillMapEntryExtn(), nullptr);

  // The file's copy lacks the bloom bytes and the space usage.
  fs::SpillMapEntry stored;
  ASSERT_TRUE(stored.ParseFromString(file.substr(12 + keyIndexLen, writer.header().mapEntryLen)));
  EXPECT_FALSE(stored.has_bloom());
  EXPECT_FALSE(stored.has_usage());
  EXPECT_EQ(stored.tableuuid(), "uuid-bytes");

  const testcluster::SpillFileContents read = ReadBack(file, writer);
  ASSERT_EQ(read.rows.size(), 3u);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(read.rows[r].families.at(1), Text(1, r, 100));
  }
}

TEST(SpillWriter, TheLargestValueRowsWereStartedWithTravelsInTheMapEntry) {
  const struct {
    const char *what;
    // With no values listed, the case makes two rows through the StartRow overload that takes just
    // a key.
    std::vector<int64_t> values;  // one a row; none: the plain start
    bool carried;
    uint64_t num16;
  } cases[] = {
      {"rows started plainly", {}, false, 0},
      {"the largest of the rows' values", {7, 12, 3}, true, 12},
      {"zero is a value", {0}, true, 0},
      {"negative values are none", {-5, -1}, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Built b;
    b.schema.Add(1);
    b.spill = std::make_unique<Spill>(std::vector<int32_t>{1}, &b.schema, 1, nullptr, false, 0);
    b.ranges = std::make_unique<TimeRangeTable>(std::vector<int32_t>{1});
    const size_t rows = c.values.empty() ? 2 : c.values.size();
    for (size_t r = 0; r < rows; ++r) {
      const std::string key = "row" + std::to_string(r);
      // The two overloads are kept apart, because starting a row with 0 is not the same as
      // starting it without a value: the first sets num16, the second leaves it absent.
      if (c.values.empty()) {
        b.spill->StartRow(key);
      } else {
        b.spill->StartRow(key, c.values[r]);
      }
      b.spill->AddValue(1, Text(1, static_cast<int>(r), 40), nullptr);
      b.ranges->Widen(1, 1, 2);
      b.spill->EndRow({});
    }
    SpillWriter writer;
    bool newFile = false;
    ASSERT_EQ(writer.Init(b.spill.get(), b.ranges.get(), SpillWriterOptions(), &newFile), 0);
    writer.UpdateSpillFid(Fid(2049, 78, 1));
    // Read before any region is drawn, so the value must be in the entry by the time Init and
    // UpdateSpillFid are done.
    const fs::SpillMapEntry &entry = writer.GetSpillMapEntry();
    // Presence is checked apart from the number, as an absent num16 also reads as 0.
    EXPECT_EQ(entry.has_num16(), c.carried);
    EXPECT_EQ(entry.num16(), c.num16);
  }
}

TEST(SpillWriter, IncrementalModeKeepsTheBloomFilterInTheFile) {
  Built b;
  b.schema.Add(1);
  b.schema.Add(2, /*inMemory=*/true);
  // The 60-byte values of family 1 are too long for inline and go to the stream. The 12-byte ones
  // of in-memory family 2 stay in the key entries.
  Fill(&b, {1, 2}, 1200, [](int32_t f, int r) { return Text(f, r, f == 1 ? 60 : 12); });
  SpillWriter writer;
  SpillWriterOptions options;
  options.bloomInFile = true;
  bool newFile = false;
  ASSERT_EQ(writer.Init(b.spill.get(), b.ranges.get(), options, &newFile), 0);
  writer.UpdateSpillFid(Fid(2050, 9, 1));
  std::string file;
  const std::vector<Step> steps = WriteAll(&writer, &file);
  const fs::SpillMapEntry &entry = writer.GetSpillMapEntry();
  EXPECT_EQ(entry.bloombitsperkey(), 7u);
  // 1200 rows at 7 bits each are 8400 bits, or 1050 bytes.
  EXPECT_EQ(entry.bloomsize(), 1050u);
  // In this mode the entry does not carry the container given to UpdateSpillFid, which was 2050.
  EXPECT_EQ(entry.fid().cid(), 0xFFFFFFFFu);
  // The filter lies directly behind the map entry: 12 bytes of header, the key index, the map
  // entry, then the filter.
  EXPECT_EQ(entry.bloomoffset(), 12 + writer.key_index_len() + writer.header().mapEntryLen);
  // The last step is the done mark, so the filter is the one before it. It carries the flush flag
  // itself, where full mode ends with a separate flush step.
  const Step &bloom = steps[steps.size() - 2];
  EXPECT_EQ(bloom.offset, entry.bloomoffset());
  EXPECT_EQ(bloom.length, 1050u);
  EXPECT_EQ(bloom.flags, kU | kF);
  // The in-memory family's values all sit inline: an entry without a region.
  ASSERT_EQ(entry.families_size(), 2);
  EXPECT_EQ(entry.families(1).familyid(), 2);
  EXPECT_FALSE(entry.families(1).has_offset());
  EXPECT_TRUE(entry.families(1).has_timerange());

  testcluster::SpillFileContents read;
  std::string why;
  ASSERT_TRUE(testcluster::ReadSpillFile(file, "", 0, &read, &why)) << why;
  ASSERT_EQ(read.rows.size(), 1200u);
  EXPECT_EQ(read.rows[777].families.at(1), Text(1, 777, 60));
  EXPECT_EQ(read.rows[777].families.at(2), Text(2, 777, 12));
}

// In the file, the length follows the rows at 7 bits each within limits: 150 rows need 132 bytes
// and are raised to 1000, 600000 need 525000 and are held at 524288. Outside the file it is fixed
// at 1000 bytes and the bits per key follow instead, 8000 / 4000 = 2. No rows are sized like one
// row, which avoids a division by zero, and the probes stop at 30.
TEST(SpillWriter, BloomSizing) {
  struct Case {
    uint64_t rows;
    bool inFile;
    uint32_t bitsPerKey, length, probes;
  } cases[] = {
      {150, true, 7, 1000, 4},      {600000, true, 7, 524288, 4}, {1200, true, 7, 1050, 4},
      {4000, false, 2, 1000, 1},    {1, false, 8000, 1000, 30},   {0, false, 8000, 1000, 30},
  };
  for (const Case &c : cases) {
    const bulkload::BloomSizing s = bulkload::SizeBloom(c.rows, c.inFile);
    EXPECT_EQ(s.bitsPerKey, c.bitsPerKey) << c.rows;
    EXPECT_EQ(s.length, c.length) << c.rows;
    EXPECT_EQ(s.probes, c.probes) << c.rows;
  }
}

TEST(SpillWriter, CompressedFamilyStartsOnA64KiBBoundary) {
  Built b;
  b.schema.Add(1);
  b.schema.Add(2, false, /*FCT_LZ4=*/2);
  // Both families get 20 values of 1000 bytes, 20000 bytes in all, well short of one 64 KiB unit.
  Fill(&b, {1, 2}, 20, [](int32_t f, int r) { return Text(f, r, 1000); });
  SpillWriter writer;
  bool newFile = false;
  ASSERT_EQ(writer.Init(b.spill.get(), b.ranges.get(), SpillWriterOptions{}, &newFile), 0);
  writer.UpdateSpillFid(Fid(2049, 5, 5));
  std::string file;
  const std::vector<Step> steps = WriteAll(&writer, &file);
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[0].offset, 512u * 1024);
  EXPECT_EQ(steps[0].length, 20000u);
  EXPECT_EQ(steps[0].flags, kU);
  // The first family ends at 512 KiB + 20000, and the compressed one may not start in the middle
  // of a unit, so it moves up to 576 KiB.
  EXPECT_EQ(steps[1].offset, 576u * 1024);  // next 64 KiB boundary
  EXPECT_EQ(steps[1].flags, WriteRegion::kCompress);
  EXPECT_EQ(steps[1].compressionType, 2);
  // What 20000 bytes leave of a 64 KiB unit: 65536 - 20000 = 45536.
  EXPECT_EQ(steps[1].padLen, 64u * 1024 - 20000);
  // Reading back works for the compressed family too, because WriteAll stores the plain bytes of a
  // region whatever its compression type.
  EXPECT_EQ(ReadBack(file, writer).rows.size(), 20u);
}

TEST(SpillWriter, LargeKeyIndexMovesTheFamilyRegions) {
  // One row in a hundred gets a 100-byte value that cannot sit inline, 47 rows in all. Without
  // them the family would have no region whose offset could be checked.
  Built b;
  b.schema.Add(1);
  // Rows of long keys with small inline values: a key index near 600 KiB.
  Fill(&b, {1}, 4700, [](int32_t f, int r) { return Text(f, r, r % 100 == 0 ? 100 : 20); },
       std::string(90, 'k'));
  SpillWriter writer;
  bool newFile = false;
  ASSERT_EQ(writer.Init(b.spill.get(), b.ranges.get(), SpillWriterOptions{}, &newFile), 0);
  // Everything in front of the family regions: the key index, the 12-byte header and the 2016
  // bytes set aside for the map entry.
  const uint64_t metaLen = writer.key_index_len() + 12 + 2016;
  // These two bounds guard the test's own setup. They place the end of the metadata in the last 64
  // KiB below 640 KiB, so rounding up must give 640 KiB. If the entry format grows or shrinks,
  // adjust the row count and not the expected offset.
  ASSERT_GT(metaLen, 576u * 1024);
  ASSERT_LE(metaLen, 640u * 1024);
  EXPECT_EQ(writer.family_start(), 640u * 1024);
  writer.UpdateSpillFid(Fid(2049, 6, 6));
  std::string file;
  WriteAll(&writer, &file);
  EXPECT_EQ(writer.GetSpillMapEntry().families(0).offset(), 640u * 1024);
  EXPECT_EQ(ReadBack(file, writer).rows.size(), 4700u);
}

TEST(SpillWriter, AllowSplitMovesTheBloomToAnExtensionEntry) {
  // The entry's size without its bloom bytes, for an identity of n bytes.
  auto run = [](size_t identity, bool allowSplit, SpillWriter *writer, Built *b) {
    b->schema.Add(1);
    Fill(b, {1}, 5, [](int32_t f, int r) { return Text(f, r, 50); });
    SpillWriterOptions options;
    options.allowSplit = allowSplit;
    options.identity = std::string(identity, 'u');
    bool newFile = false;
    EXPECT_EQ(writer->Init(b->spill.get(), b->ranges.get(), options, &newFile), 0);
    writer->UpdateSpillFid(Fid(2049, 7, 7));
    std::string file;
    WriteAll(writer, &file);
    // Works on a copy and clears the bloom there, so the size means the same whether or not the
    // writer has moved the bloom out.
    fs::SpillMapEntry entry = writer->GetSpillMapEntry();
    entry.clear_bloom();
    return entry.ByteSizeLong();
  };
  size_t base;
  {
    SpillWriter w;
    Built b;
    // Measures all that is not identity. A case then reaches its exact size with an identity of
    // size - base bytes, as long as that length also takes two bytes to encode.
    base = run(200, false, &w, &b) - 200;  // 200: two length bytes either way
  }
  // The limit lies between the last two cases: an entry of 1015 bytes without its bloom stays
  // whole, one of 1016 is split.
  struct Case {
    size_t size;
    bool split;
  } cases[] = {{1100, true}, {1015, false}, {1016, true}};
  for (const Case &c : cases) {
    SpillWriter writer;
    Built b;
    // Confirms that the entry came out at the intended size. One byte off would put the case on
    // the wrong side of the limit.
    ASSERT_EQ(run(c.size - base, true, &writer, &b), c.size);
    const fs::SpillMapEntry *extension = writer.GetSpillMapEntryExtn();
    EXPECT_EQ(extension != nullptr, c.split) << c.size;
    EXPECT_EQ(writer.GetSpillMapEntry().has_bloom(), !c.split) << c.size;
    if (extension != nullptr) {
      // The extension takes over the whole filter and repeats the fid, which a reader needs to
      // match it to its primary.
      EXPECT_EQ(extension->bloom().size(), 1000u);
      EXPECT_EQ(extension->fid().cinum(), 7u);
    }
  }
}

TEST(SpillWriter, PlacesTheValuesOfEveryFamilyOfTheSpill) {
  // A spill holds up to 256 families: values of the 65th are laid out like
  // any other family's.
  Built wide;
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= 65; ++id) {
    ids.push_back(id);
    wide.schema.Add(id);
  }
  // Families 1 to 64 get empty values and so must leave no trace in the file or the map entry.
  // Family 65 gets 300 bytes in each of two rows, 600 in all.
  Fill(&wide, ids, 2, [](int32_t f, int r) { return f == 65 ? Text(f, r, 300) : std::string(); });
  SpillWriter writer;
  bool newFile = false;
  ASSERT_EQ(writer.Init(wide.spill.get(), wide.ranges.get(), SpillWriterOptions{}, &newFile), 0);
  writer.UpdateSpillFid(Fid(2049, 8, 8));
  WriteRegion region;
  uint64_t familyBytes = 0;
  // Drawn by hand rather than through WriteAll, as the test needs only the lengths. The bound of
  // 20 ends the loop if done never comes, and the assertion after it tells the two endings apart.
  for (int i = 0; i < 20 && !region.Has(WriteRegion::kDone); ++i) {
    ASSERT_EQ(writer.GetNextRegion(&region), 0);
    // Adds up the lengths, so the check holds whether the values come in one region or in several.
    // The comparison is by text, not by pointer.
    if (writer.StateName() == std::string("StateGetFamily")) familyBytes += region.length;
  }
  ASSERT_TRUE(region.Has(WriteRegion::kDone));
  EXPECT_EQ(familyBytes, 600u);
  const fs::SpillMapEntry &entry = writer.GetSpillMapEntry();
  ASSERT_EQ(entry.families_size(), 1);
  EXPECT_EQ(entry.families(0).familyid(), 65);
  EXPECT_EQ(entry.families(0).length(), 600u);
  writer.Release();
}

TEST(SpillWriter, RefusesAMapEntryBeyondItsArea) {
  bool newFile = false;
  // A map entry beyond its 2016-byte area (a very long identity).
  Built big;
  big.schema.Add(1);
  Fill(&big, {1}, 2, [](int32_t f, int r) { return Text(f, r, 10); });
  SpillWriter second;
  SpillWriterOptions options;
  // The identity alone is longer than the 2016 bytes, whatever the other fields add.
  options.identity = std::string(2100, 'u');
  // Init accepts the oversized identity. The refusal comes later, from GetNextRegion, so callers
  // must check the result of each region as well.
  ASSERT_EQ(second.Init(big.spill.get(), big.ranges.get(), options, &newFile), 0);
  second.UpdateSpillFid(Fid(2049, 8, 8));
  WriteRegion region;
  int result = 0;
  // Ends at the first error, at done or after ten regions. Reaching done would leave the result at
  // 0 and fail the check below.
  for (int i = 0; i < 10 && result == 0 && !region.Has(WriteRegion::kDone); ++i) {
    result = second.GetNextRegion(&region);
  }
  EXPECT_EQ(result, 22);
}

TEST(SpillWriter, AppendsIntoAnExistingFileWhenItFits) {
  Built b;
  b.schema.Add(1);
  Fill(&b, {1}, 4, [](int32_t f, int r) { return Text(f, r, 100); });
  const fs::FidMsg existing = Fid(2049, 40, 1), segment = Fid(2049, 1, 1),
                   elsewhere = Fid(2050, 1, 1);
  // When the spill fits, the old metadata end of 5000 is rounded up to 8192 and the 12-byte header
  // follows. The values start at the next 64 KiB boundary after the old ones, 600 KiB giving 640,
  // but not below 512 KiB. When it does not fit, base and family start are those of a new file.
  // With metadata ending at 510 KiB, 2 KiB are left before the value area, too little for header,
  // key index and map entry.
  struct Case {
    uint32_t spillId;
    uint64_t metaEnd, valueEnd;
    bool fits;
    uint64_t base, familyStart;
    const fs::FidMsg *segment;
  } cases[] = {
      {2, 5000, 600 * 1024, true, 8192 + 12, 640 * 1024, &segment},
      {2, 5000, 0, true, 8192 + 12, 512 * 1024, &segment},
      {1, 5000, 600 * 1024, false, 12, 512 * 1024, &segment},        // spill 1 never appends
      {2, 5000, 4 * 1024 * 1024, false, 12, 512 * 1024, &segment},   // no room for values
      {2, 510 * 1024, 600 * 1024, false, 12, 512 * 1024, &segment},  // no room for metadata
      // The file must lie in the segment's container: another one, or no
      // segment to compare with, takes a new file.
      {2, 5000, 600 * 1024, false, 12, 512 * 1024, &elsewhere},
      {2, 5000, 600 * 1024, false, 12, 512 * 1024, nullptr},
  };
  for (const Case &c : cases) {
    // Puts the index of the case into the failure message.
    SCOPED_TRACE(&c - cases);
    SpillWriter writer;
    SpillWriterOptions options;
    options.spillId = c.spillId;
    options.segmentFid = c.segment;
    options.existingFid = &existing;
    options.existingMetaEnd = c.metaEnd;
    options.existingValueEnd = c.valueEnd;
    bool newFile = false;
    ASSERT_EQ(writer.Init(b.spill.get(), b.ranges.get(), options, &newFile), 0);
    // A refused append is not an error: Init still returns 0 and reports through newFile that the
    // caller has to provide a file.
    EXPECT_EQ(newFile, !c.fits) << c.metaEnd << " " << c.valueEnd;
    EXPECT_EQ(writer.base(), c.base) << c.metaEnd << " " << c.valueEnd;
    EXPECT_EQ(writer.family_start(), c.familyStart) << c.metaEnd << " " << c.valueEnd;
    if (c.fits) {
      // The entry names the existing file right after Init, with no call to UpdateSpillFid.
      EXPECT_EQ(writer.GetSpillMapEntry().fid().cinum(), 40u);
    }
  }
}

}  // namespace
}  // namespace bulkload_test
}  // namespace tesk
