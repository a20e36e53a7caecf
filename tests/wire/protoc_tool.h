// Runs the installed protoc on our schemas, as an independent encoder and
// decoder to check our serialised bytes against.
#pragma once

#include <string>

namespace tesk::testing {

// `protoc --decode=tesk.fs.<type> <schema>` of `bytes`: the text form.
std::string ProtocDecode(const std::string &schema, const std::string &type,
                         const std::string &bytes);

// `protoc --encode=tesk.fs.<type> <schema>` of `text`: the bytes.
std::string ProtocEncode(const std::string &schema, const std::string &type,
                         const std::string &text);

// Bytes from a hex text such as "08 01 15 00"; blanks are ignored.
std::string Hex(const std::string &text);

// Hex text of `bytes`, two lower-case digits per byte, blank-separated.
std::string ToHex(const std::string &bytes);

}  // namespace tesk::testing
