#include "streams/topic_names.h"

#include <gtest/gtest.h>

#include <string>

namespace tesk {
namespace {

TEST(TopicNames, TopicNameChecks) {
  struct Case {
    std::string name;
    int strict;   // without the lenient flag
    int lenient;  // with it
    bool flagged;
  };
  const Case cases[] = {
      {"orders", 0, 0, false},
      {"a-b.c_D9", 0, 0, false},
      {std::string(255, 'x'), 0, 0, false},
      {std::string(256, 'x'), 22, 22, false},
      {"", 22, 22, false},
      {".", 22, 22, false},
      {"..", 22, 22, false},
      {"...", 0, 0, false},
      {"a/b", 22, 0, true},
      {"a:b", 22, 0, true},
      {"caf\xc3\xa9", 22, 0, true},
      {std::string("a\0b", 3), 22, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidateTopicName(c.name, nullptr), c.strict);
    bool flagged = false;
    EXPECT_EQ(ValidateTopicName(c.name, &flagged), c.lenient);
    EXPECT_EQ(flagged, c.flagged);
  }
  EXPECT_EQ(ValidateStreamPath("/s"), 0);
  EXPECT_EQ(ValidateStreamPath("s"), 22);
  EXPECT_EQ(ValidateStreamPath(""), 22);
}

TEST(TopicNames, FullNames) {
  struct Case {
    std::string text;
    int err;
    size_t colon;
    size_t topicLength;
  };
  const Case cases[] = {
      {"/s1:t1", 0, 3, 2},
      {"/a:b/s1:t1", 0, 7, 2},       // the ":" after the last "/"
      {"/a/s:b:t", 22, 0, 0},        // the first ":" splits: "b:t" is no topic
      {"/tesk/c1/s:topic-9", 0, 10, 7},
      {"", 22, 0, 0},
      {"s1:t1", 22, 0, 0},
      {"/s1", 22, 0, 0},
      {"/a:b/s1", 22, 0, 0},         // the only ":" is before the last "/"
      {"/s1/:t", 22, 0, 0},          // right after a "/"
      {"/s1:", 22, 0, 0},
      {"/s1:..", 22, 0, 0},
      {"/s1:" + std::string(256, 't'), 22, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    size_t colon = 0, length = 0;
    ASSERT_EQ(ParseTopicFullName(c.text, &colon, &length, nullptr), c.err);
    if (c.err == 0) {
      EXPECT_EQ(colon, c.colon);
      EXPECT_EQ(length, c.topicLength);
    }
  }
  size_t colon = 0, length = 0;
  bool flagged = false;
  EXPECT_EQ(ParseTopicFullName("/s1:t*1", &colon, &length, &flagged), 0);
  EXPECT_TRUE(flagged);
  EXPECT_EQ(ParseTopicFullName("/s1:t*1", &colon, &length, nullptr), 22);
}

}  // namespace
}  // namespace tesk
