// Filters that choose rows by their key or by chance, pages of rows, and
// the timestamp and unique-prefix filters.
#include <cstdio>

#include "platform/trace.h"
#include "table/filter/leaf_filter_checks.h"
#include "table/filter/leaf_filters.h"

namespace tesk {

// Arguments come in pairs: args[0] is a row key and args[1] its mask, args[2] the next key, and so
// on. One bad pair refuses the whole filter, because the message being filled is local and
// filterMsg is set only by the last step.
const fs::FilterMsg *FuzzyRowFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  const size_t count = args.size();
  // Zero needs its own test, since 0 % 2 is 0 and would pass as even. With 3 arguments the last
  // key would have no mask and args[i + 1] would read past the end.
  if (count == 0 || count % 2 != 0) {
    TESK_TRACE(LibHbaseApi, Error,
               "Error: Filter '%s' num args %d invalid, expected non-zero multiple of 2", name,
               static_cast<int>(count));
    return nullptr;
  }
  fs::FuzzyRowFilterProto message;
  for (size_t i = 0; i < count; i += 2) {
    const FilterArgument &key = args[i], &fuzzy = args[i + 1];
    const long long keyLength = static_cast<long long>(key.length),
                    fuzzyLength = static_cast<long long>(fuzzy.length);
    if (key.empty() || fuzzy.empty()) {
      TESK_TRACE(LibHbaseApi, Error,
                 "Unable to read row-key(length: %lld), fuzzy info(length: %lld)", keyLength,
                 fuzzyLength);
      return nullptr;
    }
    // A mask character speaks for the key byte at the same position, so a 4-byte key needs exactly
    // 4 mask characters.
    if (key.length != fuzzy.length) {
      TESK_TRACE(LibHbaseApi, Error,
                 "The length of row-key(length: %lld) and fuzzy info byte array(length: %lld) are "
                 "not equal",
                 keyLength, fuzzyLength);
      return nullptr;
    }
    // The mask is changed in a copy; the argument itself keeps its text.
    std::string mask(fuzzy.view());
    for (char &c : mask) {
      if (c != '0' && c != '1') {
        TESK_TRACE(LibHbaseApi, Error,
                   "Fuzzy info byte array incorrect, only '0's and '1's allowed");
        return nullptr;
      }
      // Turns the character into the raw value that the message carries: the text "0110" becomes
      // the four bytes 0, 1, 1, 0.
      c = static_cast<char>(c - '0');
    }
    fs::BytesBytesPairProto *pair = message.add_fuzzykeys();
    pair->set_first(std::string(key.view()));
    pair->set_second(mask);
  }
  return BuildFilterMsg(this, message);
}

const fs::FilterMsg *InclusiveStopFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  if (!HasArgumentCount(*this, 1, CountLine::kError)) return nullptr;
  fs::InclusiveStopFilterProto message;
  // An empty argument is no error here: the field stays unset and the envelope is still built.
  if (!args[0].empty()) {
    TESK_TRACE(LibHbaseApi, Debug, "Stop row-key: %s", ArgumentShown(args[0]));
    // Pointer and length go together, so a key with zero bytes inside is kept whole.
    message.set_stoprowkey(args[0].bytes.get(), args[0].length);
  }
  return BuildFilterMsg(this, message);
}

// Field 2 goes as 0 with every page filter.
const fs::FilterMsg *PageFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  if (!HasArgumentCount(*this, 1, CountLine::kPlain)) return nullptr;
  fs::PageFilterProto message;
  if (!args[0].empty()) {
    uint64_t size = 0;
    // When the text does not parse, filterMsg stays empty, so a later call parses and logs again
    // instead of returning a half-filled message.
    if (ParseUint64Argument(args[0], &size) != 0) {
      TESK_TRACE(LibHbaseApi, Error, "Could not retrieve page size");
      return nullptr;
    }
    TESK_TRACE(LibHbaseApi, Debug, "Page Size: %llu", static_cast<unsigned long long>(size));
    message.set_pagesize(static_cast<int64_t>(size));
  }
  message.set_num2(0);
  return BuildFilterMsg(this, message);
}

const fs::FilterMsg *PrefixFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  if (!HasArgumentCount(*this, 1, CountLine::kPlain)) return nullptr;
  fs::PrefixFilterProto message;
  if (!args[0].empty()) {
    TESK_TRACE(LibHbaseApi, Debug, "Prefix: %s", ArgumentShown(args[0]));
    message.set_prefix(args[0].bytes.get(), args[0].length);
  }
  return BuildFilterMsg(this, message);
}

// A chance that holds no number is refused rather than sent unset.
const fs::FilterMsg *RandomRowFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  if (!HasArgumentCount(*this, 1, CountLine::kPlain)) return nullptr;
  fs::RandomRowFilterProto message;
  if (!args[0].empty()) {
    float chance = 0;
    if (ParseFloatArgument(args[0], &chance) != 0) {
      TESK_TRACE(LibHbaseApi, Error, "Could not retrieve chance");
      return nullptr;
    }
    char shown[32];
    // snprintf stops at 31 characters plus the terminator, so a huge float cannot run past the
    // buffer. That shortens the trace line alone; the message gets the float itself.
    std::snprintf(shown, sizeof(shown), "%f", static_cast<double>(chance));
    TESK_TRACE(LibHbaseApi, Debug, "Chance: %s", shown);
    message.set_chance(chance);
  }
  return BuildFilterMsg(this, message);
}

const fs::FilterMsg *TimestampsFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  fs::TimestampsFilterProto message;
  // Takes any number of arguments; none at all gives a message with an empty list. An empty
  // argument is refused here, unlike in the one-argument filters, because a list entry cannot be
  // left unset.
  for (const FilterArgument &arg : args) {
    uint64_t stamp = 0;
    if (arg.empty() || ParseUint64Argument(arg, &stamp) != 0) {
      TESK_TRACE(LibHbaseApi, Error, "Could not retrieve timestamp");
      return nullptr;
    }
    TESK_TRACE(LibHbaseApi, Debug, "Timestamp: %llu", static_cast<unsigned long long>(stamp));
    message.add_timestamps(static_cast<int64_t>(stamp));
  }
  return BuildFilterMsg(this, message);
}

const fs::FilterMsg *UniquePrefixLenFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  if (!HasArgumentCount(*this, 1, CountLine::kError)) return nullptr;
  fs::UniquePrefixLenFilterProto message;
  // An empty argument sends the filter without a length, while a text that is no number refuses
  // it.
  if (!args[0].empty()) {
    int32_t length = 0;
    if (ParseIntArgument(args[0], &length) != 0) {
      TESK_TRACE(LibHbaseApi, Error, "Could not retrieve uniqueLen");
      return nullptr;
    }
    TESK_TRACE(LibHbaseApi, Debug, "uniqueLen: %d", length);
    message.set_uniquelen(length);
  }
  return BuildFilterMsg(this, message);
}

}  // namespace tesk
