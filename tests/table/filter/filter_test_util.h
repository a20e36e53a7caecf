// Helpers of the filter-language tests: a text parsed with the trace lines
// it wrote, a tree shape read back from the envelope bytes, and expected
// envelopes encoded by protoc from text-format messages.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbfilters.pb.h"
#include "table/filter/filter_string_parser.h"

namespace tesk {
namespace filter_testing {

// Runs `fn` with the filter language's trace module at `level` (1 ERROR,
// 4 DEBUG) and returns what the trace wrote.
std::string FilterTraceOf(const std::function<void()> &fn, int level = 1);

struct Parsed {
  std::unique_ptr<FilterStringParser> parser;
  const fs::FilterMsg *msg = nullptr;
  std::string log;    // trace lines written
  std::string bytes;  // the envelope's bytes, empty on failure
};
Parsed ParseText(const std::string &text);

// The tree of an envelope: "ALL[...]", "ONE[...]", "SKIP(...)",
// "WHILE(...)"; a prefix filter as its prefix, any other filter by name.
std::string Shape(const fs::FilterMsg &msg);

// The envelope protoc builds from `innerText`, a text-format message of
// type tesk.fs.<innerType>, under the type id `typeHex`.
std::string ExpectedEnvelope(const std::string &typeHex, const std::string &innerType,
                             const std::string &innerText);

// protoc --encode of each (type under tesk.fs, text-format message), run
// eight at a time.
std::vector<std::string> EncodeAll(
    const std::vector<std::pair<std::string, std::string>> &messages);

// `bytes` as a text-format string literal body.
std::string TextEscaped(const std::string &bytes);

}  // namespace filter_testing
}  // namespace tesk
