// The consumer-group requests of the client base: each goes to the stream
// server of the stream's first tablet (the one holding the empty row key)
// with the caller's identity set.
#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/inode/inode.h"
#include "hdfs/hdfs_handles.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/stream_clusters.h"
#include "streams/tolvan_client.h"
#include "table/stream/stream_server_calls.h"
#include "table/stream/table_stream_view.h"
#include "table/table_open.h"
#include "table/tablet_cache.h"

namespace tesk {

namespace {

constexpr KeyBytes kMetaKey{};

// Opens the stream, sets the identity and runs `call` on its table view.
template <typename Call>
int OnStream(TolvanClient *client, const std::string &path, Call call) {
  CachedStream *stream = nullptr;
  int err = client->OpenStreamAndCache(path, true, &stream);
  if (err != 0) return err;
  err = client->SetCallerIdentity(stream->client());
  if (err == 0) {
    TableStreamView view(stream->client(), TableOf(stream->inode));
    err = call(stream, &view);
  }
  client->CloseStream(stream, err);
  return err;
}

}  // namespace

void TolvanClient::SendJoinGroupRequest(fs::JoinGroupRequest *request,
                                        fs::JoinGroupResponse *response) {
  CachedStream *stream = nullptr;
  const std::string &path = config().consumerDefaultStream();
  int err = OpenStreamAndCache(path, true, &stream);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "OpenStreamAndCache failed with error %d", err);
    response->set_status(fs::STREAM_UNAVAILABLE);
    return;
  }
  err = SetCallerIdentity(stream->client());
  if (err == 0) {
    TableStreamView view(stream->client(), TableOf(stream->inode));
    err = StreamServerCalls(stream->client()).TolvanJoinGroup(&view, kMetaKey, request, response);
  }
  CloseStream(stream, err);
  switch (err) {
    case 0: return;
    case kDenied: response->set_status(fs::STREAM_AUTHORIZATION_FAILED); return;
    case kInvalid: response->set_status(fs::ARGUMENTS_INVALID); return;
    case kSymlinkLoop: response->set_status(fs::FUNCTION_UNAVAILABLE); return;
    default: response->set_status(fs::RPC_FAILURE); return;
  }
}

int TolvanClient::SendSubscriptionRequest(const std::string &streamPath,
                                          fs::SubscriptionRequest *request,
                                          fs::SubscriptionResponse *response) {
  return OnStream(this, streamPath, [&](CachedStream *stream, TableStreamView *view) {
    return StreamServerCalls(stream->client())
        .TolvanSubscription(view, kMetaKey, request, response);
  });
}

int TolvanClient::SendSubscriptionUpdateAck(const std::string &streamPath,
                                            fs::SubscriptionUpdateAck *ack) {
  return OnStream(this, streamPath, [&](CachedStream *stream, TableStreamView *view) {
    return StreamServerCalls(stream->client()).TolvanSubscriptionAck(view, kMetaKey, ack);
  });
}

int TolvanClient::LookupMetaTablet(const std::string &streamPath, fs::FidMsg *tablet) {
  return OnStream(this, streamPath, [&](CachedStream *, TableStreamView *view) {
    TabletEntry entry;
    const int err = view->GetTablet(kMetaKey, &entry);
    if (err != 0) {
      TESK_TRACE(StreamsClient, Error, "GetTabletEntry failed with error %d", err);
      return err;
    }
    ToFidMsg(entry.fid, tablet);
    return 0;
  });
}

int TolvanClient::FindMetaServerId(const std::string &streamPath, RpcBinding **binding) {
  *binding = nullptr;
  TabletEntry entry;
  FennClient *client = nullptr;
  // The stream is released with the tablet look-up's outcome; the binding
  // is the cluster client's, which outlives it.
  int err = OnStream(this, streamPath, [&](CachedStream *stream, TableStreamView *view) {
    client = stream->client();
    const int found = view->GetTablet(kMetaKey, &entry);
    if (found != 0) {
      TESK_TRACE(StreamsClient, Error, "GetTabletEntry in FindMetaServerId failed with error %d",
                 found);
    }
    return found;
  });
  if (err != 0) return err;
  ClientLocations *locations = client->locations();
  if (locations == nullptr) return kInvalid;
  int index = 0;
  *binding = locations->GetBinding(entry.fid.cid, true, &index, &err, false);
  return *binding != nullptr ? 0 : (err != 0 ? err : kNoEntry);
}

int TolvanClient::SetThreadUserForPath(StreamJavaSide *java, const std::string &path) {
  HdfsClient *cluster = StreamClusterForPath(path);
  if (cluster == nullptr) return kInvalid;
  return java != nullptr ? java->SetThreadUser(cluster->client) : 0;
}

}  // namespace tesk
