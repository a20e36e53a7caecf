/*
 * Cuts a field path into segments and compares paths segment by segment. The iterator switches
 * between two scanners, one for names and one for subscripts, and the separator that ends a
 * segment selects the scanner for the next. Segments point into the caller's path text, which must
 * outlive them. Both comparisons run two iterators in lockstep and stop at the first difference or
 * at an end.
 */
#include "rowfmt/field_path.h"

#include <algorithm>
#include <cstring>

#include "rowfmt/byte_cursor.h"

namespace tesk {

void FieldPathIterator::Init(const char *path, uint32_t length) {
  path_ = path;
  length_ = length;
  inSubscript_ = false;
  start_ = -1;
  // Between calls pos_ is the index of the last separator consumed, so scanning resumes at pos_ +
  // 1; -1 stands before the first character. A start_ of -1 means that no name has begun.
  pos_ = -1;
  emptySubscript_ = numericSubscript_ = peeked_ = false;
  finished_ = false;
  nonEmpty_ = length != 0;
  peek_ = PathSegment{};
}

int FieldPathIterator::Next(PathSegment *segment) {
  // Tested before finished_, because peeking at the last segment already sets finished_ and that
  // segment must still be delivered.
  if (peeked_) {
    peeked_ = false;
    *segment = peek_;
    return 0;
  }
  if (finished_) return kDocMalformed;
  int err = inSubscript_ ? NextInSubscript(segment) : NextInName(segment);
  // An error is final: further calls return 22 until Init or Reset.
  if (err != 0) finished_ = true;
  return err;
}

int FieldPathIterator::Peek(PathSegment *segment) {
  if (!peeked_) {
    int err = Next(&peek_);
    if (err != 0) return err;
    peeked_ = true;
  }
  *segment = peek_;
  return 0;
}

int FieldPathIterator::NextInName(PathSegment *segment) {
  for (int64_t i = pos_ + 1; i < length_; ++i) {
    char c = path_[i];
    if (c == '.' || c == '[') {
      // A separator with no name before it, as in ".a", "a..b" or "[0]".
      if (start_ < 0) return kDocMalformed;
      *segment = {path_ + start_, static_cast<uint32_t>(i - start_),
                  c == '.' ? kPathDot : kPathBracket};
      pos_ = i;
      start_ = -1;
      inSubscript_ = c == '[';
      return 0;
    }
    if (c == ']') return kDocMalformed;
    if (start_ < 0) start_ = i;
  }
  pos_ = length_;
  // A path that ends in a dot, such as "a.", fails here; only the wholly empty path yields an
  // empty name.
  if (start_ < 0 && length_ != 0) return kDocMalformed;
  *segment = {start_ < 0 ? path_ : path_ + start_,
              start_ < 0 ? 0 : static_cast<uint32_t>(length_ - start_), kPathEnd};
  finished_ = true;
  return 0;
}

int FieldPathIterator::NextInSubscript(PathSegment *segment) {
  int64_t i = pos_ + 1;
  while (i < length_ && path_[i] >= '0' && path_[i] <= '9') ++i;
  if (i >= length_ || path_[i] != ']') return kDocMalformed;
  // In "a[12]" pos_ is 1 at the bracket and i is 4, which gives 4 - 1 - 1 = 2 digits.
  uint32_t digits = static_cast<uint32_t>(i - pos_ - 1);
  if (digits == 0)
    emptySubscript_ = true;
  else
    numericSubscript_ = true;
  *segment = {path_ + pos_ + 1, digits, kPathEnd, true};
  if (i == static_cast<int64_t>(length_) - 1) {
    pos_ = i;
    finished_ = true;
    return 0;
  }
  char next = path_[i + 1];
  // After ']' a new separator is required, so "a[1]b" is refused.
  if (next != '.' && next != '[') return kDocMalformed;
  segment->kind = next == '.' ? kPathDot : kPathBracket;
  inSubscript_ = next == '[';
  pos_ = i + 1;
  return 0;
}

namespace {

int CompareSegmentBytes(const PathSegment &a, const PathSegment &b) {
  uint32_t n = std::min(a.length, b.length);
  // An empty segment may have a null pointer, which memcmp must not be given even for zero bytes.
  int c = n == 0 ? 0 : std::memcmp(a.data, b.data, n);
  if (c != 0) return c < 0 ? -1 : 1;
  return static_cast<int>(a.length) - static_cast<int>(b.length);
}

}  // namespace

int CompareFieldPaths(const char *a, uint32_t lenA, const char *b,
                      uint32_t lenB, bool *covered, int *order) {
  FieldPathIterator ia(a, lenA), ib(b, lenB);
  for (;;) {
    PathSegment sa, sb;
    int err = ia.Next(&sa);
    if (err == 0) err = ib.Next(&sb);
    if (err != 0) return err;
    int c = CompareSegmentBytes(sa, sb);
    if (c != 0) {
      *covered = false;
      *order = c;
      return 0;
    }
    // Testing b's end first makes equal paths covered. Separators are not compared, so "a[0]" and
    // "a.0" cover each other.
    if (sb.kind == kPathEnd) {
      *covered = true;
      *order = 0;
      return 0;
    }
    if (sa.kind == kPathEnd) {
      *covered = false;
      *order = -1;
      return 0;
    }
  }
}

int OrderFieldPaths(const char *a, uint32_t lenA, const char *b, uint32_t lenB,
                    int *order) {
  FieldPathIterator ia(a, lenA), ib(b, lenB);
  bool subscriptA = false, subscriptB = false;
  for (;;) {
    PathSegment sa, sb;
    int err = ia.Next(&sa);
    if (err == 0) err = ib.Next(&sb);
    if (err != 0) return err;
    int c;
    if (subscriptA && subscriptB) {
      if (sa.length == 0 || sb.length == 0) {
        // Gives 1 when only a is "[]", -1 when only b is, and 0 when both are.
        c = (sa.length == 0) - (sb.length == 0);
      } else {
        uint32_t pa = 0, pb = 0;
        bool okA = ParsePosition(sa.data, sa.length, &pa);
        bool okB = ParsePosition(sb.data, sb.length, &pb);
        // By number "[2]" sorts before "[10]", which a byte comparison would reverse.
        c = okA && okB ? (pa < pb ? -1 : pa > pb ? 1 : 0)
                       : CompareSegmentBytes(sa, sb);
      }
    } else {
      c = CompareSegmentBytes(sa, sb);
    }
    // On equal segments the end sorts before '.', and '.' before '[', so "a" precedes "a.b" and
    // "a.b" precedes "a[0]". Going on therefore means equal separators, and testing a's end alone
    // is enough.
    if (c == 0) c = sa.kind - sb.kind;
    if (c != 0 || sa.kind == kPathEnd) {
      *order = c;
      return 0;
    }
    subscriptA = sa.kind == kPathBracket;
    subscriptB = sb.kind == kPathBracket;
  }
}

std::string DottedPathToKey(const char *path, uint32_t length) {
  // The key has the same length and holds 0 bytes, so it must be read by size and not as a C
  // string. Brackets stay as they are.
  std::string key(path, length);
  std::replace(key.begin(), key.end(), '.', '\0');
  return key;
}

bool ParsePosition(const char *digits, uint32_t length, uint32_t *position) {
  if (length == 0) return false;
  uint64_t value = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(digits[i] - '0');
    // Checking after each digit keeps the 64-bit value from overflowing: 4294967295 passes and
    // 4294967296 fails. `position` is written only on success.
    if (value > 0xFFFFFFFFull) return false;
  }
  *position = static_cast<uint32_t>(value);
  return true;
}

}  // namespace tesk
