// The send-buffer reference a topic partition handle keeps for producers.
#include "streams/producer/send_buffer.h"
#include "streams/tolvan_topic_feed.h"

namespace tesk {

TolvanSendBuffer *TolvanTopicFeed::GetSendBuffer() {
  if (!sendBufferAllowed_) return nullptr;
  std::lock_guard<std::mutex> lock(sendBufferLock_);
  if (sendBuffer_ != nullptr) sendBuffer_->Ref();
  return sendBuffer_;
}

void TolvanTopicFeed::SetSendBuffer(TolvanSendBuffer *buffer, void *env) {
  if (!sendBufferAllowed_) return;
  TolvanSendBuffer *previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(sendBufferLock_);
    if (sendBuffer_ == buffer) return;
    previous = sendBuffer_;
    buffer->Ref();
    sendBuffer_ = buffer;
  }
  // Dropping the last reference flushes the buffer: never under the lock.
  if (previous != nullptr) previous->Unref(env);
}

void TolvanTopicFeed::ReleaseSendBuffer(void *env) {
  TolvanSendBuffer *previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(sendBufferLock_);
    previous = sendBuffer_;
    sendBuffer_ = nullptr;
  }
  if (previous != nullptr) previous->Unref(env);
}

}  // namespace tesk
