// Writing ticket, token and key files: the line formats, and the one safe
// way to put a file in place (a fresh temporary file of mode 0600 created
// exclusively next to the target, written, flushed and renamed over it).
// The server-ticket and single sign-on writers go through these.
#pragma once

#include <string>

#include "security.pb.h"

namespace tesk {

namespace fs {
class Security;
}

// "cluster base64\n" for `tk` (encoded with keyFileKey). 0 or an error.
int FormatTicketFileLine(fs::Security *security, const std::string &cluster,
                         const fs::TicketAndKey &tk, std::string *line);

// The base64 text of a key file holding `key`, with its newline.
int FormatKeyFileText(fs::Security *security, const fs::Key &key, std::string *text);

// Replaces `path` with `content`: the file never exists with other modes or
// other contents under its name, and no name another user could have
// created or linked beforehand is opened. 0 or an error number.
int WriteFileAtomically(const std::string &path, const std::string &content);

}  // namespace tesk
