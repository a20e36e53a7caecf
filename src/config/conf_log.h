// Log lines of the client configuration (trace module LibHdfsFCClusterConf,
// level ERROR unless raised). A null text argument prints as "(nil)".
// Until the trace facility installs its writer, lines at or above the
// module's level go to standard error.
#pragma once

namespace tesk {

enum ConfLogLevel { kConfFatal = 0, kConfError = 1, kConfWarn = 2, kConfInfo = 3, kConfDebug = 4 };

void ConfLog(ConfLogLevel level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

using ConfLogWriter = void (*)(ConfLogLevel level, const char *line);
// Installs the writer (the trace facility); null restores standard error.
void SetConfLogWriter(ConfLogWriter writer);
// The level of the module for the standard-error writer.
void SetConfLogLevel(ConfLogLevel level);

}  // namespace tesk
