// The JSON mode of the rowcol writer: a family written as one binary
// document through the writer's output, whole or without some nodes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "doc_test_util.h"
#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/rowcol_writer.h"

namespace tesk {
namespace {

using doctest::DecodeRoot;
using doctest::EncodeToVector;

struct JsonSink {
  std::vector<uint8_t> bytes;
  int failAfter = -1;  // calls that succeed before the output fails
  static int Append(void *context, const uint8_t *p, size_t n) {
    auto *sink = static_cast<JsonSink *>(context);
    if (sink->failAfter == 0) return -5;
    if (sink->failAfter > 0) --sink->failAfter;
    sink->bytes.insert(sink->bytes.end(), p, p + n);
    return 0;
  }
};

Document *Sample(Arena *arena) {
  Document *doc = Document::New(arena, true, false);
  doc->RowHeader().time = 1700000000000;
  doc->RowHeader().uniq = 9;
  doc->SetLong("a", 1, 5);
  static const std::string kText("text");  // values point at their characters
  doc->SetString("b.c", 3, kText);
  doc->SetBoolean("d", 1, true);
  return doc;
}

TEST(RowColWriterJson, WritesTheAttachedDocumentAsItsEncoderDoes) {
  for (bool explicitTimes : {false, true}) {
    Arena arena(TagMisc);
    Document *doc = Sample(&arena);
    const std::vector<uint8_t> expected = EncodeToVector(doc, explicitTimes);
    JsonSink sink;
    RowColWriter writer;
    writer.Init(JsonSink::Append, &sink, 0, false, true, explicitTimes, &arena);
    EXPECT_EQ(writer.arena(), &arena);
    EXPECT_EQ(writer.WriteDocument(nullptr), 22) << "nothing attached";
    writer.AttachDocument(doc);
    EXPECT_EQ(writer.GetDocumentSize(), expected.size());
    ASSERT_EQ(writer.WriteDocument(nullptr), 0);
    EXPECT_EQ(sink.bytes, expected) << explicitTimes;

    Document *back = nullptr;
    ASSERT_EQ(DecodeRoot(&arena, sink.bytes, &back), 0);
    EXPECT_TRUE(back->Equals(doc));
  }
}

TEST(RowColWriterJson, PartsLeaveOutTheListedNodes) {
  Arena arena(TagMisc);
  Document *doc = Sample(&arena);
  DocKeyValue *b = doc->FindKeyValue("b", 1);
  ASSERT_NE(b, nullptr);
  JsonSink sink;
  RowColWriter writer;
  writer.Init(JsonSink::Append, &sink, 0, false, true, false, &arena);
  writer.AttachDocument(doc);
  ASSERT_EQ(writer.WriteDocumentParts(&b, 1), 0);
  Document *back = nullptr;
  ASSERT_EQ(DecodeRoot(&arena, sink.bytes, &back), 0);
  EXPECT_EQ(back->FindValue("b", 1), nullptr);
  int64_t a = 0;
  EXPECT_EQ(back->GetLong("a", 1, &a), 0);
  EXPECT_EQ(a, 5);
}

TEST(RowColWriterJson, AFailingOutputIsReported) {
  Arena arena(TagMisc);
  JsonSink sink;
  sink.failAfter = 1;
  RowColWriter writer;
  writer.Init(JsonSink::Append, &sink, 0, false, true, false, &arena);
  writer.AttachDocument(Sample(&arena));
  EXPECT_EQ(writer.WriteDocument(nullptr), -1);
}

TEST(RowColWriterJson, ResetAndSetArenaDetachTheDocument) {
  Arena arena(TagMisc), other(TagMisc);
  JsonSink sink;
  RowColWriter writer;
  writer.Init(JsonSink::Append, &sink, 0, false, true, true, &arena);
  writer.AttachDocument(Sample(&arena));
  writer.SetArena(&other);
  EXPECT_EQ(writer.arena(), &other);
  EXPECT_EQ(writer.document(), nullptr);

  writer.AttachDocument(Sample(&arena));
  writer.Reset();
  EXPECT_EQ(writer.document(), nullptr);
  EXPECT_EQ(writer.arena(), nullptr);
  EXPECT_EQ(writer.mode(), RowColWriter::kModeJson) << "the JSON bit stays, explicit times go";
}

}  // namespace
}  // namespace tesk
