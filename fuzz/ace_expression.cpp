// Stored access-control expressions as the file server hands them back (the
// "ace" attribute), and readable ones as users write them. A stored text
// that parses gives a readable text that converts back to the same tokens;
// whatever the readable converter accepts is a valid stored text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hdfs/ace_expression.h"
#include "hdfs/ace_infix.h"

namespace {

// No user or group is known: ids print as numbers and names fail, without
// reaching the system's databases.
int NoUser(const char *, passwd *, char *, size_t, passwd **found) { return *found = nullptr, 0; }
int NoGroup(const char *, group *, char *, size_t, group **found) { return *found = nullptr, 0; }
int NoUid(uid_t, passwd *, char *, size_t, passwd **found) { return *found = nullptr, 0; }
int NoGid(gid_t, group *, char *, size_t, group **found) { return *found = nullptr, 0; }
const tesk::AceNameDirectory kNoNames{NoUser, NoGroup, NoUid, NoGid};

void Check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const tesk::AceExpression stored(text.data(), static_cast<int64_t>(text.size()));
  const auto tokens = stored.Parse();
  char *readable = nullptr;
  Check((stored.ToInfix(&readable, kNoNames) == 0) == tokens.has_value());
  if (readable != nullptr) {
    std::vector<char> back(tesk::AcePostfixBufferSize(strlen(readable)));
    Check(tesk::AceInfixToPostfix(readable, back.data(), back.size(), kNoNames) == 0);
    const auto again = tesk::AceExpression(back.data(), strlen(back.data())).Parse();
    Check(again.has_value() && again->size() == tokens->size());
    for (size_t i = 0; i < tokens->size(); ++i) {
      Check((*again)[i].kind == (*tokens)[i].kind && (*again)[i].value == (*tokens)[i].value);
    }
    delete[] readable;
  }

  const std::string infix = text.substr(0, text.find('\0'));
  std::vector<char> out(tesk::AcePostfixBufferSize(infix.size()));
  if (tesk::AceInfixToPostfix(infix.c_str(), out.data(), out.size(), kNoNames) == 0) {
    Check(tesk::AceExpression(out.data(), strlen(out.data())).IsValid());
  } else {
    Check(out[0] == 0);
  }
  return 0;
}
