/*
 * Feeds text settings and Java consumer values into a TolvanConfig and reads them back through its
 * getters, its copies and its printed form. Each setting arrives as a name and a value, is parsed
 * and range-checked, and is stored only if it passes; a refusal leaves the old value in place. Two
 * values are derived and must follow their source: the client id's hash and the refresh time for
 * unknown topics. Messages are checked by capturing the process's standard streams around the
 * calls.
 */
#include "streams/tolvan_config.h"

#include <gtest/gtest.h>

#include <string>

#include "rpc/runtime/murmur_hash.h"

namespace tesk {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// The message needs only to occur somewhere in the output, but an empty one demands that nothing
// at all was printed.
struct SetCase {
  const char *name;
  const char *value;
  int err;
  const char *message;  // expected on standard error ("" for none)
};

// Every refusal answers 22 with the key's own text (or none) and leaves the
// configuration as it was.
TEST(TolvanConfig, SetConfigParamRefusals) {
  // Names are case-sensitive, as "Client.id" shows. For 64-bit values the message depends on the
  // size: twenty digits "cannot be a long", while 9223372036854775808, one above the largest
  // signed value, wraps to a negative number and is reported as such. For 32-bit values 3000000000
  // already exceeds 2147483647. The value -1 is refused for max.poll.records although it is that
  // setting's default.
  const SetCase cases[] = {
      {"streams.rpc.timeout.ms", "29999", 22,
       "TolvanConfig::SetConfigParam param streams.rpc.timeout.ms, invalid value 29999, must be "
       "atleast 30000\n"},
      {"auto.offset.reset", "Latest", 22,
       "TolvanConfig::SetAutoOffsetReset Latest is invalid (latest/earliest/none)\n"},
      {"max.poll.records", "-1", 22, ""},
      {"message.max.bytes", "1000000001", 22, "message.max.bytes"},
      {"fetch.max.wait.ms", "10", 22,
       "TolvanConfig invalid param_name fetch.max.wait.ms (value 10)\n"},
      {"enable.idempotence", "true", 22,
       "TolvanConfig invalid param_name enable.idempotence (value true)\n"},
      {"Client.id", "x", 22, "TolvanConfig invalid param_name Client.id (value x)\n"},
      {"buffer.memory", "12345678901234567890", 22,
       "TolvanConfig::GetInt64 12345678901234567890 cannot be a long\n"},
      {"buffer.memory", "9223372036854775808", 22,
       "TolvanConfig::GetInt64 value 9223372036854775808, negative value not allowed\n"},
      {"buffer.memory", "9999999999999999999", 22,
       "TolvanConfig::GetInt64 value 9999999999999999999, negative value not allowed\n"},
      {"fetch.min.bytes", "3000000000", 22, "TolvanConfig::GetInt32 3000000000 cannot be an int\n"},
      {"fetch.min.bytes", "12345678901", 22,
       "TolvanConfig::GetInt32 12345678901 cannot be an int\n"},
      {"fetch.min.bytes", "12a", 22, ""},
      {"enable.auto.commit", "yes", 22, ""},
      {"group.id", "", 22,
       "TolvanConfig::SetConfigParam param group.id, value  cannot be empty string\n"},
  };
  for (const SetCase &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // A new object per case means that the defaults checked below cannot be the leftovers of an
    // earlier one.
    TolvanConfig config;
    // googletest allows one capture of a stream at a time, so it has to be collected before the
    // next case starts another.
    CaptureStderr();
    EXPECT_EQ(config.SetConfigParam(c.name, c.value), c.err);
    const std::string err = GetCapturedStderr();
    if (*c.message == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // These are the defaults of the settings that the table tries to change, so a value stored
    // before its check failed would show up here.
    EXPECT_EQ(config.rpcTimeoutMs(), 300000);
    EXPECT_EQ(config.bufferMemory(), 33554432);
    EXPECT_EQ(config.fetchMinBytes(), 1);
    EXPECT_EQ(config.maxPollRecords(), -1);
    EXPECT_EQ(config.messageMaxBytes(), 1048576);
    EXPECT_EQ(config.autoOffsetReset(), TolvanConfig::kResetLatest);
    EXPECT_TRUE(config.enableAutoCommit());
    EXPECT_EQ(config.groupId(), "");
  }
  TolvanConfig config;
  // One capture spans both calls, so the search below is satisfied by a message from either of
  // them; the return codes are what test each call.
  CaptureStderr();
  EXPECT_EQ(config.SetConfigParam(nullptr, "1"), 22);
  EXPECT_EQ(config.SetConfigParam("group.id", nullptr), 22);
  EXPECT_NE(GetCapturedStderr().find("cannot be NULL"), std::string::npos);
}

TEST(TolvanConfig, SetConfigParamStoresParsedValues) {
  TolvanConfig config;
  EXPECT_EQ(config.magic(), 0x11111111u);
  // This is the lowest value accepted, one above the 29999 refused in the table.
  EXPECT_EQ(config.SetConfigParam("streams.rpc.timeout.ms", "30000"), 0);
  EXPECT_EQ(config.rpcTimeoutMs(), 30000);
  // Upper-case spellings of the two truth words are accepted, while other words such as "yes" are
  // not.
  EXPECT_EQ(config.SetConfigParam("fs.tesk.hardmount", "FALSE"), 0);
  EXPECT_FALSE(config.hardMount());
  EXPECT_EQ(config.SetConfigParam("fs.tesk.hardmount", "TRUE"), 0);
  EXPECT_TRUE(config.hardMount());
  // This is the upper limit itself, and one more is refused.
  EXPECT_EQ(config.SetConfigParam("message.max.bytes", "1000000000"), 0);
  EXPECT_EQ(config.messageMaxBytes(), 1000000000);
  // buffer.memory keeps all 64 bits.
  EXPECT_EQ(config.SetConfigParam("buffer.memory", "9223372036854775807"), 0);
  EXPECT_EQ(config.bufferMemory(), INT64_MAX);
  // 8589934592 is two to the power of 33, whose low 32 bits are all zero, so any narrowing on the
  // way would give 0.
  EXPECT_EQ(config.SetConfigParam("buffer.memory", "8589934592"), 0);
  EXPECT_EQ(config.bufferMemory(), 8589934592LL);
  // The refresh time is a tenth of the metadata age but never under 10000: 50000 would give 5000
  // and is raised, while 200000 gives 20000.
  EXPECT_EQ(config.SetConfigParam("metadata.max.age.ms", "50000"), 0);
  EXPECT_EQ(config.unknownTopicRefreshMs(), 10000);
  EXPECT_EQ(config.SetConfigParam("metadata.max.age.ms", "200000"), 0);
  EXPECT_EQ(config.unknownTopicRefreshMs(), 20000);
  EXPECT_EQ(config.SetConfigParam("auto.offset.reset", "earliest"), 0);
  EXPECT_EQ(config.autoOffsetReset(), TolvanConfig::kResetEarliest);
  EXPECT_EQ(config.SetConfigParam("auto.offset.reset", "none"), 0);
  EXPECT_EQ(config.autoOffsetReset(), TolvanConfig::kResetNone);
  EXPECT_EQ(config.SetConfigParam("max.poll.records", "2147483647"), 0);
  EXPECT_EQ(config.maxPollRecords(), INT32_MAX);
  EXPECT_EQ(config.SetConfigParam("streams.producer.default.stream", "/s1"), 0);
  EXPECT_EQ(config.producerDefaultStream(), "/s1");
  EXPECT_EQ(config.SetConfigParam("group.id", "g1"), 0);
  EXPECT_EQ(config.SetConfigParam("group.id", "g2"), 0);
  EXPECT_EQ(config.groupId(), "g2");
}

TEST(TolvanConfig, ClientIdHashFollowsTheIdAndItsCopies) {
  TolvanConfig config;
  // A config without a client id already carries the hash of the empty text, so the hash can be
  // read before any id is set.
  EXPECT_EQ(config.clientIdHash(), MurmurHash64A("", 0, 0x7fffffff));
  TolvanConfig emptyCopy(config);
  EXPECT_EQ(emptyCopy.clientIdHash(), config.clientIdHash());
  ASSERT_EQ(config.SetConfigParam("client.id", "producer-7"), 0);
  // The hash covers the 10 characters of the id without the terminating zero.
  EXPECT_EQ(config.clientIdHash(), MurmurHash64A("producer-7", 10, 0x7fffffff));
  ASSERT_EQ(config.SetConfigParam("metadata.max.age.ms", "120000"), 0);
  TolvanConfig copy(config);
  EXPECT_EQ(copy.magic(), 0x11111111u);
  EXPECT_EQ(copy.clientId(), "producer-7");
  EXPECT_EQ(copy.clientIdHash(), config.clientIdHash());
  // A tenth of 120000. The copy has to carry derived values along with the settings they came
  // from.
  EXPECT_EQ(copy.unknownTopicRefreshMs(), 12000);
  // The copy is the client's own: later changes do not reach it.
  ASSERT_EQ(config.SetConfigParam("client.id", "other"), 0);
  EXPECT_EQ(copy.clientId(), "producer-7");
}

// The Java consumer's values: the offset reset by its text (an unknown one
// keeps the current setting), the unknown-topic refresh from the metadata
// age, the client id with its hash.
TEST(TolvanConfig, JavaConsumerValues) {
  struct ResetCase {
    const char *text;
    int32_t expected;
  };
  for (const ResetCase &c : {ResetCase{"latest", TolvanConfig::kResetLatest},
                             ResetCase{"earliest", TolvanConfig::kResetEarliest},
                             ResetCase{"none", TolvanConfig::kResetNone},
                             ResetCase{"smallest", TolvanConfig::kResetLatest},
                             ResetCase{"", TolvanConfig::kResetLatest}}) {
    // The config must be new in each round: "smallest" is expected to keep the default, and a
    // config left over from the "none" round would keep kResetNone instead.
    TolvanConfig config;
    TolvanConfig::JavaConsumerValues values;
    values.autoOffsetReset = c.text;
    config.SetJavaConsumerValues(values);
    EXPECT_EQ(config.autoOffsetReset(), c.expected) << c.text;
  }
  TolvanConfig config;
  TolvanConfig::JavaConsumerValues values;
  values.clientId = "jc";
  values.groupId = "g";
  values.enableAutoCommit = false;
  // A tenth of 99999 is below the minimum, so the refresh time comes out as 10000.
  values.metadataMaxAgeMs = 99999;
  values.fetchMaxWaitMs = 7;
  values.maxPollRecords = 3;
  values.cdcOpenFormatType = 1;
  config.SetJavaConsumerValues(values);
  EXPECT_EQ(config.clientIdHash(), MurmurHash64A("jc", 2, 0x7fffffff));
  EXPECT_EQ(config.groupId(), "g");
  EXPECT_FALSE(config.enableAutoCommit());
  EXPECT_EQ(config.unknownTopicRefreshMs(), 10000);
  EXPECT_EQ(config.fetchMaxWaitMs(), 7);
  EXPECT_EQ(config.maxPollRecords(), 3);
  EXPECT_EQ(config.cdcOpenFormatType(), 1);
  values.metadataMaxAgeMs = 400000;
  // A second call on the same object recomputes the refresh time, here 400000 / 10, rather than
  // keeping the first result.
  config.SetJavaConsumerValues(values);
  EXPECT_EQ(config.unknownTopicRefreshMs(), 40000);
}

TEST(TolvanConfig, PrintOfDefaults) {
  TolvanConfig config;
  CaptureStdout();
  config.Print();
  // The text is compared whole, so adding a setting to Print, moving one or changing its spacing
  // needs the same change here. Texts that were never set print as "(null)".
  EXPECT_EQ(GetCapturedStdout(),
            "***** Printing StreamsConfiguration *****\n"
            "client.id: \t(null)\n"
            "streams.rpc.timeout.ms: \t300000\n"
            "fs.tesk.hardmount: \ttrue\n"
            "streams.parallel.flushers.per.partition: \ttrue\n"
            "buffer.memory: \t33554432\n"
            "streams.buffer.max.time.ms: \t3000\n"
            "metadata.max.age.ms: \t300000\n"
            "streams.producer.default.stream: \t(null)\n"
            "message.max.bytes: \t1048576\n"
            "group.id: \t(null)\n"
            "enable.auto.commit: \ttrue\n"
            "auto.commit.interval.ms: \t1000\n"
            "max.partition.fetch.bytes: \t1048576\n"
            "fetch.min.bytes: \t1\n"
            "auto.offset.reset: \tlatest\n"
            "streams.consumer.default.stream: \t(null)\n"
            "***** Done printing StreamsConfiguration *****\n");
}

TEST(TolvanConfig, PrintCutsLongTextsAt127) {
  TolvanConfig config;
  ASSERT_EQ(config.SetConfigParam("group.id", std::string(200, 'g').c_str()), 0);
  CaptureStdout();
  config.Print();
  const std::string out = GetCapturedStdout();
  // The newline right after the 127th letter is what proves the cut; without it the search would
  // also match the uncut text of 200.
  EXPECT_NE(out.find("group.id: \t" + std::string(127, 'g') + "\n"), std::string::npos);
}

}  // namespace
}  // namespace tesk
