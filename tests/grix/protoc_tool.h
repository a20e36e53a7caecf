// Test support: hex text and the Debian protoc run as a separate process,
// so that wire bytes are checked against an encoder nobody here wrote.
#pragma once

#include <string>

namespace tesk::test {

// "0a 00 10 ac 02" (blanks optional) to bytes and back (lower case, one
// blank between bytes).
std::string Unhex(const std::string &hex);
std::string Hex(const std::string &bytes);

// protoc --encode / --decode of `type` over every schema of TESK_PROTO_DIR.
// On failure the result is empty and *error (when given) holds protoc's
// message.
std::string ProtocEncode(const std::string &type, const std::string &text,
                         std::string *error = nullptr);
std::string ProtocDecode(const std::string &type, const std::string &bytes,
                         std::string *error = nullptr);

}  // namespace tesk::test
