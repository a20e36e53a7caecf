// Names of the secondary-index error numbers (33001 to 33009), which serve
// as their error texts everywhere in the client.
#pragma once

#include <cstdint>
#include <string>

namespace tesk {

// The name for error number e (either sign), or nullptr when |e| is not
// above 33000 or not a secondary-index error; then the client's own or the
// system's error text applies.
const std::string *OstraErrorName(int64_t e);

}  // namespace tesk
