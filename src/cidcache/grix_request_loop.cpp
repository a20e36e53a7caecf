// The one retry loop of the location-server requests.
#include "cidcache/grix_request_rules.h"

#include "cidcache/cid_cache.h"
#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"
#include "cidcache/grix_peer_text.h"
#include "cidcache/posix_client.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

void CidCache::CappedGrixBackoff(int *numTries, const char *function, int line) {
  ++*numTries;
  // On a hard mount the count goes 8, 9, 9, so no pause exceeds 9 s. A soft mount's count runs on,
  // as CallGrix gives up once it reaches 3.
  if (HardMountNow() && *numTries >= 10) *numTries = 9;
  LoggedGrixBackoff(function, line, *numTries, HardMountNow());
}

int CidCache::CallGrix(const GrixRequestRules &rules,
                       const google::protobuf::MessageLite &request,
                       google::protobuf::MessageLite *reply) {
  bool master = rules.master;
  // numTries is also passed by pointer to MoveToNextGrix, so it can change there too.
  // tryAgainAnswers counts answers apart from it, and `pending` is what a soft mount returns when
  // it gives up at the bottom of the loop.
  int numTries = 0;
  int tryAgainAnswers = 0;
  int pending = 0;
  // Where nothing may pause, the report worker moves past the server.
  auto handOff = [this](RpcBinding *failed, bool toMaster, bool invalidate) {
    // Everything is captured by value and the try count is a fresh one, because the report may run
    // after this call has returned and its locals are gone.
    Posix().reports.Post([this, failed, toMaster, invalidate] {
      int tries = 0;
      MoveToNextGrix(failed, &tries, toMaster, invalidate);
    });
  };
  for (;;) {
    if (!rules.keepsReply) reply->Clear();
    RpcBinding *binding = nullptr;
    const int e = rules.send ? rules.send(master, &binding)
                             : SendToGrix(rules.program, rules.procedure, request, reply, master,
                                          &binding);
    char peer[kPeerTextSize];
    GrixPeerText(binding, peer, sizeof peer);
    // The status is read only when an answer came. Without statusOf it is 0, which no rule
    // retries, so any answer ends the request.
    const int s = e == 0 && rules.statusOf ? rules.statusOf(*reply) : 0;
    const GrixTry now{peer, e, s, numTries, binding};
    if (rules.sent) rules.sent(now);
    // Ticket errors are handled before any server is moved past, and they end the request on a
    // hard mount too.
    if (IsTicketError(e) && rules.ticketed) {
      rules.ticketed(now);
      if (!rules.keepsReply) reply->Clear();
      return e;
    }
    if (IsTicketError(e)) {
      TESK_TRACE(Cidcache, Error,
                 "%s failed since there is %s to reach GRIX. Use tesklogin to obtain a ticket "
                 "and retry",
                 rules.ticketSubject, TicketErrorName(e));
      if (!rules.keepsReply) reply->Clear();
      return e;
    }
    if (e == kRpcErrorReply && rules.unsupported) {
      rules.unsupported(now);
      if (!rules.keepsReply) reply->Clear();
      return e;
    }
    const bool missing = rules.retriesMissing && (s == kGrixNoSuchContainer || s == kGrixTryAgain);
    const bool retried = missing || s == kGrixRetry || s == kGrixNotMaster ||
                         (s == kGrixServerRetry && rules.serverRetry != ServerRetry::kEnds);
    bool exhausted = false;
    if (e != 0 || (s == kGrixNotMaster && rules.notMaster != NotMaster::kToMaster)) {
      if (rules.failed) rules.failed(now);
      if (rules.neverPauses) {
        handOff(binding, master, e != 0);
        return e != 0 ? e : s;
      }
      if (s == kGrixNotMaster && rules.notMaster == NotMaster::kAsErrorToMaster) master = true;
      // The last argument is true only for an RPC error, so a server that merely is not the master
      // is not set aside.
      exhausted = MoveToNextGrix(binding, &numTries, master, e != 0);
      if (rules.movedOn) rules.movedOn(now, exhausted);
      if (exhausted && !HardMountNow() && rules.exhaustedIsTryAgain) return kGrixTryAgain;
      const bool backsOff = e != 0 && (HardMountNow() || !rules.softMountNoPause);
      if (backsOff && rules.pause) {
        rules.pause(numTries);
      } else if (backsOff) {
        // `exhausted` asks for the regular back-off, so a hard mount waits the growing time only
        // once no server is left and 1 s otherwise. A soft mount with none left does not sleep, as
        // it is about to give up.
        LoggedGrixFastBackoff(rules.function, __LINE__, exhausted, numTries, HardMountNow(),
                              HardMountNow() || !exhausted);
      }
      if (!rules.keepsReply) reply->Clear();
      // Comes after the move and the pause, so the next request already starts from another
      // server.
      if (e == kRpcErrorReply && rules.errorReplyEnds) return e;
      pending = e == 0 ? s : rules.errorIsTryAgain ? kGrixTryAgain : e;
    } else if (!retried) {
      if (rules.answered) rules.answered(now);
      return s;
    } else {
      if (rules.retried) rules.retried(now);
      pending = s;
      const bool counted = rules.retryAnswer == RetryAnswer::kCounted;
      if (counted && s != kGrixNotMaster) ++numTries;
      if (missing) {
        if (++tryAgainAnswers >= kMaxTryAgainAnswers) return s;
        ++numTries;
        LoggedGrixBackoff(rules.function, __LINE__, numTries, HardMountNow());
      } else if (s == kGrixNotMaster) {
        // Nothing sets `master` back to false, so the remaining tries of this request all ask the
        // master.
        master = true;
        if (rules.neverPauses) {
          handOff(binding, true, false);
          return s;
        }
        exhausted = MoveToNextGrix(binding, &numTries, true, false);
      } else if (s == kGrixServerRetry && rules.serverRetry == ServerRetry::kMovesOn) {
        exhausted = MoveToNextGrix(binding, &numTries, master, true);
      } else {
        // This can change the mount kind, so the code below calls HardMountNow() anew each time
        // instead of keeping an earlier result.
        UpgradeToHardMountOn3();
        if (rules.retryAnswer == RetryAnswer::kCountedFirst ||
            rules.retryAnswer == RetryAnswer::kCountedToThird) {
          ++numTries;
          // The two rules differ when a server move has already raised the count to 3: this answer
          // makes it 4, which ends the request under kCountedFirst but passes the equality test of
          // kCountedToThird.
          const bool third = rules.retryAnswer == RetryAnswer::kCountedFirst ? numTries >= 3
                                                                              : numTries == 3;
          if (!HardMountNow() && third) return s;
          if (!master) {
            exhausted = MoveToNextGrix(binding, &numTries, false, true);
            // A soft mount left without a server then reports kGrixTryAgain instead of the retry
            // answer itself.
            pending = kGrixTryAgain;
          } else if (rules.boundedAtMaster && SoftMountTryAgainSpent(&tryAgainAnswers)) {
            return s;
          } else if (rules.neverPauses) {
            return s;
          } else if (rules.pause) {
            rules.pause(numTries);
          } else {
            LoggedGrixBackoff(rules.function, __LINE__, numTries, HardMountNow());
          }
        } else if (rules.retryAnswer == RetryAnswer::kEndsAfterPause) {
          if (master) {
            ++numTries;
            if (HardMountNow() && numTries >= 10) numTries = 9;
            LoggedGrixFastBackoff(rules.function, __LINE__, false, numTries, HardMountNow(), true);
          } else {
            // Whether a server is left does not matter here, since the request ends with this
            // answer either way.
            MoveToNextGrix(binding, &numTries, false, true);
          }
          if (rules.answered) rules.answered(now);
          return s;
        } else if (rules.retryAnswer == RetryAnswer::kCountedFast) {
          ++numTries;
          if (rules.startup && GetCidCacheSettings().softMount.load()) {
            LoggedGrixBackoff(rules.function, __LINE__, numTries, true);
          } else if (master) {
            LoggedGrixFastBackoff(rules.function, __LINE__, false, numTries, HardMountNow(), true);
          } else {
            exhausted = MoveToNextGrix(binding, &numTries, false, true);
            if (exhausted && !HardMountNow()) return kGrixTryAgain;
          }
        } else if (rules.retryAnswer == RetryAnswer::kThirdTryEnds) {
          // Tested before this answer is counted, so 3 means three tries were counted earlier.
          if (!HardMountNow() && numTries == 3) return s;
          if (master) {
            if (SoftMountTryAgainSpent(&tryAgainAnswers)) return s;
            ++numTries;
            LoggedGrixBackoff(rules.function, __LINE__, numTries, HardMountNow());
          } else {
            exhausted = MoveToNextGrix(binding, &numTries, false, true);
            if (exhausted && !HardMountNow()) return kGrixTryAgain;
          }
        } else if (rules.retryAnswer == RetryAnswer::kBoundedAfter) {
          if (master) {
            // Holds a hard mount at 9 by not counting past it, where CappedGrixBackoff counts to
            // 10 and steps back.
            if (!(HardMountNow() && numTries == 9)) ++numTries;
            LoggedGrixBackoff(rules.function, __LINE__, numTries, HardMountNow());
          } else {
            exhausted = MoveToNextGrix(binding, &numTries, false, true);
          }
        } else if (counted) {
          if (master) LoggedGrixBackoff(rules.function, __LINE__, numTries, HardMountNow());
          else exhausted = MoveToNextGrix(binding, &numTries, false, true);
        } else if (SoftMountTryAgainSpent(&tryAgainAnswers)) {
          return s;
        } else if (master) {
          CappedGrixBackoff(&numTries, rules.function, __LINE__);
          // A soft mount at the master starts with the count at 0, pauses at 1, 2 and 3, and after
          // the third pause leaves through the check at the end of the loop with the retry answer.
          exhausted = !HardMountNow() && numTries >= 3;
        } else {
          exhausted = MoveToNextGrix(binding, &numTries, false, true);
        }
      }
    }
    const bool notReady = s == kGrixRetry || s == kGrixServerRetry;
    // kBoundedAfter counts the answer only now, after its pause or move, and includes
    // kGrixServerRetry even when that led straight to the next server. After an RPC error the
    // status is 0, so errors are not counted.
    if (rules.retryAnswer == RetryAnswer::kBoundedAfter && notReady &&
        SoftMountTryAgainSpent(&tryAgainAnswers)) {
      return s;
    }
    // `exhausted` starts as false on each turn, so only the outcome of this try counts. A hard
    // mount does not leave here: it goes round again until an answer or one of the returns above
    // ends the request.
    if (!HardMountNow() && (exhausted || rules.softMountOneTry)) return pending;
  }
}

}  // namespace tesk
