/*
 * Checks a stored access expression in postfix form and rewrites it as readable infix text. Parse
 * splits the text into tokens and accepts it only if the operators work out to a single operand.
 * ToInfix replays those tokens on a stack of strings, with AceTokenText wording each one, and
 * relies on Parse's check when it pops without looking. Role tokens point into the stored text,
 * which must outlive them.
 */
#include "hdfs/ace_expression.h"

#include <cctype>
#include <cstring>
#include <limits>

namespace tesk {

namespace {

// Where a number or name of the stored form ends.
bool IsStoredDelimiter(const char *text, size_t length, size_t at) {
  if (at >= length) return true;
  const char c = text[at];
  if (c == ' ' || c == '!' || c == '&' || c == '|') return true;
  // A letter ends a number or name only when a colon follows, so "u:5g:7" splits before the g.
  // strchr also matches the terminating zero, hence the separate test for it.
  return std::strchr("gmrsu", c) != nullptr && c != 0 && at + 1 < length && text[at + 1] == ':';
}

bool IsRoleChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// A decimal number of 1 to `maxDigits` digits from `*at` up to a delimiter,
// at most `maxValue`.
bool ReadNumber(const char *text, size_t length, size_t *at, size_t maxDigits,
                uint64_t maxValue, uint64_t *value) {
  const size_t start = *at;
  uint64_t result = 0;
  while (!IsStoredDelimiter(text, length, *at)) {
    const char c = text[*at];
    if (c < '0' || c > '9' || *at - start >= maxDigits) return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before it can happen. With a maximum of 4294967295 and 429496729 read so
    // far, a further 5 is accepted and a 6 is refused.
    if (result > (maxValue - digit) / 10) return false;
    result = result * 10 + digit;
    ++*at;
  }
  *value = result;
  // A term without digits, such as "u:" alone, fails here.
  return *at > start;
}

// A role of the stored form: a numeric id, or a name.
bool ReadRole(const char *text, size_t length, size_t *at, AceToken *token) {
  const size_t start = *at;
  bool digits = true;
  while (!IsStoredDelimiter(text, length, *at)) {
    const char c = text[*at];
    if (!IsRoleChar(c) || *at - start >= kAceMaxRoleName) return false;
    digits = digits && c >= '0' && c <= '9';
    ++*at;
  }
  const size_t count = *at - start;
  if (count == 0) return false;
  // Points into the caller's text and is not terminated, so it must be used with nameLength.
  token->name = text + start;
  token->nameLength = count;
  // A role of digits only also gets its numeric value; one with too many digits for an id stays a
  // name.
  if (digits && count <= kAceMaxIdDigits) {
    size_t again = start;
    ReadNumber(text, length, &again, kAceMaxIdDigits, std::numeric_limits<uint64_t>::max(),
               &token->value);
  }
  return true;
}

// A name reads back as itself only when it is not a number and holds no
// operator, parenthesis or blank.
bool NameReadsBack(const std::string &name) {
  // A group called "1001" would be read back as an id, so it fails here and AceTokenText prints
  // the group's number instead.
  bool allDigits = true;
  for (const char c : name) {
    if (std::strchr("!&|() \t\n\v\f\r", c) != nullptr) return false;
    allDigits = allDigits && c >= '0' && c <= '9';
  }
  return !name.empty() && !allDigits;
}

}  // namespace

// operands is the stack depth an evaluation would have: a term adds one, '!' needs one and keeps
// it, '&' and '|' need two and leave one. "u:5 g:7 & !" goes 1, 2, 1, 1 and is accepted, while
// "u:5 g:7" ends at 2 and is refused.
std::optional<AceTokenList> AceExpression::Parse() const {
  if (text_ == nullptr || length_ <= 0) return std::nullopt;
  const size_t length = static_cast<size_t>(length_);
  AceTokenList tokens;
  // A 'p' is valid only as the whole text. This test runs before blanks are skipped, so " p" is
  // refused by the switch below.
  if (text_[0] == 'p') {
    if (length >= 2) return std::nullopt;
    AceToken token;
    token.kind = 'p';
    tokens.push_back(token);
    return tokens;
  }
  constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
  size_t at = 0;
  while (at < length && text_[at] == ' ') ++at;
  int64_t operands = 0;
  while (at < length) {
    AceToken token;
    token.kind = text_[at];
    const bool term = at + 1 < length && text_[at + 1] == ':';
    switch (token.kind) {
      case '!':
        if (operands < 1) return std::nullopt;
        ++at;
        break;
      case '&':
      case '|':
        if (operands < 2) return std::nullopt;
        --operands;
        ++at;
        break;
      case 'u':
      case 'g':
      case 'm':
      case 'a':
        at += 2;
        // term was worked out before the position moved, and it is tested first, so nothing is
        // read when the colon is missing.
        if (!term || !ReadNumber(text_, length, &at, kAceMaxIdDigits, kMax32, &token.value)) {
          return std::nullopt;
        }
        ++operands;
        break;
      case 's':
        at += 2;
        // The value with every bit set stands for no size at all.
        if (!term || !ReadNumber(text_, length, &at, kAceMaxSizeDigits,
                                 std::numeric_limits<uint64_t>::max() - 1, &token.value)) {
          return std::nullopt;
        }
        ++operands;
        break;
      case 'r':
        at += 2;
        if (!term || !ReadRole(text_, length, &at, &token)) return std::nullopt;
        ++operands;
        break;
      default:
        return std::nullopt;
    }
    tokens.push_back(token);
    while (at < length && text_[at] == ' ') ++at;
  }
  if (operands != 1) return std::nullopt;
  return tokens;
}

// Falls back to the number when a user or group has no name or one that would not read back. Times
// get the suffix "s" and sizes "b".
std::string AceTokenText(const AceToken &token, const AceNameDirectory &names) {
  std::string name;
  switch (token.kind) {
    case '&':
      return " & ";
    case '|':
      return " | ";
    case 'u':
      if (AceUserNameOf(names, static_cast<uint32_t>(token.value), &name) &&
          NameReadsBack(name)) {
        return "u:" + name;
      }
      return "u:" + std::to_string(token.value);
    case 'g':
      if (AceGroupNameOf(names, static_cast<uint32_t>(token.value), &name) &&
          NameReadsBack(name)) {
        return "g:" + name;
      }
      return "g:" + std::to_string(token.value);
    case 'm':
    case 'a':
      return std::string(1, token.kind) + ":" + std::to_string(token.value) + "s";
    case 's':
      return "s:" + std::to_string(token.value) + "b";
    case 'r':
      return "r:" + std::string(token.name, token.nameLength);
    default:
      return std::string(1, token.kind);
  }
}

// For "u:5 g:7 & !" without known names, the stack top becomes "u:5", "g:7", "(u:5 & g:7)" and
// then "!(u:5 & g:7)". On -1 the output pointer is left untouched.
int AceExpression::ToInfix(char **out, const AceNameDirectory &names) const {
  const std::optional<AceTokenList> tokens = Parse();
  if (!tokens) return -1;
  // Each entry is the readable text of one operand built so far.
  std::vector<std::string> stack;
  stack.reserve(128);
  for (const AceToken &token : *tokens) {
    if (token.kind == '!') {
      // "!!" does not read back: a negated negation keeps its parentheses.
      std::string &top = stack.back();
      // "u:5!!" first gives "!u:5" and then "!(!u:5)".
      top = top[0] == '!' ? "!(" + top + ")" : "!" + top;
    } else if (token.kind == '&' || token.kind == '|') {
      // The right operand was pushed last, so it comes off first, which keeps the stored order.
      std::string right = std::move(stack.back());
      stack.pop_back();
      stack.back() = "(" + stack.back() + AceTokenText(token, names) + right + ")";
    } else {
      stack.push_back(AceTokenText(token, names));
    }
  }
  const std::string &text = stack.back();
  // The copy includes the terminating zero and belongs to the caller, who must free it with
  // delete[].
  char *copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *out = copy;
  return 0;
}

}  // namespace tesk
