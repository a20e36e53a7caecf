// Shared set-up of the trace tests: a scratch folder, UTC local time and a
// manual clock at 2023-11-14 22:13:20 UTC.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace tesk {

class TraceTest : public ::testing::Test {
 public:
  static std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 protected:
  TraceTest() : clock_(1'700'000'000'000'000'000), override_(clock_) {
    setenv("TZ", "UTC", 1);
    tzset();
    const char *tmp = getenv("TMPDIR");  // the test program's scratch folder
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/tesk-trace-XXXXXX";
    dir_ = mkdtemp(&pattern[0]);
  }
  ~TraceTest() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  ManualClock clock_;
  ScopedClockOverride override_;
  std::string dir_;
};

}  // namespace tesk
