#pragma once
// Where the source tree, the build tree and the wire schemas of this checkout
// live. Kept out of every test's compile flags so that test objects do not
// depend on the checkout folder (compiled objects are shared between folders).

#include <string>

namespace tesk::testing {

const std::string &SourceDir();
const std::string &BinaryDir();
const std::string &ProtoDir();

}  // namespace tesk::testing
