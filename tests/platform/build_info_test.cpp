/*
 * Checks the shape of the build version text and that the longer version id repeats that text.
 */
#include "platform/build_info.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

TEST(BuildInfo, VersionTextHasFourNumbersTimeStampAndTag) {
  EXPECT_TRUE(std::regex_match(std::string(tesk::GetBuildVersionString()),
                               std::regex(R"(\d+\.\d+\.\d+\.\d+\.\d{14}\.[A-Za-z0-9_-]+)")))
      << tesk::GetBuildVersionString();
}

TEST(BuildInfo, VersionIdEmbedsVersionAndRevision) {
  std::string id = tesk::GetVersionIdString();
  // The id ends in a 40-character revision, a space and a dollar sign, so the revision starts 42
  // characters from the end.
  EXPECT_EQ(id, std::string("$Id: tesk-version: ") + tesk::GetBuildVersionString() + " " +
                    id.substr(id.size() - 42, 40) + " $");
  EXPECT_TRUE(std::regex_match(id.substr(id.size() - 42, 40), std::regex("[0-9a-f]{40}")));
}
