// The simulated table server's own reading of a message row's document
// (one batch of a stream feed): only the top-level fields the server acts
// on, the message count "c", the producer id "i" and batch sequence "s" of
// an idempotent producer and the producer-id expiry mark "expireIdProd".
// Documents whose body is compressed are not read.
#pragma once

#include <string_view>

#include "testcluster/stream_feeds.h"

namespace tesk {
namespace testcluster {

// False when the document does not read or has no message count.
bool ReadMessageFields(std::string_view document, SimMessageFields *out);

}  // namespace testcluster
}  // namespace tesk
