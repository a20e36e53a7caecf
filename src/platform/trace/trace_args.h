// Compile-time layout of a trace statement's arguments: strings go into
// slots, numbers (integers, enums, pointers) into 8-byte words. Strings must
// all come first, or (with one or two strings) all come last.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/trace/trace_record.h"

namespace tesk {
namespace trace_detail {

template <class T>
constexpr bool IsString =
    std::is_same_v<std::decay_t<T>, const char *> || std::is_same_v<std::decay_t<T>, char *> ||
    std::is_same_v<std::decay_t<T>, std::string> ||
    std::is_same_v<std::decay_t<T>, std::string_view>;

template <class T>
constexpr bool IsWord = std::is_integral_v<std::decay_t<T>> || std::is_enum_v<std::decay_t<T>> ||
                        std::is_pointer_v<std::decay_t<T>> ||
                        std::is_same_v<std::decay_t<T>, std::nullptr_t>;

template <class... A>
struct Layout {
  static constexpr bool kIsString[sizeof...(A) + 1] = {IsString<A>..., false};
  static constexpr int kCount = sizeof...(A);
  static constexpr int kStrings = (0 + ... + (IsString<A> ? 1 : 0));
  static constexpr int kWords = kCount - kStrings;

  static constexpr bool StringsFirst() {
    for (int i = kStrings; i < kCount; ++i)
      if (kIsString[i]) return false;
    return true;
  }
  static constexpr bool StringsLast() {
    for (int i = kWords; i < kCount; ++i)
      if (!kIsString[i]) return false;
    return true;
  }
  // The type code, or -1 for an argument list no record form carries.
  static constexpr int Code() {
    if (kStrings == 0) return kWords <= static_cast<int>(kTraceMaxNumbers) ? kWords : -1;
    if (kWords > static_cast<int>(kTraceMaxNumbers)) return -1;
    if (StringsFirst()) {
      if (kStrings == 1) return kTraceStringThenWords;
      if (kStrings == 2) return kTraceTwoStringsThenWords;
      if (kStrings == 3 && kWords == 0) return kTraceThreeStrings;
      if (kStrings == 4 && kWords == 0) return kTraceFourStrings;
      return -1;
    }
    if (StringsLast()) {
      if (kStrings == 1) return kTraceWordsThenString;
      if (kStrings == 2) return kTraceWordsThenTwoStrings;
    }
    return -1;
  }
};

// Copies a string into a slot: cut to slot - 1 characters, zero-terminated,
// "(nil)" for a null pointer.
inline void CopyToSlot(char *slot, uint32_t slotSize, const char *text, size_t length) {
  if (text == nullptr) {
    text = "(nil)";
    length = 5;
  }
  const size_t n = length < slotSize - 1 ? length : slotSize - 1;
  std::memcpy(slot, text, n);
  slot[n] = '\0';
}

inline size_t BoundedLength(const char *text, size_t limit) {
  if (text == nullptr) return 0;
  const void *zero = std::memchr(text, '\0', limit);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char *>(zero) - text) : limit;
}

template <class T>
void StoreString(char *slot, uint32_t slotSize, const T &value) {
  if constexpr (std::is_same_v<std::decay_t<T>, std::string> ||
                std::is_same_v<std::decay_t<T>, std::string_view>) {
    CopyToSlot(slot, slotSize, value.data(), value.size());
  } else {
    CopyToSlot(slot, slotSize, value, BoundedLength(value, slotSize));
  }
}

template <class T>
uint64_t ToWord(const T &value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_pointer_v<D>) {
    return reinterpret_cast<uintptr_t>(value);
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return 0;
  } else if constexpr (std::is_enum_v<D>) {
    return static_cast<uint64_t>(static_cast<std::underlying_type_t<D>>(value));
  } else {
    // Sign-extended, so that "%d" and "%lld" both read a negative number.
    return static_cast<uint64_t>(
        static_cast<std::conditional_t<std::is_signed_v<D>, int64_t, uint64_t>>(value));
  }
}

// Writes the arguments into the record's argument area.
template <class... A>
void StoreArgs(uint64_t *area, uint32_t slotSize, const A &...args) {
  const uint32_t slotWords = slotSize / 8;
  uint64_t *words = area + Layout<A...>::kStrings * slotWords;
  int strings = 0;
  auto store = [&](const auto &arg) {
    if constexpr (IsString<decltype(arg)>) {
      StoreString(reinterpret_cast<char *>(area + strings++ * slotWords), slotSize, arg);
    } else {
      *words++ = ToWord(arg);
    }
  };
  (store(args), ...);
  (void)store;
}

}  // namespace trace_detail
}  // namespace tesk
