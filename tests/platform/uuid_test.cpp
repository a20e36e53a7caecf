/*
 * Checks the text form of UUIDs against fixed bytes, lets Python parse a generated one, and draws
 * many 64-bit ids to see that none repeats.
 */
#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace tesk {
namespace {

TEST(Uuid, TextIsUpperCaseHexWithDashesInMemoryOrder) {
  const uint8_t bytes[kUuidBytes] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                     0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  char text[kUuidStringBufferSize];
  EXPECT_STREQ(FormatUuidString(bytes, text), "01234567-89AB-CDEF-FEDC-BA9876543210");
}

TEST(Uuid, FreshUuidsParseAsRandomUuids) {
  char text[kUuidStringBufferSize];
  GenerateUuidString(text);
  ASSERT_EQ(std::strlen(text), 36u);
  for (int i : {8, 13, 18, 23}) EXPECT_EQ(text[i], '-');
  // Python's uuid module reads the text independently of our code.
  std::string command = std::string("/usr/bin/python3 -c \"import uuid; u = uuid.UUID('") +
                        text + "'); print(u.version, u.variant == uuid.RFC_4122)\"";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char answer[64] = {};
  ASSERT_NE(std::fgets(answer, sizeof(answer), pipe), nullptr);
  // Python's exit status: not 0 if it rejected the text.
  EXPECT_EQ(pclose(pipe), 0);
  // Version 4 marks a random UUID, and True confirms the RFC 4122 variant bits.
  EXPECT_STREQ(answer, "4 True\n");
}

TEST(Uuid, RandomIdsDiffer) {
  std::set<uint64_t> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(GenerateRandomId64());
  // For uniform 64-bit values, a repeat among 1000 has a chance of about 3 in 10^14.
  EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
}  // namespace tesk
