// Runs the protocol-buffer compiler on the schemas of the source tree, as an
// outside judge of the bytes that the generated classes read and write.
#pragma once

#include <string>

namespace tesk::testing {

// protoc --decode=tesk.fs.<type> (e.g. "GetRequest.Row"): the text of `bytes`.
std::string ProtocDecode(const std::string &type, const std::string &bytes);

// protoc --encode=tesk.fs.<type>: the bytes of the text form `text`.
std::string ProtocEncode(const std::string &type, const std::string &text);

// protoc --decode_raw: field numbers and raw values only.
std::string ProtocDecodeRaw(const std::string &bytes);

std::string Hex(const std::string &bytes);    // "0a 04 01"
std::string Unhex(const std::string &hex);    // spaces ignored

}  // namespace tesk::testing
