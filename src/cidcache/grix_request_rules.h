// The rules by which one location-server request is sent again: which
// answers it retries and how, and the lines it writes on the way; the
// loop that follows them is CidCache::CallGrix.
#pragma once

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "common.pb.h"

namespace tesk {

class RpcBinding;

// One try as the caller's lines see it.
struct GrixTry {
  const char *peer;  // "ip:port" of the server asked, "INVALID IP:PORT" without one
  int error;         // the RPC error, 0 when an answer came
  int status;        // the answer's status, 0 after an RPC error
  int numTries;      // the tries counted before this one's outcome
  RpcBinding *binding;  // the binding used, null without one
};

using GrixLine = std::function<void(const GrixTry &)>;

// What a request does with answer 119 (the server asks to retry).
enum class ServerRetry {
  kEnds,     // it is the answer
  kAsRetry,  // as answer 3: back off at the master, else the next server
  kMovesOn,  // the next server at once
};

// What a request does with answer 30 (the server is not the master).
enum class NotMaster {
  kToMaster,  // the master is asked from then on
  // As an RPC error, but the server is not set aside and no back-off is
  // taken (kAsErrorToMaster: and the master is asked from then on).
  kAsError,
  kAsErrorToMaster,
};

// How a request retries answer 3 (the server is not ready yet).
enum class RetryAnswer {
  // A soft mount gives up after kMaxTryAgainAnswers of them, or after three
  // back-offs at the master, each of at most 9 s.
  kBounded,
  // Answers 3 and 119 count one more try first; at the master answer 3 is
  // backed off (up to 90 s) as often as it comes.
  kCounted,
  // A soft mount gives up at the third try. At the master it counts toward
  // kMaxTryAgainAnswers, then one more try is backed off (up to 90 s);
  // elsewhere the next server is tried, and 11 ends the request of a soft
  // mount when none is left.
  kThirdTryEnds,
  // At the master one more try (held at 9 on a hard mount) is backed off,
  // elsewhere the next server is tried; after either, answers 3 and 119
  // count toward kMaxTryAgainAnswers.
  kBoundedAfter,
  // Answer 3 counts one more try first, and a soft mount gives up from the
  // third try on. At the master it is backed off (up to 90 s); elsewhere
  // the next server is tried, and a soft mount left without one ends with
  // 11.
  kCountedFirst,
  // As kCountedFirst, but a soft mount gives up only at the third try
  // itself, not at a later one that server moves counted past it.
  kCountedToThird,
  // Answer 3 is the answer, after a fast back-off at the master (one more
  // try, held at 9 on a hard mount) or a move past any other server.
  kEndsAfterPause,
  // Answer 3 counts one more try; at the master it takes a fast back-off,
  // elsewhere the next server is tried, and a soft mount left without one
  // ends with 11.
  kCountedFast,
};

// The status of a reply of type `Reply`.
template <typename Reply>
int StatusOfReply(const google::protobuf::MessageLite &reply) {
  return static_cast<const Reply &>(reply).status();
}

// Whatever the rules, a ticket error ends the request after the ERROR line
// "<ticketSubject> failed since there is <reason> to reach GRIX. Use
// tesklogin to obtain a ticket and retry"; an RPC error moves to the next
// server after a fast back-off; answer 3 turns a cache that is not soft-
// mounted to a hard mount; answer 30 moves to the master. A soft mount
// gives up once the servers are exhausted. Unless `keepsReply`, the reply
// is cleared before each try and when the request ends with an error.
struct GrixRequestRules {
  using StatusOf = std::function<int(const google::protobuf::MessageLite &reply)>;

  GrixRequestRules(const char *function, const char *ticketSubject, uint16_t procedure,
                   StatusOf statusOf)
      : function(function), ticketSubject(ticketSubject), procedure(procedure),
        statusOf(std::move(statusOf)) {}

  const char *function;       // named by the back-off lines
  const char *ticketSubject;  // what the ticket-error line says failed
  uint16_t procedure;
  StatusOf statusOf;  // empty: every answer ends it
  uint16_t program = fs::GrixProgramId;
  bool master = false;  // asked of the master from the first try
  ServerRetry serverRetry = ServerRetry::kEnds;
  NotMaster notMaster = NotMaster::kToMaster;
  RetryAnswer retryAnswer = RetryAnswer::kBounded;
  bool softMountOneTry = false;  // a soft mount ends after the first try not answered
  // Answers 2 and 11 are asked again of the same server after a back-off
  // (up to 90 s), at most kMaxTryAgainAnswers of them on any mount.
  bool retriesMissing = false;
  // A soft mount left without a server after an RPC error ends with 11,
  // before the back-off (errorIsTryAgain: after it).
  bool exhaustedIsTryAgain = false;
  bool errorIsTryAgain = false;
  // An error reply (40) ends the request after its move and back-off.
  bool errorReplyEnds = false;
  // A soft mount moves past a server that gave an RPC error at once.
  bool softMountNoPause = false;
  // The cache's start-up: with kCountedFast and the softMount setting on,
  // answer 3 backs off as on a hard mount, wherever it came from.
  bool startup = false;
  // When set, sends the request in place of SendToGrix.
  std::function<int(bool master, RpcBinding **used)> send;
  // With kCountedFirst and kCountedToThird, a soft mount also gives up
  // after kMaxTryAgainAnswers answers 3 at the master.
  bool boundedAtMaster = false;
  // When set, the pause in place of the back-offs after an RPC error and
  // an answer 3 at the master, given the tries counted.
  std::function<void(int numTries)> pause;
  // Nothing may pause (a dispatcher slot): an answer 3 ends the request
  // where it would back off, and an RPC error or answer 30 ends it once
  // the move past the server is handed to the report worker.
  bool neverPauses = false;
  bool keepsReply = false;
  GrixLine ticketed;     // when set, the ticket-error line in place of the standard one
  GrixLine sent;         // after each exchange
  GrixLine failed;       // on an RPC error (or 30 taken as one), before moving on
  GrixLine retried;      // on an answer retried (3, 30 and as the rules say 2, 11, 119)
  GrixLine answered;     // on the answer that ends the request
  // After the move past a server (an RPC error, or 30 taken as one), with
  // whether none is left.
  std::function<void(const GrixTry &, bool exhausted)> movedOn;
  GrixLine unsupported;  // when set, an error reply (40) ends the request after it
};

}  // namespace tesk
