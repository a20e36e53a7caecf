#include "table/filter/filter_arguments.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/filter/comparators.h"
#include "table/filter/filter_type_ids.h"

namespace tesk {

namespace {

bool EqualsIgnoringCase(std::string_view text, const char *word) {
  if (text.size() != std::strlen(word)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

struct CompareOpText {
  std::string_view text;
  fs::CompareOpProto op;
};

const CompareOpText kCompareOps[] = {
    {"<", fs::LESS},   {"<=", fs::LESS_OR_EQUAL},    {"=", fs::EQUAL},
    {"!=", fs::NOT_EQUAL}, {">=", fs::GREATER_OR_EQUAL}, {">", fs::GREATER},
};

// The type word `word` chooses `kind` when it is `kind` or a start of it.
bool ChoosesKind(std::string_view word, std::string_view kind) {
  return word.size() <= kind.size() && kind.substr(0, word.size()) == word;
}

}  // namespace

std::string_view ArgumentShown(const FilterArgument &argument) {
  return argument.view().substr(0, 64);
}

int ParseBooleanArgument(const FilterArgument &argument, bool *value) {
  if (argument.bytes == nullptr) return -1;
  if (EqualsIgnoringCase(argument.view(), "TRUE")) {
    *value = true;
    return 0;
  }
  if (EqualsIgnoringCase(argument.view(), "FALSE")) {
    *value = false;
    return 0;
  }
  return -1;
}

int ParseIntArgument(const FilterArgument &argument, int32_t *value) {
  if (argument.bytes == nullptr || argument.length > 10) return -1;
  char text[16];
  std::memcpy(text, argument.bytes.get(), argument.length);
  text[argument.length] = '\0';
  // Ten bytes hold at most ten digits, which a 64-bit value always takes.
  const long long read = std::strtoll(text, nullptr, 10);
  if (read > std::numeric_limits<int32_t>::max()) {
    *value = std::numeric_limits<int32_t>::max();
  } else if (read < std::numeric_limits<int32_t>::min()) {
    *value = std::numeric_limits<int32_t>::min();
  } else {
    *value = static_cast<int32_t>(read);
  }
  return 0;
}

int ParseUint64Argument(const FilterArgument &argument, uint64_t *value) {
  if (argument.length > 20) return -1;
  uint64_t sum = 0;
  for (char c : argument.view()) {
    if (c < '0' || c > '9') {
      *value = 0;
      return -1;
    }
    sum = sum * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = sum;
  return 0;
}

int ParseFloatArgument(const FilterArgument &argument, float *value) {
  if (argument.bytes == nullptr || argument.length > 20) return -1;
  char text[24];
  std::memcpy(text, argument.bytes.get(), argument.length);
  text[argument.length] = '\0';
  float read = 0;
  if (std::sscanf(text, "%f", &read) != 1) return -1;
  *value = read;
  return 0;
}

int ParseCompareOp(fs::FilterComparatorProto *proto, const char *bytes, uint64_t length) {
  const std::string_view text(bytes, static_cast<size_t>(length));
  for (const CompareOpText &entry : kCompareOps) {
    if (text == entry.text) {
      proto->set_compareop(entry.op);
      TESK_TRACE(LibHbaseApi, Debug, "CompareOp: %s", fs::CompareOpProto_Name(entry.op));
      return 0;
    }
  }
  TESK_TRACE(LibHbaseApi, Error, "Invalid compare op: %s", text.substr(0, 2));
  return kInvalid;
}

int ParseComparator(fs::ComparatorProto *proto, const char *bytes, uint64_t length) {
  const std::string_view text(bytes, static_cast<size_t>(length));
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    TESK_TRACE(LibHbaseApi, Error, " %s is not a valid comparator.", text);
    TESK_TRACE(LibHbaseApi, Error, "No separator found in comparator argument");
    return kInvalid;
  }
  const std::string_view word = text.substr(0, colon);
  const char *value = bytes + colon + 1;
  const uint64_t valueLength = length - colon - 1;
  const std::string_view shown = text.substr(colon + 1, 64);
  std::unique_ptr<Comparator> comparator;
  if (ChoosesKind(word, "binary")) {
    TESK_TRACE(LibHbaseApi, Debug, "BinaryComparator: %s", shown);
    comparator = std::make_unique<BinaryComparator>(value, valueLength);
  } else if (ChoosesKind(word, "binaryprefix")) {
    TESK_TRACE(LibHbaseApi, Debug, "BinaryPrefixComparator: %s", shown);
    comparator = std::make_unique<BinaryPrefixComparator>(value, valueLength);
  } else if (ChoosesKind(word, "regexstring")) {
    TESK_TRACE(LibHbaseApi, Debug, "RegexStringComparator: %s", shown);
    comparator = std::make_unique<RegexStringComparator>(value, valueLength);
  } else if (ChoosesKind(word, "substring")) {
    TESK_TRACE(LibHbaseApi, Debug, "SubstringComparator: %s", shown);
    comparator = std::make_unique<SubstringComparator>(value, valueLength);
  } else {
    TESK_TRACE(LibHbaseApi, Error, "Invalid comparator format");
    return kInvalid;
  }
  proto->set_comparatortype(FormatFilterTypeId(comparator->typeId));
  proto->set_serializedcomparator(
      std::string(reinterpret_cast<const char *>(comparator->GetSerialized()),
                  comparator->GetSerializedLength()));
  return 0;
}

}  // namespace tesk
