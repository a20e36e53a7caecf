// Test support: the message rows program 37 fetches back from a tablet of
// a stream table, and the messages of each row as the simulated server
// reads them with its own code.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fs/cache/plain_fid.h"
#include "testcluster/programs/message_document.h"

namespace tesk {

class FennClient;

namespace testing_streams {

// {key, family payloads} of every row of the tablet, in order.
std::vector<std::pair<std::string, std::string>> FetchTabletRows(FennClient *client,
                                                                 const PlainFid &tablet);

struct FetchedMessage {
  int64_t offset = 0;
  testcluster::SimMessage message;
  int64_t rowTime = 0;
};
// The messages of every feed of `topic` in the tablet, in fetch order,
// numbered from their rows' first offsets; feeds by feed id.
std::map<int32_t, std::vector<FetchedMessage>> FetchFeedMessages(FennClient *client,
                                                                 const PlainFid &tablet,
                                                                 const std::string &topic);

}  // namespace testing_streams
}  // namespace tesk
