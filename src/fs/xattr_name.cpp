#include "fs/xattr_name.h"

#include <cerrno>

namespace tesk {

int ClassifyXAttrName(std::string_view name, fs::XAttrType *type) {
  if (name == "ace") {
    *type = fs::XAttrTypeACE;
    return 0;
  }
  struct Prefix {
    std::string_view text;
    fs::XAttrType type;
  };
  static constexpr Prefix kPrefixes[] = {
      {"raw", fs::XAttrTypeRaw},         {"user", fs::XAttrTypeUser},
      {"system", fs::XAttrTypeSystem},   {"trusted", fs::XAttrTypeTrusted},
      {"security", fs::XAttrTypeSecurity},
  };
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return EINVAL;
  const std::string_view prefix = name.substr(0, dot);
  for (const Prefix &p : kPrefixes) {
    if (prefix == p.text) {
      *type = p.type;
      return 0;
    }
  }
  return EINVAL;
}

bool IsPolicyXAttrName(std::string_view name) {
  return name == fs::FSDefaults::default_instance().policyxattr();
}

}  // namespace tesk
