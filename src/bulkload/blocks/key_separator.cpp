/*
 * Shortens keys by raising one byte and cutting off what follows it.
 */
#include "bulkload/blocks/key_separator.h"

#include <algorithm>

namespace tesk {
namespace bulkload {

void FindShortestSeparator(std::string *start, std::string_view limit) {
  const size_t n = std::min(start->size(), limit.size());
  size_t i = 0;
  while (i < n && (*start)[i] == limit[i]) ++i;
  if (i >= n) return;  // one is a prefix of the other
  const auto byte = static_cast<unsigned char>((*start)[i]);
  // "abcdef" before "abzz" becomes "abd". "abc" before "abd" stays as it is, because the raised
  // byte would reach the limit's.
  if (byte != 0xff && byte + 1 < static_cast<unsigned char>(limit[i])) {
    (*start)[i] = static_cast<char>(byte + 1);
    start->resize(i + 1);
  }
}

void FindShortSuccessor(std::string *key) {
  for (size_t i = 0; i < key->size(); ++i) {
    const auto byte = static_cast<unsigned char>((*key)[i]);
    // A 0xff byte cannot be raised, so it is kept and the next one tried. An empty key or one of
    // 0xff bytes alone stays unchanged.
    if (byte != 0xff) {
      (*key)[i] = static_cast<char>(byte + 1);
      key->resize(i + 1);
      return;
    }
  }
}

}  // namespace bulkload
}  // namespace tesk
