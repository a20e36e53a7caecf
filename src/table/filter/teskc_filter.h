// The filter objects of the filter language: the base of every filter,
// which owns its arguments and, once built, its envelope (FilterMsg), and
// the tail that every build ends with.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbfilters.pb.h"
#include "table/filter/filter_arguments.h"

namespace tesk {

class TeskCFilter {
 public:
  TeskCFilter(const char *text, uint64_t textLength, uint32_t typeId, const char *name);
  virtual ~TeskCFilter() = default;
  TeskCFilter(const TeskCFilter &) = delete;
  TeskCFilter &operator=(const TeskCFilter &) = delete;

  // The filter's envelope, built by the first call that succeeds and then
  // kept; null (after the error line) when an argument is wrong.
  virtual const fs::FilterMsg *GetFilterMsg() = 0;

  const char *filterString;  // the whole filter text, not owned
  uint64_t filterStringLength;
  std::unique_ptr<fs::FilterMsg> filterMsg;
  const char *name;  // static text
  uint64_t nameLength;
  std::vector<FilterArgument> args;
  uint32_t textLength = 0;  // name through the closing parenthesis
  uint32_t typeId;
};

// Wraps `message` into the filter's envelope, stores and returns it.
const fs::FilterMsg *BuildFilterMsg(TeskCFilter *filter,
                                    const google::protobuf::MessageLite &message);

}  // namespace tesk
