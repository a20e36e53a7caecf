#include "streams/stream_fetch.h"

#include <gtest/gtest.h>

#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "platform/inline_iov_array.h"
#include "streams/row_keys.h"
#include "table/stream/stream_server_calls.h"

namespace tesk {
namespace testing_streams {

std::vector<std::pair<std::string, std::string>> FetchTabletRows(FennClient *client,
                                                                 const PlainFid &tablet) {
  fs::MessageFetchRequest request;
  fs::FidMsg *fid = request.add_scanreqs()->mutable_tablet();
  fid->set_cid(tablet.cid);
  fid->set_cinum(tablet.cinum);
  fid->set_uniq(tablet.uniq);
  int index = 0, error = 0;
  RpcBinding *binding = client->locations()->GetBinding(tablet.cid, true, &index, &error, false);
  StreamServerCalls calls(client);
  fs::MessageFetchResponse response;
  InlineIovArray buffers(true);
  std::vector<std::pair<std::string, std::string>> rows;
  EXPECT_EQ(calls.TolvanMessageFetchRPC(binding, &request, &response, &buffers), 0);
  if (response.scanresps_size() != 1 || buffers.count() > 1) return rows;
  const char *at =
      buffers.count() ? static_cast<const char *>(buffers.entries()[0].iov_base) : nullptr;
  for (const fs::ScanRow &row : response.scanresps(0).rows()) {
    std::string key(at, row.keylen());
    at += row.keylen();
    std::string value;
    for (const fs::FamilyValueIndex &family : row.familyindexes()) {
      value.append(at, family.valuelen());
      at += family.valuelen();
    }
    rows.emplace_back(key, value);
  }
  return rows;
}

std::map<int32_t, std::vector<FetchedMessage>> FetchFeedMessages(FennClient *client,
                                                                 const PlainFid &tablet,
                                                                 const std::string &topic) {
  std::map<int32_t, std::vector<FetchedMessage>> feeds;
  for (const auto &[key, document] : FetchTabletRows(client, tablet)) {
    FeedRowKeyFields fields;
    int64_t first = -1;
    if (ParseFeedRowKeySeq(key, &fields, &first) != kSeqAssigned) {
      ADD_FAILURE() << "a fetched row without its offset";
      continue;
    }
    if (fields.topic != topic) continue;
    std::vector<testcluster::SimMessage> messages;
    int32_t type = 0;
    EXPECT_TRUE(testcluster::ReadMessages(document, &messages, &type));
    for (size_t i = 0; i < messages.size(); ++i) {
      feeds[fields.feed].push_back({first + static_cast<int64_t>(i), messages[i], 0});
    }
  }
  return feeds;
}

}  // namespace testing_streams
}  // namespace tesk
