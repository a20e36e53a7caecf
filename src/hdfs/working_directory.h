// The process-wide working directory that relative paths of the C API are
// resolved against. Read and replaced under its own lock.
#pragma once

#include <cstddef>
#include <string>

namespace tesk {

// Sets the working directory from `path` (a teskfs URI prefix is removed,
// a relative path joins the current one, "$USERNAME" becomes the process
// user's name): 0, or -1 with errno.
int SetWorkingDirectory(const char *path);
// A copy of the working directory.
std::string WorkingDirectory();
bool WorkingDirectoryEmpty();
// Copies the working directory with its terminator into `buffer`: true, or
// false when it does not fit.
bool CopyWorkingDirectory(char *buffer, size_t size);

// `s` with every `pattern` replaced by `replacement`; false when the new
// length would overflow.
bool ReplaceAll(const std::string &s, const std::string &pattern, const std::string &replacement,
                std::string *out);

// The process user's name, looked up once; empty when it has none.
const std::string &ProcessUserName();

}  // namespace tesk
