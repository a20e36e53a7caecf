/*
 * Both ends of the challenge exchange take their rules from here, and no state is kept between
 * calls. The serving side first settles who rotates the key and then hands that result to the
 * reply builder, which sends its inverse; the opening side reads it back while checking the reply.
 */
#include "wire/authentication.h"

#include <cerrno>
#include <cstring>

namespace tesk {

bool ServerRotatesSessionKey(uint64_t own_id,
                             const fs::AuthenticationReq &request) {
  // Equal ids leave the duty here: with own id 7, a request naming 7, 5 or no peer gives true, one
  // naming 8 gives false.
  return !(request.has_peerid() && own_id < request.peerid());
}

void FillAuthenticationResp(const fs::AuthenticationReq &request,
                            bool server_rotates, const fs::Key &session_key,
                            fs::AuthenticationResp *reply) {
  reply->set_status(0);
  reply->set_challengeresponse(request.challenge() + 1);
  *reply->mutable_sessionkey() = session_key;
  reply->set_clientrotateskey(!server_rotates);
}

int CheckAuthenticationResp(uint64_t challenge,
                            const fs::AuthenticationResp &reply,
                            bool *client_rotates) {
  // A non-zero status is tested first, so an error reply that lacks the other fields returns its
  // own status and not EINVAL.
  if (reply.has_status() && reply.status() != 0) return reply.status();
  if (!reply.has_status() || !reply.has_challengeresponse() ||
      !reply.has_sessionkey()) {
    return EINVAL;
  }
  if (reply.challengeresponse() != challenge + 1) return EACCES;
  *client_rotates = !reply.has_clientrotateskey() || reply.clientrotateskey();
  return 0;
}

int CompareSessionKeys(const std::string &a, const std::string &b) {
  // Length decides before content, so "b" sorts before "aa", and memcmp only sees buffers of equal
  // length.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return memcmp(a.data(), b.data(), a.size());
}

}  // namespace tesk
