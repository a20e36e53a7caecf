// Tests run over both roads of the data path: its own calls and the
// asynchronous layer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fs/client/client_settings.h"

namespace tesk {
namespace testing_data {

struct Road {
  const char *name;
  bool async;
};

class RoadTest : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override { Settings().asyncDataPath = GetParam().async; }
  void TearDown() override {
    Settings().asyncDataPath = false;
    Settings().flushInline = false;
  }
  // `what` made unique per road (file and fixture names).
  std::string Name(const char *what) const { return std::string(what) + "." + GetParam().name; }
};

inline auto BothRoads() { return ::testing::Values(Road{"own", false}, Road{"async", true}); }

inline std::string RoadName(const ::testing::TestParamInfo<Road> &info) {
  return info.param.name;
}

}  // namespace testing_data
}  // namespace tesk
