// Handles of the stream C API made and ended the way every test of it
// does, failing the test on an error.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tesk/streams.h"

namespace tesk {
namespace testing_streams {

using Settings = std::vector<std::pair<const char *, const char *>>;

// A configuration that reads from the earliest offset, with `more` set.
streams_config_t EarliestConfig(const Settings &more);
// A consumer of EarliestConfig(`more`).
streams_consumer_t NewCConsumer(const Settings &more);
// Destroys `consumer` and waits until its threads ended.
void DestroyCConsumer(streams_consumer_t consumer);
streams_topic_partition_t NewPartition(const std::string &topic, int32_t id);
// One poll of `consumer` waiting at most `timeoutMs`: `each` is called with
// every record it brought and the record's message count, then the record is
// destroyed. The number of records.
uint32_t PollRecords(streams_consumer_t consumer, int64_t timeoutMs,
                     const std::function<void(streams_consumer_record_t, uint32_t)> &each);

}  // namespace testing_streams
}  // namespace tesk
