// Runs Debian's protoc on the project's schemas, to check our wire bytes
// against an encoder and decoder that nobody here wrote.
#pragma once

#include <string>

namespace tesk::testing {

// `protoc --decode=<type>` of `bytes`: the text form, or "" with `*ok` false.
std::string ProtocDecode(const std::string &type, const std::string &schema,
                         const std::string &bytes, bool *ok);

// `protoc --encode=<type>` of the text form `text`: the wire bytes.
std::string ProtocEncode(const std::string &type, const std::string &schema,
                         const std::string &text, bool *ok);

// Bytes from a hex string ("08 01 10 00"; spaces ignored).
std::string FromHex(const std::string &hex);
// Lower-case hex of `bytes`, two digits a byte, separated by spaces.
std::string ToHex(const std::string &bytes);

}  // namespace tesk::testing
