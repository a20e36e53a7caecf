// Test support: hex text and Debian's protoc run as a separate process, so
// that wire bytes are checked against an encoder nobody here wrote.
#pragma once

#include <string>

namespace tesk::testing {

// protoc --encode / --decode of `type`, fully qualified (e.g.
// "tesk.fs.grix.ContainerInfo"), over every schema of TESK_PROTO_DIR.
// A failed run is a test failure carrying protoc's message; the result is
// then empty.
std::string ProtocEncode(const std::string &type, const std::string &text);
std::string ProtocDecode(const std::string &type, const std::string &bytes);

// protoc --decode_raw: field numbers and raw values only.
std::string ProtocDecodeRaw(const std::string &bytes);

// "0a 00 10 ac 02" (blanks optional) to bytes; a malformed text is a test
// failure.
std::string HexToBytes(const std::string &hex);

// Lower-case hex text of `bytes`, one blank between bytes.
std::string BytesToHex(const std::string &bytes);

}  // namespace tesk::testing
