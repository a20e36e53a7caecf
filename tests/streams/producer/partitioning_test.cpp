// Partition choice: the key hash against the same hash written in Java and
// run by jshell (Java's >> copies the sign bit, as the producer's shifts
// must), sticky round robin for keyless records, and named partitions.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "streams/producer/producer_fixture.h"
#include "streams/producer/producer_send.h"
#include "support/python_oracle.h"

namespace tesk {
namespace {

using testing_streams::ProducerTest;
using testing_streams::SentRecord;

std::vector<std::string> Keys() {
  // The fixed keys cover lengths 0 to 5, bytes with the top bit set, a lone zero byte and a long
  // key. Explicit lengths are needed where a zero byte would otherwise end the string.
  std::vector<std::string> keys = {"", "a", "ab", "abc", "abcd", "abcde", "hello world",
                                   std::string("\xff\xfe\x80\x7f", 4), std::string(3, '\xff'),
                                   std::string(1, '\0'), std::string(257, 'k')};
  // A fixed seed makes the generated keys the same in every run, so a failing key can be found
  // again. The unsigned arithmetic wraps modulo 2^32 by definition.
  uint32_t x = 12345;
  for (int i = 0; i < 500; ++i) {
    std::string key;
    // Lengths run from 0 to 22, which covers every remainder modulo 4 and so every branch of the
    // hash's tail.
    for (int n = 0; n < i % 23; ++n) {
      x = x * 1103515245u + 12345u;
      // The top byte is taken because the low bits of such a generator repeat after short periods.
      key += static_cast<char>(x >> 24);
    }
    keys.push_back(key);
  }
  return keys;
}

// The hashes Java computes for the keys (given as hex lines).
std::vector<int32_t> JavaHashes(const std::vector<std::string> &keys) {
  testing::TempDir dir;
  std::string hex;
  // Hex keeps newlines, zero bytes and invalid UTF-8 intact in a text file. An empty key becomes
  // an empty line and still counts as one.
  for (const std::string &key : keys) hex += testing::ToHex(key) + "\n";
  dir.Write("keys.txt", hex);
  // The shift matters once k has its top bit set: 0x80000000 >> 24 gives 0xffffff80 in Java, where
  // an unsigned shift would give 0x80. The final mask clears the sign bit, so a later modulo
  // cannot be negative.
  dir.Write("hash.jsh", R"(
int murmur2(byte[] data) {
  int length = data.length;
  final int m = 0x5bd1e995;
  int h = 0x9747b28c ^ length;
  for (int i = 0; i < length / 4; i++) {
    int k = (data[4 * i] & 0xff) + ((data[4 * i + 1] & 0xff) << 8) +
            ((data[4 * i + 2] & 0xff) << 16) + ((data[4 * i + 3] & 0xff) << 24);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
  }
  switch (length % 4) {
    case 3: h ^= (data[(length & ~3) + 2] & 0xff) << 16;
    case 2: h ^= (data[(length & ~3) + 1] & 0xff) << 8;
    case 1: h ^= data[length & ~3] & 0xff; h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h & 0x7fffffff;
}
var out = new StringBuilder();
for (String line : java.nio.file.Files.readAllLines(java.nio.file.Path.of(")" +
                                  dir.File("keys.txt") + R"("))) {
  byte[] bytes = java.util.HexFormat.of().parseHex(line);
  out.append(murmur2(bytes)).append('\n');
}
java.nio.file.Files.writeString(java.nio.file.Path.of(")" + dir.File("hashes.txt") + R"("), out);
/exit
)");
  const std::string command = "jshell -q --execution local " + dir.File("hash.jsh") + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) std::fputs(line, stderr);
  // Waits for jshell to end, so hashes.txt is complete before it is read. If jshell could not run,
  // the file is missing, the result is empty and the caller's size check fails.
  pclose(pipe);
  std::ifstream in(dir.File("hashes.txt"));
  std::vector<int32_t> hashes;
  for (int64_t h; in >> h;) hashes.push_back(static_cast<int32_t>(h));
  return hashes;
}

TEST(PartitionHashTest, KeyHashesMatchTheSameHashInJava) {
  const std::vector<std::string> keys = Keys();
  const std::vector<int32_t> java = JavaHashes(keys);
  ASSERT_EQ(java.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const int32_t ours = Murmur2Partition(reinterpret_cast<const uint8_t *>(keys[i].data()),
                                          static_cast<int32_t>(keys[i].size()));
    EXPECT_EQ(ours, java[i]) << "key " << testing::ToHex(keys[i]);
  }
}

TEST_F(ProducerTest, PartitionsByKeyRoundRobinOrName) {
  MakeStream(3, true);
  ASSERT_NE(Open(nullptr), nullptr);
  TolvanTopicFeed *chosen = Handle("t", -1);
  // Keyed records: the hash modulo the partitions, always the same.
  for (const std::string key : {"alpha", "beta", "gamma", "delta", "alpha"}) {
    SentRecord *record = NewRecord(chosen, key, "v");
    ASSERT_EQ(Send(record), 0);
    // The flush completes the record, so its partition is settled before it is compared.
    ASSERT_EQ(producer_->Flush(nullptr, false), 0);
    const int32_t hash =
        Murmur2Partition(reinterpret_cast<const uint8_t *>(key.data()), int32_t(key.size()));
    EXPECT_EQ(record->partition, hash % 3) << key;
  }
  // Keyless records: 64 in a row to one partition, then the next one.
  std::vector<SentRecord *> keyless;
  for (int i = 0; i < 300; ++i) {
    keyless.push_back(NewRecord(chosen, "", "v"));
    ASSERT_EQ(Send(keyless.back()), 0);
  }
  ASSERT_EQ(producer_->Flush(nullptr, false), 0);
  // Pairs of partition and run length, in the order the records were sent.
  std::vector<std::pair<int32_t, int>> runs;
  for (SentRecord *record : keyless) {
    if (runs.empty() || runs.back().first != record->partition) {
      runs.emplace_back(record->partition, 0);
    }
    ++runs.back().second;
  }
  ASSERT_GE(runs.size(), 4u);
  // The first run's length is left unchecked, as is the last one's: 300 is no multiple of 64, so
  // some run must be shorter. The partition must still step by one each time, from 2 back to 0.
  for (size_t r = 1; r < runs.size(); ++r) {
    EXPECT_EQ(runs[r].first, (runs[r - 1].first + 1) % 3);
    if (r + 1 < runs.size()) {
      EXPECT_EQ(runs[r].second, 64);
    }
  }
  // Named partitions: out of the topic's range, or negative, are refused.
  EXPECT_EQ(Send(NewRecord(Handle("t", 3), "", "v")), 22);
  // Only -1, used for the chosen handle above, leaves the choice to the producer. Other negative
  // numbers are an error.
  EXPECT_EQ(Send(NewRecord(Handle("t", -2), "", "v")), 22);
  SentRecord *named = NewRecord(Handle("t", 2), "key", "v");  // the name wins over the key
  ASSERT_EQ(Send(named), 0);
  ASSERT_EQ(producer_->Flush(nullptr, false), 0);
  EXPECT_EQ(named->partition, 2);
}

}  // namespace
}  // namespace tesk
