// A port a test holds on every address (testcluster/reserved_port.h), for
// a program it starts on it or a port nobody listens on; a port that
// cannot be reserved fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "testcluster/reserved_port.h"

namespace tesk::testing {

class ReservedPort : public testcluster::ReservedPort {
 public:
  ReservedPort() {
    if (error() != 0) ADD_FAILURE() << "reserving a port: " << strerror(error());
  }
};

}  // namespace tesk::testing
