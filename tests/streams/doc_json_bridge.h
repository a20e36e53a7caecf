// Test support: documents to and from JSON text by way of Python's json
// module, so that meta documents are compared with a reader and writer
// nobody here wrote. A byte value is written as {"$byte": n}.
#pragma once

#include <string>

namespace tesk {

class Arena;
class Document;

namespace testing_streams {

// The document as JSON text (compact, members in document order).
std::string DocumentToJson(Document *doc);

// A document built from JSON text parsed by Python; null (with a test
// failure) when Python refuses the text.
Document *DocumentFromJson(Arena *arena, const std::string &json);

// The document of the JSON text in the binary form the library stores
// (a table family's data); empty (with a test failure) when refused.
std::string EncodedJson(const std::string &json);

// True when Python finds the two JSON texts equal as values.
bool JsonEqual(const std::string &a, const std::string &b, std::string *diagnostic);

}  // namespace testing_streams
}  // namespace tesk
