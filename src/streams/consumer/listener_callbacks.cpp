/*
 * Ends the life of callbacks: counted ones go with their last reference, while a commit callback
 * reports, drops its entries and, if one-shot, is deleted.
 */
#include "streams/consumer/listener_callbacks.h"

#include "streams/tolvan_topic_feed.h"

namespace tesk {

void RefCountedCallback::Release(void *env) {
  // fetch_sub returns the count before the decrement, so 1 means the last reference.
  if (refCount_.fetch_sub(1) != 1) return;
  ReleaseResources(env);
  delete this;
}

void ListenerCommitCallback::ReleaseEntries(void *, bool) { ClearEntries(); }

void ListenerCommitCallback::ClearEntries() {
  for (TolvanTopicFeed *feed : feeds) delete feed;
  feeds.clear();
  offsets.clear();
  metadatas.clear();
}

void CompleteCommitCallback(void *env, ListenerCommitCallback *callback, int error,
                            bool delivered) {
  if (callback == nullptr) return;
  callback->OnCompletion(env, error, delivered);
  callback->ReleaseEntries(env, callback->deleteWhenDone);
  if (callback->deleteWhenDone) delete callback;
}

}  // namespace tesk
