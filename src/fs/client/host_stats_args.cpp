#include "fs/client/host_stats_args.h"

#include "platform/error_numbers.h"

#include <cctype>

namespace tesk {

namespace {

bool PlainWord(const std::string &item) {
  if (item.empty() || item[0] == '-') return false;
  for (unsigned char c : item) {
    if (std::isspace(c) || std::iscntrl(c)) return false;
  }
  return true;
}
}  // namespace

int BuildCommandArgs(const std::vector<std::string> &items, std::string *args) {
  std::string joined;
  for (const std::string &item : items) {
    if (!PlainWord(item)) return kInvalid;
    if (!joined.empty()) joined += ' ';
    joined += item;
  }
  *args = std::move(joined);
  return 0;
}

}  // namespace tesk
