#include "streams/write_conditions.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/arena.h"
#include "rowfmt/document.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace {

using testing::ProtocDecode;

bool Has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

TEST(WriteConditions, RowAbsentFilterDiffersOnlyInTheOperator) {
  const fs::FilterMsg absent = MakeRowAbsentFilter(false);
  const fs::FilterMsg present = MakeRowAbsentFilter(true);
  EXPECT_EQ(absent.filtertype(), "469dbd04");
  const std::string a = ProtocDecode("tesk.fs.RowFilterProto", absent.serializedfilter());
  const std::string b = ProtocDecode("tesk.fs.RowFilterProto", present.serializedfilter());
  EXPECT_TRUE(Has(a, "compareop: EQUAL")) << a;
  EXPECT_TRUE(Has(a, "comparatortype: \"8543f5eb\"")) << a;
  EXPECT_TRUE(Has(a, "comparatormode: CMP_VALUE")) << a;
  std::string swapped = a;
  swapped.replace(swapped.find("EQUAL"), 5, "NOT_EQUAL");
  EXPECT_EQ(swapped, b);
}

// The comparand reads back as a document whose only field "X" is a long.
TEST(WriteConditions, FieldConditionCarriesTheValueAsLongX) {
  for (int64_t value : {int64_t{0}, int64_t{-1}, int64_t{41}, INT64_MIN, INT64_MAX}) {
    SCOPED_TRACE(value);
    Arena arena(TagTolvan);
    const fs::FilterMsg filter =
        MakeFieldConditionFilter(fs::LESS_OR_EQUAL, 3, "v.updateSeq", value, &arena);
    EXPECT_EQ(filter.filtertype(), "8cbdcd12");
    const std::string text =
        ProtocDecode("tesk.fs.ConditionFilterProto", filter.serializedfilter());
    EXPECT_TRUE(Has(text, "familyid: 3")) << text;
    EXPECT_TRUE(Has(text, "fieldpath: \"v.updateSeq\"")) << text;
    EXPECT_TRUE(Has(text, "compareop: LESS_OR_EQUAL")) << text;
    EXPECT_TRUE(Has(text, "comparatortype: \"45a94888\"")) << text;
    EXPECT_FALSE(Has(text, "comparatormode")) << text;

    fs::ConditionFilterProto condition;
    ASSERT_TRUE(condition.ParseFromString(filter.serializedfilter()));
    fs::BinaryComparatorProto comparand;
    ASSERT_TRUE(comparand.ParseFromString(
        condition.filtercomparator().comparator().serializedcomparator()));
    const std::string &bytes = comparand.value();
    Document *doc = Document::New(&arena, true, false);
    ByteReader reader(reinterpret_cast<const uint8_t *>(bytes.data()),
                      static_cast<uint32_t>(bytes.size()));
    ASSERT_EQ(doc->Decode(&reader, nullptr, 0, true), 0);
    EXPECT_EQ(doc->CountFields(), 1u);
    DocValue *x = doc->FindValue("X", 1);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->GetType(), TYPE_LONG);
    EXPECT_EQ(x->GetInteger(), value);
  }
}

TEST(WriteConditions, OrListKeepsItsOrder) {
  Arena arena(TagTolvan);
  const fs::FilterMsg first = MakeRowAbsentFilter(false);
  const fs::FilterMsg second = MakeFieldConditionFilter(fs::EQUAL, 1, "v.aS", 7, &arena);
  const fs::FilterMsg list = MakeOrFilterList(first, second);
  EXPECT_EQ(list.filtertype(), "a42ebf64");
  EXPECT_TRUE(Has(ProtocDecode("tesk.fs.FilterListProto", list.serializedfilter()),
                  "operator: MUST_PASS_ONE"));
  fs::FilterListProto read;
  ASSERT_TRUE(read.ParseFromString(list.serializedfilter()));
  ASSERT_EQ(read.filters_size(), 2);
  EXPECT_EQ(read.filters(0).SerializeAsString(), first.SerializeAsString());
  EXPECT_EQ(read.filters(1).SerializeAsString(), second.SerializeAsString());
  const fs::FilterMsg reversed = MakeOrFilterList(second, first);
  ASSERT_TRUE(read.ParseFromString(reversed.serializedfilter()));
  EXPECT_EQ(read.filters(0).filtertype(), "8cbdcd12");
}

}  // namespace
}  // namespace tesk
