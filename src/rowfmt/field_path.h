// Field paths of JSON documents: names joined by '.', and subscripts "[n]"
// or "[]". The iterator yields one segment at a time with the separator
// that follows it.
#pragma once

#include <cstdint>
#include <string>

namespace tesk {

enum PathSeparator : int {
  kPathEnd = 0,
  kPathDot = 1,
  kPathBracket = 2,
};

struct PathSegment {
  const char *data = nullptr;
  uint32_t length = 0;
  int kind = kPathEnd;  // the separator after the segment
  bool subscript = false;  // read from inside "[...]"
};

class FieldPathIterator {
 public:
  FieldPathIterator() = default;
  FieldPathIterator(const char *path, uint32_t length) { Init(path, length); }

  void Init(const char *path, uint32_t length);
  void Reset() { Init(path_, length_); }
  // 0 with the next segment, or 22 on a syntax error or past the end.
  int Next(PathSegment *segment);
  int Peek(PathSegment *segment);
  // The empty path has no more segments, though `Next` still yields its one
  // empty segment.
  bool HasMore() const { return peeked_ || (nonEmpty_ && !finished_); }
  bool emptySubscriptSeen() const { return emptySubscript_; }
  bool numericSubscriptSeen() const { return numericSubscript_; }

 private:
  int NextInName(PathSegment *segment);
  int NextInSubscript(PathSegment *segment);

  const char *path_ = nullptr;
  uint32_t length_ = 0;
  bool inSubscript_ = false;
  int64_t start_ = -1;
  int64_t pos_ = -1;
  bool emptySubscript_ = false;
  bool numericSubscript_ = false;
  bool peeked_ = false;
  bool finished_ = false;
  bool nonEmpty_ = false;
  PathSegment peek_;
};

// Walks both paths: covered when b equals a or is a prefix of a; otherwise
// `order` tells the first difference (a's segment length minus b's on equal
// bytes, -1 when a ends first). 0 or 22 for a path that does not parse.
int CompareFieldPaths(const char *a, uint32_t lenA, const char *b,
                      uint32_t lenB, bool *covered, int *order);
// Total order of paths: subscripts compare as numbers, "[]" after any number.
int OrderFieldPaths(const char *a, uint32_t lenA, const char *b, uint32_t lenB,
                    int *order);
// The key form of a dotted path: every '.' becomes a 0 byte.
std::string DottedPathToKey(const char *path, uint32_t length);

// A subscript or array key as a position; false when it is not all digits
// or does not fit in 32 bits.
bool ParsePosition(const char *digits, uint32_t length, uint32_t *position);

}  // namespace tesk
