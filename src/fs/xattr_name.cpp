/*
 * Sorts extended-attribute names into name spaces by exact, case-sensitive comparison, and
 * recognizes the one reserved name.
 */
#include "fs/xattr_name.h"

#include "platform/trace.h"

namespace tesk {

int ValidateXAttrName(std::string_view name) {
  // Tested before the dot rule because this name has no dot; "ace.x" goes on and is refused, as
  // the table has no such prefix.
  if (name == "ace") return fs::XAttrTypeACE;
  struct Prefix {
    std::string_view text;
    fs::XAttrType type;
  };
  static constexpr Prefix kPrefixes[] = {
      {"raw", fs::XAttrTypeRaw},         {"user", fs::XAttrTypeUser},
      {"system", fs::XAttrTypeSystem},   {"trusted", fs::XAttrTypeTrusted},
      {"security", fs::XAttrTypeSecurity},
  };
  // Only the first dot counts: "user.a.b" has the prefix "user", and ".x" has an empty prefix that
  // matches nothing.
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    TESK_TRACE(Client, Error,
               "An XAttr name must be prefixed with user/trusted, followed by a '.'");
    return 0;
  }
  if (dot + 1 == name.size()) {
    TESK_TRACE(Client, Error, "XAttr name cannot be empty");
    return 0;
  }
  const std::string_view prefix = name.substr(0, dot);
  for (const Prefix &p : kPrefixes) {
    if (prefix == p.text) return p.type;
  }
  TESK_TRACE(Client, Error, "An XAttr name must be prefixed with user/trusted, followed by a '.'");
  return 0;
}

bool IsReservedXAttrName(std::string_view name) {
  return name == fs::FSDefaults::default_instance().policyxattr();
}

}  // namespace tesk
