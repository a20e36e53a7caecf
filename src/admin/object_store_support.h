// Small pieces the object-store administration shares: failure texts into
// a caller's 200-byte buffer, the diagnostic lines of the account steps on
// standard error, the not-found-as-done status reader and
// the check of one word of a host-stats command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <google/protobuf/message_lite.h>

#include "admin/admin_support.h"
#include "platform/error_numbers.h"

namespace tesk {

// Writes the formatted text, cut to 200 bytes with its zero, into `buffer`
// (null: nowhere).
void PutErrorText(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
// One diagnostic line on standard error.
void Diagnostic(const char *format, ...) __attribute__((format(printf, 1, 2)));
void FlushDiagnostics();

// The reply's status with 2 (no such entry) read as 0: not retried.
template <typename Reply>
int StatusNotFoundAsZero(const google::protobuf::MessageLite &reply) {
  const int status = static_cast<const Reply &>(reply).status();
  return status == kNoEntry ? 0 : status;
}

// Whether `word` stays one word of a host-stats command: not empty, not
// starting with '-', no white space or control character.
bool IsCommandWord(const std::string &word);
// Whether `word` stays one word of a host-stats command and one path
// component where it names a directory: not empty, no '/', not "." or "..",
// no blank or control character, not starting with '-'.
bool IsPlainName(const std::string &word);

}  // namespace tesk
