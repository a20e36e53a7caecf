// The stored (postfix) form of an access-control expression, as the file
// server keeps it: every term and operator preceded by one space, in
// postfix order, with ids for names ("u:1001 g:50 &"), or the single text
// "p" (public). AceExpression reads that form and gives it back readable,
// with every binary operation in parentheses: "(u:alice & g:staff)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hdfs/ace_names.h"

namespace tesk {

// Longest role name and decimal numbers of the stored form.
constexpr size_t kAceMaxRoleName = 64;
constexpr size_t kAceMaxIdDigits = 15;
constexpr size_t kAceMaxSizeDigits = 31;

struct AceToken {
  char kind = 0;       // u g r m a s p ! & | ( )
  uint64_t value = 0;  // uid, gid, seconds, bytes or numeric role id
  const char *name = nullptr;  // role text inside the stored text
  size_t nameLength = 0;
};

using AceTokenList = std::vector<AceToken>;

class AceExpression {
 public:
  // A view of `length` bytes; the text need not end with a NUL.
  AceExpression(const char *text, int64_t length) : text_(text), length_(length) {}

  // The tokens of a valid stored text, nothing otherwise. Valid: "p", or
  // terms and operators that leave exactly one operand; numbers within
  // their digits and their type's range, role names of letters, digits,
  // '-' and '_' (at most 64).
  std::optional<AceTokenList> Parse() const;
  bool IsValid() const { return Parse().has_value(); }
  // 0 with the readable text (new[], freed with delete[]) in *out, or -1
  // when the stored text is not valid.
  int ToInfix(char **out, const AceNameDirectory &names = SystemAceNames()) const;

 private:
  const char *text_;
  int64_t length_;
};

// The readable text of one token. Times print with the unit "s" and sizes
// with "b", so that the readable text converts back to the same stored
// form; a user or group prints by name when the database knows it and the
// name reads back as that name.
std::string AceTokenText(const AceToken &token, const AceNameDirectory &names);

}  // namespace tesk
