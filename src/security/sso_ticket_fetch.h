// Exchanging a single sign-on token for tickets: for each cluster of a
// clusters file the token is posted over verified HTTPS to the cluster's
// location servers (port 7443), the ticket that comes back is written to
// the user's ticket file and the fresh token replaces the token file.
// The files are never opened through a symbolic link, are written through
// new private temporary files and must belong to the user.
#pragma once

#include <cstdint>
#include <string>

#include "security.pb.h"

namespace tesk {

struct SsoFetchRequest {
  std::string callerText;       // empty: not sent
  std::string tokenPath;        // empty: "/tmp/teskToken"
  std::string ticketPath;       // empty: "/tmp/teskticket_0"
  std::string clustersPath;     // empty: the install folder's clusters file
  std::string trustStorePath;   // empty: the install folder's trust store
  std::string refreshTokenPath; // empty: none
  bool verbose = false;
  // Time-outs of every exchange, so a fetch never hangs.
  long connectTimeoutMs = 10000;
  long totalTimeoutMs = 30000;
};

// 0 when the ticket file was written (or another thread refreshed it
// meanwhile), -1 otherwise.
int FetchTicketsFromJwt(const SsoFetchRequest &request);

// One exchange with one address: 0 when a ticket line was written, -1 when
// the reply has none, libcurl's code when the transfer failed, the reply's
// error code when it is not 0.
int ExchangeJwtForTicket(const std::string &address, const SsoFetchRequest &request,
                         const std::string &clusterName, const std::string &ticketTemp,
                         bool append);

// The two writes of an exchange. The ticket line "cluster ticket" goes to
// `ticketPath` (after its lines when `append`): 0, or -1 when the reply has
// no ticket, no path is given or the write fails. The reply's new token and
// a line end replace `tokenPath`: 0 or -1 likewise.
int WriteTicketLine(const fs::GetJwtTicketResponse &reply, const std::string &clusterName,
                    const std::string &ticketPath, bool append);
int WriteJwtTokenFile(const fs::GetJwtTicketResponse &reply, const std::string &tokenPath);

// libcurl's write callback: appends the received bytes to the std::string
// `body`; 0 (the transfer then fails) when no memory can be had.
size_t AppendHttpBody(char *data, size_t size, size_t count, void *body);
// "%d.%d.%d.%d" of a host-order IPv4 value, most significant byte first
// (`out` has room for 16 bytes).
void FormatIpv4(char *out, uint32_t value);
// Local time "YYYY-MM-DD hh:mm:ss,mmm" in one static buffer.
const char *SsoLogTime();

// Base64 with '=' padding and no line breaks; decoding refuses a text whose
// length is not a multiple of 4 (false).
std::string Base64Encode(const std::string &bytes);
bool Base64Decode(const std::string &text, std::string *bytes);

// Reads a file that must be a regular file of the calling user, not a link.
// 0 or an errno value.
int ReadOwnFile(const std::string &path, std::string *text);
// Replaces `path` with `text` through a new private temporary file beside it.
// 0 or an errno value.
int ReplaceOwnFile(const std::string &path, const std::string &text);

}  // namespace tesk
