#include "admin/object_store_support.h"

#include <cstdarg>
#include <cstdio>

#include "admin/object_store_admin.h"
#include "fs/client/host_stats_args.h"

namespace tesk {

void PutErrorText(char *buffer, const char *format, ...) {
  if (buffer == nullptr) return;
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, kS3ErrorTextBytes, format, args);
  va_end(args);
}

void Diagnostic(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void FlushDiagnostics() { fflush(stderr); }

bool IsCommandWord(const std::string &word) {
  std::string joined;
  return BuildCommandArgs({word}, &joined) == 0;
}

bool IsPlainName(const std::string &word) {
  return word != "." && word != ".." && word.find('/') == std::string::npos &&
         IsCommandWord(word);
}

}  // namespace tesk
