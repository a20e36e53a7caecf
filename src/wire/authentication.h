// The rules of the secure-server challenge-response around its messages:
// who rotates the session key, how the opening side checks the reply, and
// which of two session keys a side keeps.
#pragma once

#include <cstdint>
#include <string>

#include "security.pb.h"

namespace tesk {

// Serving side: it takes the key-rotation duty unless the request names a
// peer id larger than its own authentication id.
bool ServerRotatesSessionKey(uint64_t own_id, const fs::AuthenticationReq &request);

// Serving side: the reply to `request` (which must carry `challenge`):
// status 0, challenge + 1, `session_key`, and `clientrotateskey` the
// opposite of the server's duty.
void FillAuthenticationResp(const fs::AuthenticationReq &request,
                            bool server_rotates, const fs::Key &session_key,
                            fs::AuthenticationResp *reply);

// Opening side: 0 when `reply` answers `challenge`; its non-zero status;
// 22 (EINVAL) when status, challenge response or session key is missing;
// 13 (EACCES) for a wrong challenge response. On 0, `*client_rotates` is
// true when `clientrotateskey` is true or absent.
int CheckAuthenticationResp(uint64_t challenge,
                            const fs::AuthenticationResp &reply,
                            bool *client_rotates);

// Orders session keys: a shorter key is smaller; keys of equal length
// compare byte by byte as unsigned values. Negative, 0 or positive.
int CompareSessionKeys(const std::string &a, const std::string &b);

}  // namespace tesk
