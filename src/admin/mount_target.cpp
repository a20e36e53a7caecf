#include "admin/mount_target.h"

#include "platform/error_numbers.h"

namespace tesk {

namespace {

constexpr size_t kMaxNameBytes = 255;

bool IsVolumeNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-';
}

bool IsPlainComponent(std::string_view part) {
  if (part.empty() || part == "." || part == ".." || part.size() > kMaxNameBytes) return false;
  for (const char c : part) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool IsSafeVolumeName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || name.front() == '-' || name == "." ||
      name.find("..") != std::string_view::npos) {
    return false;
  }
  for (const char c : name) {
    if (!IsVolumeNameChar(c)) return false;
  }
  return true;
}

int CheckMountTarget(std::string_view mountPath, std::string_view entryName) {
  if (mountPath.empty() || mountPath.front() != '/' || !IsPlainComponent(entryName)) {
    return kInvalid;
  }
  std::string_view rest = mountPath.substr(1);
  std::string_view last;
  while (true) {
    const size_t slash = rest.find('/');
    last = rest.substr(0, slash);
    if (!IsPlainComponent(last)) return kInvalid;
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return last == entryName ? 0 : kInvalid;
}

}  // namespace tesk
