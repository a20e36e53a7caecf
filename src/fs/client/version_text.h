// The process-wide version text each client's initialisation writes, so
// that a memory image of the process names the library build it ran.
#pragma once

#include <string>

namespace tesk {

// Writes "tesk-version: <build version>" into the process-wide text.
void WriteVersionText();
// The text as initialisation last wrote it; empty before the first.
std::string VersionText();

}  // namespace tesk
