/*
 * Turns a readable expression into its stored form with an operator stack, one character at a
 * time. AceInfixToPostfix collects characters into a term until an operator or the end, has
 * ConvertAceTerm append the converted term, and holds operators back until their operands are
 * written. All output goes through Append, which advances one shared position and keeps the text
 * NUL-terminated. A failure prints its message where it is found and travels up as an error
 * number, and AceInfixToPostfix leaves the output empty. The finished text is parsed once more by
 * AceExpression before it is accepted.
 */
#include "hdfs/ace_infix.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "hdfs/ace_expression.h"
#include "platform/error_numbers.h"

namespace tesk {

namespace {

constexpr int kSyntax = kInvalid;
// Messages of the readable form print this index.
constexpr int kIndex = 0;

// strchr also matches the NUL that ends its set, so a zero character has to be ruled out first,
// here and in IsOperator.
bool IsBlank(char c) { return c != 0 && std::strchr(" \t\n\v\f\r", c) != nullptr; }
bool IsOperator(char c) { return c != 0 && std::strchr("!&|()", c) != nullptr; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Whether a stacked operator is popped before `incoming` is pushed.
bool Pops(char incoming, char stacked) {
  // A stacked '(' is in none of these cases, so it stops the popping and protects the operators
  // outside its group. Equal operators pop each other, which groups from the left: "u:1 & u:2 &
  // u:3" becomes " u:1 u:2 & u:3 &".
  switch (incoming) {
    case '!':
      return stacked == '!';
    case '&':
      return stacked == '!' || stacked == '&';
    case '|':
      return stacked == '!' || stacked == '&' || stacked == '|';
    default:
      return false;
  }
}

// Writes all of `text` or nothing. `*length` excludes the NUL, and the extra 1 reserves its place:
// with a size of 8 and 4 characters present, 3 more fit and 4 do not.
bool Append(char *out, size_t *length, size_t size, std::string_view text) {
  if (*length + text.size() + 1 > size) return false;
  std::memcpy(out + *length, text.data(), text.size());
  *length += text.size();
  out[*length] = 0;
  return true;
}

int DoesNotFit() {
  fprintf(stderr, "Converted expression does not fit its buffer\n");
  return kSyntax;
}

// One or more decimal digits, the value at most `max`.
bool ParseDecimal(std::string_view digits, uint64_t max, uint64_t *value) {
  if (digits.empty()) return false;
  uint64_t result = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the result cannot wrap even for a 64-bit `max`; `max` has to
    // be at least 9, or the subtraction could. With a max of 49710, "49711" gets here with result
    // 4971 and digit 1, and 4971 > 49709 / 10 = 4970 rejects it.
    if (result > (max - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// m:<n>d or m:<n>s (a: likewise): seconds within 32 bits.
int ConvertTime(std::string_view t, char *out, size_t *outLength, size_t outSize) {
  const char *what = t[0] == 'm' ? "mtime" : "atime";
  const char unit = t.back();
  if (unit != 'd' && unit != 's') {
    if (t[0] == 'm') {
      fprintf(stderr, "Expected 'd' or 's' at the end of mtime exp: %.*s \n",
              static_cast<int>(t.size()), t.data());
    } else {
      fprintf(stderr, "Expected 'd' or 's' at the end of atime exp: %.*s \n",
              static_cast<int>(t.size()), t.data());
    }
    return kSyntax;
  }
  // Dividing the limit by the scale bounds the product: 49710 days are the most, as 49710 * 86400
  // = 4294944000 still fits 32 bits. "m:2d" comes out as " m:172800", while "m:d" leaves no digits
  // and is refused.
  const uint64_t scale = unit == 'd' ? 86400 : 1;
  uint64_t value = 0;
  if (!ParseDecimal(t.substr(2, t.size() - 3), std::numeric_limits<uint32_t>::max() / scale,
                    &value)) {
    fprintf(stderr, "Expected a number of days or seconds within 32 bits for %s exp: %.*s\n",
            what, static_cast<int>(t.size()), t.data());
    return kSyntax;
  }
  char text[32];
  snprintf(text, sizeof text, " %c:%" PRIu64, t[0], value * scale);
  return Append(out, outLength, outSize, text) ? 0 : DoesNotFit();
}

// s:<n>b, k, m or g: bytes within 64 bits (all bits set means no size).
int ConvertSize(std::string_view t, char *out, size_t *outLength, size_t outSize) {
  int shift = -1;
  switch (t.back()) {
    case 'b': shift = 0; break;
    case 'k': shift = 10; break;
    case 'm': shift = 20; break;
    case 'g': shift = 30; break;
  }
  if (shift < 0) {
    fprintf(stderr, "Expected 'g' or 'm' or 'k' or 'b' at the end of size exp: %.*s \n",
            static_cast<int>(t.size()), t.data());
    return kSyntax;
  }
  uint64_t value = 0;
  // The limit is shifted down so that shifting the value up loses no bits, and starting one below
  // the maximum keeps the all-ones value out for 'b'. "s:4k" gives 4 << 10, stored as " s:4096".
  if (!ParseDecimal(t.substr(2, t.size() - 3),
                    (std::numeric_limits<uint64_t>::max() - 1) >> shift, &value)) {
    fprintf(stderr, "Expected a number of units within 64 bits for size exp: %.*s\n",
            static_cast<int>(t.size()), t.data());
    return kSyntax;
  }
  char text[32];
  snprintf(text, sizeof text, " s:%" PRIu64, value << shift);
  return Append(out, outLength, outSize, text) ? 0 : DoesNotFit();
}

int ConvertRole(std::string_view t, char *out, size_t *outLength, size_t outSize) {
  // The cast is needed because isalnum is undefined for negative values other than EOF, which a
  // signed char holds for bytes above 127.
  for (const char c : t.substr(2)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
      fprintf(stderr,
              "Expected alphanumaric or '-' or '_' only for role names char: %c exp: %.*s\n", c,
              static_cast<int>(t.size()), t.data());
      return kSyntax;
    }
  }
  if (t.size() - 2 > kAceMaxRoleName) {
    fprintf(stderr, "Expected a role name of at most %zu characters exp: %.*s\n",
            kAceMaxRoleName, static_cast<int>(t.size()), t.data());
    return kSyntax;
  }
  // A full buffer can leave the space behind without the role; AceInfixToPostfix clears the output
  // on any error.
  return Append(out, outLength, outSize, " ") && Append(out, outLength, outSize, t)
             ? 0
             : DoesNotFit();
}

}  // namespace

// The largest growth comes from a three-character term such as "u:a", which can become the 13
// characters of " u:4294967295"; five per input character allows 15. An operator becomes 2
// characters, a parenthesis none, and the constant leaves room for the NUL.
size_t AcePostfixBufferSize(size_t length) { return 5 * length + 16; }

int ResolveAceUserGroupTerm(const char *term, size_t length, char *out, size_t *outLength,
                            size_t outSize, const AceNameDirectory &names) {
  const std::string_view t(term, length);
  const std::string_view id = t.substr(2);
  // Digits are taken as an id without asking the database, so a user whose name is all digits
  // cannot be given by name. The id is copied as typed, leading zeros included: "u:007" is stored
  // as " u:007".
  if (AllDigits(id)) {
    uint64_t value = 0;
    if (id.size() > kAceMaxIdDigits ||
        !ParseDecimal(id, std::numeric_limits<uint32_t>::max(), &value)) {
      fprintf(stderr, "Expected an id within 32 bits exp: %.*s\n", static_cast<int>(t.size()),
              t.data());
      return kSyntax;
    }
    return Append(out, outLength, outSize, " ") && Append(out, outLength, outSize, t)
               ? 0
               : DoesNotFit();
  }
  // The lookups take a NUL-terminated name, and a view need not end with one.
  const std::string name(id);
  uint32_t value = 0;
  const int error = t[0] == 'u' ? AceUidForName(names, name.c_str(), &value)
                                : AceGidForName(names, name.c_str(), &value);
  if (error != 0) return error;
  char text[32];
  snprintf(text, sizeof text, " %c:%" PRIu32, t[0], value);
  return Append(out, outLength, outSize, text) ? 0 : DoesNotFit();
}

int ConvertAceTerm(const char *term, size_t length, char *out, size_t *outLength,
                   size_t outSize, const AceNameDirectory &names) {
  const std::string_view t(term, length);
  const int shown = static_cast<int>(t.size());
  if (t.empty() || std::strchr("ugrpmas", t[0]) == nullptr) {
    fprintf(stderr, "Expected permission to start with one of 'ugrpms' exp: %.*s\n", shown,
            t.data());
    return kSyntax;
  }
  // AceInfixToPostfix handles a lone "p" before it splits off terms, so a 'p' arriving from there
  // is part of something longer, such as "p & u:1".
  if (t[0] == 'p') {
    fprintf(stderr, "Expected 'p' to be by itself. exp: %.*s\n", shown, t.data());
    return kSyntax;
  }
  if (t.size() == 1 || t[1] != ':') {
    fprintf(stderr, "Expected ':' to follow 'urgmas' exp: %.*s\n", shown, t.data());
    return kSyntax;
  }
  // Past this test the term has at least three characters, which the converters rely on when they
  // cut off prefix and unit.
  if (t.size() == 2) {
    fprintf(stderr,
            "Expected username/groupname/rolename/mtime/atime to follow ':' exp: %.*s\n",
            shown, t.data());
    return kSyntax;
  }
  switch (t[0]) {
    case 'm':
    case 'a':
      return ConvertTime(t, out, outLength, outSize);
    case 's':
      return ConvertSize(t, out, outLength, outSize);
    case 'r':
      return ConvertRole(t, out, outLength, outSize);
    default:
      return ResolveAceUserGroupTerm(term, length, out, outLength, outSize, names);
  }
}

int AceInfixToPostfix(const char *text, char *out, size_t outSize,
                      const AceNameDirectory &names) {
  if (text == nullptr || out == nullptr || outSize == 0) {
    fprintf(stderr, "Invalid inFix/postFix expression\n");
    return kSyntax;
  }
  out[0] = 0;
  if (text[0] == 0) {
    fprintf(stderr, "Invalid inFix string\n");
    return kSyntax;
  }
  size_t length = 0;
  // Public stands alone; any other use of p is a term error below.
  if (Trim(text) == "p") return Append(out, &length, outSize, "p") ? 0 : DoesNotFit();

  std::vector<char> ops;
  // Remembering the operator per depth is how mixing is detected: "u:1 & u:2 | u:3" fails, while
  // "(u:1 & u:2) | u:3" records & at depth 1 and | at depth 0.
  std::vector<char> opAtDepth(1, 0);  // the binary operator of each depth
  std::string term;
  // Decides what may come next: after an operand a binary operator or ')', otherwise a term, '!'
  // or '('.
  bool operand = false;  // an operand was just completed
  int depth = 0;
  auto fail = [&](int error) {
    out[0] = 0;
    return error;
  };
  auto emit = [&](char op) {
    const char spaced[3] = {' ', op, 0};
    return Append(out, &length, outSize, spaced);
  };
  // Converts a pending term: 0 (operand completed when there was one) or
  // the term's error.
  auto flushTerm = [&]() {
    // Runs at each operator and once at the end. Blanks alone count as no term and leave `operand`
    // as it was, which lets the blank in ") &" pass.
    const std::string_view trimmed = Trim(term);
    if (trimmed.empty()) return 0;
    const int error = ConvertAceTerm(trimmed.data(), trimmed.size(), out, &length, outSize,
                                     names);
    if (error != 0) {
      fprintf(stderr, "checkExpression failed\n");
      return error;
    }
    term.clear();
    operand = true;
    return 0;
  };

  for (const char *at = text; *at != 0; ++at) {
    const char c = *at;
    if (!IsOperator(c)) {
      // Trimming before each added character also removes blanks inside a term, so "u: 10 01" is
      // collected as "u:1001".
      term = std::string(Trim(term));
      // This sees the term without the current character, so a single character after an operand,
      // as in "(u:1) x", gets past; flushTerm then rejects it, since no one-character term
      // converts.
      if (!term.empty() && operand) {
        fprintf(stderr, "Expected operator and got expression instead index %d\n", kIndex);
        return fail(kSyntax);
      }
      if (term.size() >= kAceMaxTermChars) {
        fprintf(stderr, "Expected a term of at most %zu characters index: %d\n",
                kAceMaxTermChars, kIndex);
        return fail(kSyntax);
      }
      term.push_back(c);
      continue;
    }
    if (const int error = flushTerm()) return fail(error);
    term.clear();
    switch (c) {
      case '&':
      case '|': {
        if (!operand) {
          fprintf(stderr, "Expected expression, operator \" %c \" was given\n", c);
          return fail(kSyntax);
        }
        char &recorded = opAtDepth[depth];
        if (recorded == 0) {
          recorded = c;
        } else if (recorded != c) {
          fprintf(stderr,
                  "Cannot combine & and | without using parenthesies ( ) index: %d op: %c\n",
                  kIndex, c);
          return fail(kSyntax);
        }
        // Operators that bind at least as tightly are written before this one is stacked: "!u:1 &
        // u:2" writes its '!' here and ends as " u:1 ! u:2 &".
        while (!ops.empty() && Pops(c, ops.back())) {
          if (!emit(ops.back())) return fail(DoesNotFit());
          ops.pop_back();
        }
        ops.push_back(c);
        operand = false;
        break;
      }
      case '!':
        if (operand) {
          fprintf(stderr, "Expected 'not' to proceed expression index:%d\n", kIndex);
          return fail(kSyntax);
        }
        // A second 'not' straight after the first has no stored form.
        if (!ops.empty() && ops.back() == '!') {
          fprintf(stderr, "Expected expression to follow 'not', got 'not' again index:%d\n",
                  kIndex);
          return fail(kSyntax);
        }
        ops.push_back('!');
        break;
      case '(':
        if (operand) {
          fprintf(stderr, "Expected parentheses to follow operator index: %d\n", kIndex);
          return fail(kSyntax);
        }
        ops.push_back('(');
        ++depth;
        // The vector grows only for a new deepest level; an entry used before was reset when its
        // group closed.
        if (opAtDepth.size() <= static_cast<size_t>(depth)) opAtDepth.push_back(0);
        break;
      default:  // ')'
        if (!operand) {
          fprintf(stderr, "Expected expression to proceed end parentheses index: %d\n", kIndex);
          return fail(kSyntax);
        }
        // An unmatched ')' drains the whole stack here, so the depth test has to come before the
        // last pop, which would otherwise act on an empty vector.
        while (!ops.empty() && ops.back() != '(') {
          if (!emit(ops.back())) return fail(DoesNotFit());
          ops.pop_back();
        }
        // Cleared so that the next group at this depth can choose its own operator, as in "(u:1 &
        // u:2) | (u:3 | u:4)". `operand` stays true, because the closed group is now the operand.
        opAtDepth[depth] = 0;
        if (--depth < 0) {
          fprintf(stderr, "Mismatched parenthesies index: %d\n", kIndex);
          return fail(kSyntax);
        }
        ops.pop_back();  // its '('
        break;
    }
  }
  if (const int error = flushTerm()) return fail(error);
  // A '(' still stacked belongs to an unclosed group; it is dropped without output, and `depth`
  // still records it.
  while (!ops.empty()) {
    if (ops.back() != '(' && !emit(ops.back())) return fail(DoesNotFit());
    ops.pop_back();
  }
  // Text made only of blanks ends up here too, as it completed no operand.
  if (!operand) {
    fprintf(stderr, "Expression ended with operator index: %d\n", kIndex);
    return fail(kSyntax);
  }
  if (depth != 0) {
    fprintf(stderr, "Mismatched parentheses index: %d\n", kIndex);
    return fail(kSyntax);
  }
  if (!AceExpression(out, static_cast<int64_t>(length)).IsValid()) {
    fprintf(stderr, "Converted expression is not valid: %s\n", out);
    return fail(kSyntax);
  }
  return 0;
}

}  // namespace tesk
