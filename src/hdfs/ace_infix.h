// The readable (infix) form of an access-control expression to the stored
// (postfix) form the file server evaluates:
//   (u:alice | g:staff) & !r:intern  ->  " u:1001 g:50 | r:intern ! &"
// Terms: p (public, only as the whole expression), u:user, g:group (names
// or numeric ids), r:role, m:<n>d|s and a:<n>d|s (modification and access
// time conditions), s:<n>b|k|m|g (size); operators ! & | and parentheses;
// & and | never mix at one depth, and ! binds tightest. Errors are printed
// as lines on standard error.
#pragma once

#include <cstddef>

#include "hdfs/ace_names.h"

namespace tesk {

// Longest term of the readable form.
constexpr size_t kAceMaxTermChars = 4095;

// Converts `text` into `out` (NUL-terminated, at most `outSize` bytes with
// the NUL): 0, 22 for a syntax error or a result that does not fit, 2 for
// a user or group that does not resolve. `out` is empty after a failure.
// The result is always a valid stored expression.
int AceInfixToPostfix(const char *text, char *out, size_t outSize,
                      const AceNameDirectory &names = SystemAceNames());

// A buffer size that holds the stored form of a readable text of `length`
// characters.
size_t AcePostfixBufferSize(size_t length);

// Appends the stored form of one term (" u:1001") to `out` at `*outLength`
// (at most `outSize` bytes with the NUL): 0, 22 or 2.
int ConvertAceTerm(const char *term, size_t length, char *out, size_t *outLength,
                   size_t outSize, const AceNameDirectory &names);
// The same for a u: or g: term: a numeric id is kept, a name resolved.
int ResolveAceUserGroupTerm(const char *term, size_t length, char *out, size_t *outLength,
                            size_t outSize, const AceNameDirectory &names);

}  // namespace tesk
