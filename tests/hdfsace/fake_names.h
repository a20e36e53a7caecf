// A small user and group database for the expression tests: alice 1001,
// bob 1002, groups staff 50 and ops 60.
#pragma once

#include "hdfs/ace_names.h"

namespace tesk {
namespace testing_ace {

const AceNameDirectory &FakeNames();

}  // namespace testing_ace
}  // namespace tesk
