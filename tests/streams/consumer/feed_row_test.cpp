// A fetched message row read into its messages: the row's document as it
// is stored (built from JSON by Python, encoded and decoded by the
// document codec) with the row key a producer's row gets, read member by
// member into keys, values, time stamps, offset adjustments and headers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/arena.h"
#include "rowfmt/byte_cursor.h"
#include "rowfmt/document.h"
#include "rowfmt/document_compression.h"
#include "streams/consumer/feed_row.h"
#include "streams/consumer/feed_row_agreement.h"
#include "streams/doc_json_bridge.h"
#include "streams/row_keys.h"

namespace tesk {
namespace {

// Put into the row header of each stored document, so expected message times follow from it: a
// delta of 5 in a typed row gives 999995.
constexpr uint64_t kRowTime = 1000000;

// The sink ByteWriter is given: `out` has to be a std::string, and bytes are added at its end, so
// output handed over in several pieces stays in order.
void Append(void *out, const void *bytes, uint32_t length) {
  static_cast<std::string *>(out)->append(static_cast<const char *>(bytes), length);
}

// The stored form of `doc` with the row time `kRowTime`.
std::string Encoded(Document *doc) {
  std::string bytes;
  // A document that could not be built becomes an empty string, which Decoded turns into null, so
  // the caller's ASSERT_NE stops the test there.
  if (doc == nullptr) return bytes;
  doc->RowHeader().time = kRowTime;
  ByteWriter writer(Append, &bytes);
  EXPECT_EQ(doc->Encode(&writer, false), 0);
  return bytes;
}

// The stored form of the JSON document.
std::string Stored(const std::string &json) {
  // The document's memory goes with this arena on return; what leaves is the string's own copy of
  // the encoded bytes.
  Arena arena(TagTolvan);
  return Encoded(testing_streams::DocumentFromJson(&arena, json));
}

// `stored` decoded as a fetch decodes it (its strings point into
// `stored`); null when it is empty or does not decode.
Document *Decoded(const std::string &stored, Arena *arena) {
  if (stored.empty()) return nullptr;
  // Allocated in the caller's arena, so the result is usable only while both that arena and
  // `stored` are alive.
  Document *doc = Document::New(arena, true, false);
  ByteReader reader(reinterpret_cast<const uint8_t *>(stored.data()),
                    static_cast<uint32_t>(stored.size()));
  return doc->Decode(&reader, nullptr, 0, true) == 0 ? doc : nullptr;
}

std::string RowKey(int64_t firstOffset) {
  StreamRowKey key;
  EXPECT_TRUE(MakeFeedRowKey(nullptr, "topic", 3, 7, firstOffset, false, &key));
  // Copied out before the key is freed, so the returned string does not depend on the key's
  // memory.
  std::string text(key.view());
  FreeStreamRowKey(nullptr, &key);
  return text;
}

// Borrows the string's bytes without copying them, so the string has to outlive the use of the
// result.
DocBytes BytesOf(const std::string &stored) {
  return DocBytes{reinterpret_cast<const uint8_t *>(stored.data()),
                  static_cast<uint32_t>(stored.size())};
}

using testing_streams::Agreement;
using testing_streams::CompareReaders;

// A missing key and an empty one both come out as "", so comparisons made through this cannot tell
// them apart.
std::string Text(const DocBytes &bytes) {
  return std::string(reinterpret_cast<const char *>(bytes.data), bytes.length);
}

// What one message should read as: `timestamp` is the final time, with any delta already taken
// off, and a missing key or header value is written as "".
struct Message {
  std::string key, value;
  int64_t timestamp, adjust;
  std::vector<std::pair<std::string, std::string>> headers;
};

TEST(FeedRowTest, MessagesAreReadFromTheirMembers) {
  struct Case {
    const char *what;
    std::string json;
    uint8_t type;
    std::string producer;
    std::vector<Message> messages;
  };
  const int64_t t = static_cast<int64_t>(kRowTime);
  // A delta `d` is subtracted from the row's time, but only when `t` is a byte. With `t` of byte
  // 1, `d` of 2 gives 1000000 - 2 = 999998. With no `t`, or with the plain number 2, the type
  // reads as kLogAppendTimestamps and even a `d` of 300 leaves 1000000.
  const std::vector<Case> cases = {
      {"keys, values and time deltas of a typed row",
       R"({"c":{"$byte":2},"m":[{"k":"a","v":"one","d":{"$byte":5}},{"v":"two"}],)"
       R"("p":"client-1","t":{"$byte":0}})",
       0,
       "client-1",
       {{"a", "one", t - 5, 0, {}}, {"", "two", t, 0, {}}}},
      {"a row without a type keeps the row's time for every message",
       R"({"m":[{"k":"a","v":"one","d":{"$byte":5}},{"v":"two","d":300}]})",
       kLogAppendTimestamps,
       "",
       {{"a", "one", t, 0, {}}, {"", "two", t, 0, {}}}},
      {"a type that is no byte counts as none",
       R"({"m":[{"v":"one","d":{"$byte":5}}],"t":2})",
       kLogAppendTimestamps,
       "",
       {{"", "one", t, 0, {}}}},
      {"offset adjustments and members in any order",
       R"({"t":{"$byte":1},"m":[{"e":0,"v":"x"},{"d":2,"e":4,"v":"y","k":"b"}]})",
       1,
       "",
       {{"", "x", t, 0, {}}, {"b", "y", t - 2, 4, {}}}},
      {"headers, one without a value",
       R"({"m":[{"v":"x","h":[{"k":"h1","v":"one"},{"k":"h2"}]}]})",
       kLogAppendTimestamps,
       "",
       {{"", "x", t, 0, {{"h1", "one"}, {"h2", ""}}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stored = Stored(c.json);
    Arena arena(TagTolvan);
    Document *doc = Decoded(stored, &arena);
    ASSERT_NE(doc, nullptr);
    // The topic, feed id and first offset expected below come from this key; the document has no
    // members for them.
    const std::string key = RowKey(640);
    // The checks further down look only at the tree's row; this agreement extends them to the
    // reader that works on the bytes.
    EXPECT_EQ(CompareReaders(BytesOf(stored), key), Agreement::kSameRows);
    DecodedFeedRow *row = nullptr;
    ASSERT_EQ(DecodeFeedRowDocument(doc, key, &arena, &row), 0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->topic, "topic");
    EXPECT_EQ(row->feedId, 3);
    EXPECT_EQ(row->firstOffset, 640);
    EXPECT_EQ(row->timestamp, t);
    EXPECT_EQ(row->timestampType, c.type);
    EXPECT_EQ(Text(row->producer), c.producer);
    // Has to stop the test on a mismatch, because the loop indexes the row's arrays by the
    // expected count. The header count below is asserted for the same reason.
    ASSERT_EQ(row->messageCount, c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
      const Message &m = c.messages[i];
      EXPECT_EQ(Text(row->keys[i]), m.key) << i;
      EXPECT_EQ(Text(row->values[i]), m.value) << i;
      EXPECT_EQ(row->timestamps[i], m.timestamp) << i;
      EXPECT_EQ(row->offsetAdjust[i], m.adjust) << i;
      ASSERT_EQ(row->headerCounts[i], m.headers.size()) << i;
      for (size_t h = 0; h < m.headers.size(); ++h) {
        EXPECT_EQ(Text(row->headers[i][h].key), m.headers[h].first);
        EXPECT_EQ(Text(row->headers[i][h].value), m.headers[h].second);
      }
    }
  }
}

TEST(FeedRowTest, RowsThatCannotBeReadAreRefused) {
  struct Case {
    const char *what;
    std::string json;
    std::string key;
  };
  const std::string good = RowKey(64);
  StreamRowKey unassigned;
  // Makes a key whose offset is not yet filled in; its text serves as the `pending` case, where
  // the document is good and the key alone causes the refusal.
  ASSERT_TRUE(MakeFeedRowKeyWithFiller(nullptr, "topic", 3, 7, false, &unassigned));
  const std::string pending(unassigned.view());
  FreeStreamRowKey(nullptr, &unassigned);
  // Each case breaks one thing. In "a message without a value" the first message is good, which
  // shows that one bad message refuses the whole row.
  const std::vector<Case> cases = {
      {"no messages", R"({"p":"client-1"})", good},
      {"messages that are no array", R"({"m":{"v":"x"}})", good},
      {"a message that is no map", R"({"m":["x"]})", good},
      {"a message without a value", R"({"m":[{"v":"x"},{"k":"a"}]})", good},
      {"a value that is no bytes", R"({"m":[{"v":7}]})", good},
      {"a header without a key", R"({"m":[{"v":"x","h":[{"v":"one"}]}]})", good},
      {"a header that is no map", R"({"m":[{"v":"x","h":["one"]}]})", good},
      {"a row key without its offset", R"({"m":[{"v":"x"}]})", pending},
      {"a key that is no row key", R"({"m":[{"v":"x"}]})", "not a key"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stored = Stored(c.json);
    Arena arena(TagTolvan);
    Document *doc = Decoded(stored, &arena);
    // The document itself has to decode, so that the refusal below comes from reading the row and
    // not from the document codec.
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(CompareReaders(BytesOf(stored), c.key), Agreement::kBothRefuse);
    DecodedFeedRow before;
    // Starts as a non-null pointer, so the null check after the call proves that a refusal clears
    // the output.
    DecodedFeedRow *row = &before;
    EXPECT_EQ(DecodeFeedRowDocument(doc, c.key, &arena, &row), 22);
    EXPECT_EQ(row, nullptr);
  }
}

// Messages of a plain row point into its received bytes; those of a
// compressed row into the memory that holds its uncompressed body, so
// they live only as long as that memory.
TEST(FeedRowTest, OnlyMessagesOfPlainRowsPointIntoTheReceivedBytes) {
  std::string json = R"({"p":"client-1","m":[)";
  // Message i holds 100 copies of the letter 'a' + i, so message 7 is all 'h'. Such runs pack
  // well, which the size check below relies on.
  for (int i = 0; i < 8; ++i) {
    json += std::string(i == 0 ? "" : ",") + R"({"k":"key)" + std::to_string(i) + R"(","v":")" +
            std::string(100, char('a' + i)) + R"(","h":[{"k":"h","v":"one"}]})";
  }
  json += "]}";
  const std::string plain = Stored(json);
  Arena packing(TagTolvan);
  DocBytes packed;
  ASSERT_EQ(CompressDocument(&packed,
                             DocBytes{reinterpret_cast<const uint8_t *>(plain.data()),
                                      static_cast<uint32_t>(plain.size())},
                             false, 2, &packing),
            0);
  // If packing did not shrink the row, the "compressed" pass of the loop might be working on plain
  // bytes again.
  ASSERT_LT(packed.length, plain.size());
  // Copied out of the packing arena so that both forms are strings and can go through the same
  // loop.
  const std::string compressed(reinterpret_cast<const char *>(packed.data), packed.length);
  for (const std::string *stored : {&plain, &compressed}) {
    SCOPED_TRACE(stored == &plain ? "plain" : "compressed");
    EXPECT_EQ(CompareReaders(BytesOf(*stored), RowKey(0)),
              stored == &plain ? Agreement::kSameRows : Agreement::kCompressed);
    Arena arena(TagTolvan);
    Document *doc = Decoded(*stored, &arena);
    ASSERT_NE(doc, nullptr);
    DecodedFeedRow *row = nullptr;
    ASSERT_EQ(DecodeFeedRowDocument(doc, RowKey(0), &arena, &row), 0);
    ASSERT_EQ(row->messageCount, 8u);
    EXPECT_EQ(Text(row->values[7]), std::string(100, 'h'));
    EXPECT_EQ(Text(row->headers[7][0].value), "one");
    const auto *begin = reinterpret_cast<const uint8_t *>(stored->data());
    // The half range checked next ends amid the plain row's messages and has to give false, so
    // having some messages inside a range is not enough.
    EXPECT_EQ(PointsInto(*row, begin, begin + stored->size()), stored == &plain);
    // Bytes outside [begin, end) never count as inside.
    EXPECT_FALSE(PointsInto(*row, begin, begin + stored->size() / 2));
  }
}

// The reader of a row's bytes takes exactly what the tree takes: rows
// with members of every type around and inside the messages, each cut
// short at every length and with bytes changed at random (member names
// swapped for one another, so that members repeat or change type).
// A message row with members of the types JSON text has no form for:
// decimal, date, time, double, short, long and binary members around
// and inside its messages and headers.
std::string StoredWithEveryType() {
  Arena arena(TagTolvan);
  Document *doc = testing_streams::DocumentFromJson(
      &arena, R"({"c":[1,null,true],"m":[{"v":"x","x":{"y":[{"z":1}]},"h":[{"k":"h","v":"v"}]},)"
              R"({"v":"","k":""}],"t":{"$byte":2}})");
  if (doc == nullptr) return "";
  // Stores the 64 payload bits as they are under the given type, without conversion; a double is
  // therefore passed as its bit pattern.
  auto value = [&arena](uint32_t type, uint64_t payload) {
    DocValue *v = DocValue::NewInArena(&arena);
    v->SetRaw(type, payload);
    return v;
  };
  static const uint8_t kUnscaled[] = {0x04, 0xe2};
  // Built in the arena because the document refers to it until it is encoded; its memory goes with
  // the arena.
  auto *decimal = new (arena.Allocate(sizeof(DocDecimal))) DocDecimal{2, 4, 2, kUnscaled};
  DocValue *decimalValue = DocValue::NewInArena(&arena);
  decimalValue->SetDecimal(decimal);
  static const uint8_t kProducer[] = "producer";
  doc->SetValue("a", 1, decimalValue);
  doc->SetValue("b", 1, value(TYPE_DATE, 18263));
  doc->SetValue("f", 1, value(TYPE_DOUBLE, 0x4004000000000000));
  // The length of 8 leaves out the terminating zero that the array also holds.
  doc->SetBinary("p", 1, kProducer, 8);
  // These pointers lead into `doc` itself, so members set through `first` and `header` are part of
  // what Encoded writes at the end.
  Document *messages = doc->FindValue("m", 1)->GetDocument();
  Document *first = messages->GetChild(0)->value->GetDocument();
  first->SetShort("d", 1, 300);
  first->SetLong("e", 1, 7);
  first->SetValue("w", 1, value(TYPE_TIMESTAMP, 1600000000000));
  Document *header =
      first->FindValue("h", 1)->GetDocument()->GetChild(0)->value->GetDocument();
  header->SetValue("w", 1, value(TYPE_TIME, 36000000));
  return Encoded(doc);
}

TEST(FeedRowTest, BytesAreReadAsTheTreeReadsThem) {
  // The last two rows have no messages or a string in their place, so even unchanged input covers
  // more than well-formed rows. That is why the check on it asks only that the readers do not
  // differ.
  const std::vector<std::string> stored = {
      StoredWithEveryType(),
      Stored(R"({"m":[{"k":"a","v":"one","d":{"$byte":5}},{"v":"two"}],"p":"c","t":{"$byte":0}})"),
      Stored(R"({"t":{"$byte":1},"m":[{"e":0,"v":"x"},{"d":2,"e":4,"v":"y","k":"b"}]})"),
      Stored(R"({"m":[{"v":"x","h":[{"k":"h1","v":"one"},{"k":"h2"}]},{"v":"z","h":[]}]})"),
      Stored(R"({"m":[],"p":"q"})"),
      Stored(R"({"m":"none","p":7})"),
  };
  const char kNames[] = "kvdehmpt";
  // The fixed seed makes each run change the same bytes, so a failing round can be repeated.
  std::mt19937 random(5309);
  const std::string key = RowKey(128);
  // Six documents with 4000 rounds each give 24000 answers, and the end of the test wants over
  // 1000 of each kind. Without that, two readers that refused everything would pass.
  int same = 0, refused = 0;
  for (size_t d = 0; d < stored.size(); ++d) {
    SCOPED_TRACE(d);
    // Also guards the changes below, where an empty string would mean a remainder by zero.
    ASSERT_FALSE(stored[d].empty());
    EXPECT_NE(CompareReaders(BytesOf(stored[d]), key), Agreement::kDiffer);
    // Runs from no bytes at all to one byte short; the full length was compared just before.
    for (size_t length = 0; length < stored[d].size(); ++length) {
      // The cut string is a temporary that lives until the end of this statement, long enough for
      // the bytes borrowed from it.
      const Agreement a = CompareReaders(BytesOf(stored[d].substr(0, length)), key);
      ASSERT_NE(a, Agreement::kDiffer) << "cut at " << length;
    }
    for (int round = 0; round < 4000; ++round) {
      std::string mutated = stored[d];
      const int changes = 1 + static_cast<int>(random() % 3);
      for (int c = 0; c < changes; ++c) {
        char &at = mutated[random() % mutated.size()];
        // About half the changes write a member letter and the rest any byte value. The remainder
        // by 8 keeps the array's terminating zero out of the letters. A change may write the byte
        // already there, so some rounds compare an unchanged row.
        at = random() % 2 == 0 ? kNames[random() % 8] : static_cast<char>(random());
      }
      const Agreement a = CompareReaders(BytesOf(mutated), key);
      ASSERT_NE(a, Agreement::kDiffer) << "round " << round;
      same += a == Agreement::kSameRows;
      refused += a == Agreement::kBothRefuse;
    }
  }
  // Both kinds of answer were met often.
  EXPECT_GT(same, 1000);
  EXPECT_GT(refused, 1000);
}

}  // namespace
}  // namespace tesk
