// RPC log lines of the transport: "YYYY-MM-DD hh:mm:ss,mmmm :line " followed
// by the message. Until the RPC server routes them to its own stream they go
// to the standard error stream; this is the one place to change that.
#pragma once

namespace tesk {

void RpcLog(unsigned source_line, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace tesk
