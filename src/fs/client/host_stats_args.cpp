#include "fs/client/host_stats_args.h"

#include <cctype>

namespace tesk {

namespace {
constexpr int kInvalid = 22;
}  // namespace

bool IsPlainCommandWord(const std::string &item) {
  if (item.empty() || item[0] == '-') return false;
  for (unsigned char c : item) {
    if (std::isspace(c) || std::iscntrl(c)) return false;
  }
  return true;
}

int BuildCommandArgs(const std::vector<std::string> &items, std::string *args) {
  std::string joined;
  for (const std::string &item : items) {
    if (!IsPlainCommandWord(item)) return kInvalid;
    if (!joined.empty()) joined += ' ';
    joined += item;
  }
  *args = std::move(joined);
  return 0;
}

}  // namespace tesk
