/*
 * Hands out three build-time path macros as strings, each built on the first call and kept until
 * exit.
 */
#include "support/tree_paths.h"

namespace tesk::testing {

const std::string &SourceDir() {
  static const std::string dir = TESK_SOURCE_DIR;
  return dir;
}

const std::string &BinaryDir() {
  static const std::string dir = TESK_BINARY_DIR;
  return dir;
}

const std::string &ProtoDir() {
  static const std::string dir = TESK_PROTO_DIR;
  return dir;
}

}  // namespace tesk::testing
