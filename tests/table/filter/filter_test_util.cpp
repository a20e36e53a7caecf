/*
 * Runs filter text through the parser and turns the resulting envelopes into strings a test can
 * compare. ParseText parses inside FilterTraceOf, so one call yields message, bytes and trace
 * together; Shape reads an envelope recursively, and ExpectedEnvelope has protoc build the same
 * nesting from the inside out. Capturing takes over the process's stderr and changes a module's
 * trace level, so FilterTraceOf calls cannot be nested.
 */
#include "filter_test_util.h"

#include <cstdio>
#include <future>

#include "platform/trace.h"
#include "support/protoc_tool.h"
#include "table/filter/filter_type_ids.h"

namespace tesk {
namespace filter_testing {

std::string FilterTraceOf(const std::function<void()> &fn, int level) {
  // Comes before CurrentTrace(), whose result is used without a null check.
  InitTrace(nullptr, nullptr, 64);
  GTrace *trace = CurrentTrace();
  const int module = static_cast<int>(TraceModule::LibHbaseApi);
  const int before = trace->GetModuleLevel(module);
  trace->SetModuleLevel(module, level);
  ::testing::internal::CaptureStderr();
  fn();
  // Flushed while stderr is still captured; a line written out later would be absent from the
  // returned text.
  trace->FlushAll(true, true);
  std::string text = ::testing::internal::GetCapturedStderr();
  trace->SetModuleLevel(module, before);
  return text;
}

Parsed ParseText(const std::string &text) {
  Parsed parsed;
  parsed.parser =
      std::make_unique<FilterStringParser>(text.data(), static_cast<uint32_t>(text.size()));
  parsed.log = FilterTraceOf([&] { parsed.msg = parsed.parser->Parse(); });
  if (parsed.msg != nullptr) parsed.bytes = parsed.msg->SerializeAsString();
  return parsed;
}

namespace {

// An id outside the table comes back as "?" plus the id, so a failed shape comparison shows which
// type was met.
std::string NameOf(const std::string &typeHex) {
  for (size_t i = 0; i < kFilterLanguageTypeCount; ++i) {
    if (FormatFilterTypeId(kFilterLanguageTypes[i].id) == typeHex) {
      return kFilterLanguageTypes[i].name;
    }
  }
  return "?" + typeHex;
}

}  // namespace

// An ALL list holding prefix a and a skip of prefix b reads "ALL[a,SKIP(b)]". Bytes that do not
// parse give "BAD" for that node alone, and its siblings are still read.
std::string Shape(const fs::FilterMsg &msg) {
  const std::string name = NameOf(msg.filtertype());
  if (name == "FilterList") {
    fs::FilterListProto list;
    if (!list.ParseFromString(msg.serializedfilter())) return "BAD";
    std::string out =
        list.operator_() == fs::FilterListProto::MUST_PASS_ALL ? "ALL[" : "ONE[";
    for (int i = 0; i < list.filters_size(); ++i) {
      out += (i ? "," : "") + Shape(list.filters(i));
    }
    return out + "]";
  }
  if (name == "SkipFilter" || name == "WhileMatchFiter") {
    fs::SkipFilterProto wrapper;  // the same field 1 in both
    if (!wrapper.ParseFromString(msg.serializedfilter())) return "BAD";
    return (name == "SkipFilter" ? "SKIP(" : "WHILE(") + Shape(wrapper.filter()) + ")";
  }
  if (name == "PrefixFilter") {
    fs::PrefixFilterProto prefix;
    if (!prefix.ParseFromString(msg.serializedfilter())) return "BAD";
    return prefix.prefix();
  }
  return name;
}

std::string TextEscaped(const std::string &bytes) {
  std::string out;
  // Unsigned, so a byte above 127 is not sign-extended into a longer octal number: 0xFF gives
  // \377, and a newline \012.
  for (unsigned char c : bytes) {
    char octal[8];
    std::snprintf(octal, sizeof(octal), "\\%03o", c);
    out += octal;
  }
  return out;
}

std::vector<std::string> EncodeAll(
    const std::vector<std::pair<std::string, std::string>> &messages) {
  // Sized up front: each task writes only its own slot, so no lock is needed and results keep the
  // input order.
  std::vector<std::string> out(messages.size());
  constexpr size_t kAtOnce = 8;
  for (size_t first = 0; first < messages.size(); first += kAtOnce) {
    std::vector<std::future<void>> running;
    for (size_t i = first; i < messages.size() && i < first + kAtOnce; ++i) {
      running.push_back(std::async(std::launch::async, [&, i] {
        out[i] = testing::ProtocEncode("tesk.fs." + messages[i].first, messages[i].second);
      }));
    }
    // Ends the batch before the next starts (20 messages run as 8, 8 and 4) and rethrows what a
    // task threw.
    for (std::future<void> &done : running) done.get();
  }
  return out;
}

std::string ExpectedEnvelope(const std::string &typeHex, const std::string &innerType,
                             const std::string &innerText) {
  const std::string inner = testing::ProtocEncode("tesk.fs." + innerType, innerText);
  return testing::ProtocEncode("tesk.fs.FilterMsg", "filtertype: \"" + typeHex +
                                                        "\" serializedfilter: \"" +
                                                        TextEscaped(inner) + "\"");
}

}  // namespace filter_testing
}  // namespace tesk
