// Administration through the asynchronous API over a real file-system
// client: the path of a file id, chunks imported into an open file,
// object-store accounts and buckets with their names checked and copied,
// and the interface reports.
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "async/api/async_api.h"
#include "fenn_async_fixture.h"
#include "fileserver.pb.h"

namespace tesk {
namespace testing_asyncfenn {
namespace {

using testcluster::AsyncHost;
using testcluster::Outcome;
using testcluster::SimFid;
using testcluster::StandInByte;

// Runs asynchronous calls against a simulated cluster and checks three things: the error the
// completion receives, the values handed over while it runs, and the requests counted at the
// cluster's switchboard. A queued operation gets a Seen on the test's stack as its data pointer;
// the completion fills it in and releases the promise, and Wait blocks until then. Invalid
// arguments also arrive through the completion, so the starting call is expected to return 0 even
// where the operation fails. The interface reports differ: their callbacks are checked as soon as
// the call returns, with no wait.
constexpr uint16_t kSetattrProc = 2;
constexpr uint16_t kAllocateFidProc = 19;
constexpr uint16_t kImportFileChunkProc = 50;
constexpr uint64_t kChunk = 8192;

// What an operation's completion saw.
struct Seen {
  // Can be set once and waited on once, so a Seen serves a single operation.
  std::promise<int32_t> done;
  // Address of the caller's own pointer variable, set before the operation starts. It stays null
  // when no error text is expected, and Done then skips the copy.
  char **errorText = nullptr;
  char **path = nullptr;
  std::string text;  // the error text or path, copied inside the completion
  int32_t again = -1;
};

// The text is copied before set_value, because set_value releases the waiting test, which may then
// read the Seen or let it go out of scope.
void Done(void *data, int32_t error) {
  auto *seen = static_cast<Seen *>(data);
  if (seen->errorText != nullptr && *seen->errorText != nullptr) seen->text = *seen->errorText;
  seen->done.set_value(error);
}

// Unlike Done, this needs seen->path to be set. A null path is recorded as "(null)", since a
// std::string cannot be built from a null pointer and the test must tell it from an empty path.
void PathDone(void *data, int32_t error, int32_t again) {
  auto *seen = static_cast<Seen *>(data);
  seen->again = again;
  seen->text = *seen->path != nullptr ? *seen->path : "(null)";
  seen->done.set_value(error);
}

int32_t Wait(Seen *seen) { return seen->done.get_future().get(); }

// A client whose object-store administration records what it was given.
class RecordingClient : public FennAsyncClient {
 public:
  using FennAsyncClient::FennAsyncClient;
  // Building the strings in names requires non-null pointers, so an absent text or third name must
  // already have become an empty string by the time it gets here. The error text is written
  // without a null check and takes at most 200 bytes including the terminator.
  int CreateS3Bucket(const char *bucket_text, const char *name, const char *second,
                     const char *third, int32_t value1, int32_t value2, void *, void *, char *,
                     size_t, char *error_text) override {
    names = {bucket_text, name, second, third};
    values = {value1, value2};
    snprintf(error_text, 200, "bucket %s exists", name);
    return 17;
  }
  int RemoveS3Bucket(const char *name, const char *second, char *) override {
    names = {name, second};
    return 0;
  }
  void GetLocalFileServerInterfaces(fs::ListInterfaceInfo *list) override {
    list->add_interfaces()->set_text5("eth0");
  }
  std::vector<std::string> names;
  std::vector<int32_t> values;
};

// A client without object-store administration.
class PlainClient : public AsyncClient {
 public:
  // No bucket or account call is overridden in this class, so those requests meet the base class's
  // behaviour, which the test sees as error 38.
  KrellRoute *krell_route() override { return nullptr; }
  GrixRoute *grix_route() override { return nullptr; }
  int AddCredentials(fs::CredentialsMsg *) override { return 0; }
  int GetUserPermission(const fs::FidMsg &, uint32_t, uint32_t *) override { return 0; }
  InodeTable *inode_table() override { return nullptr; }
  int InitClientThreadPools() override { return 0; }
};

class AdminOpsTest : public FennAsyncTest {};

TEST_F(AdminOpsTest, ThePathOfAFileIdIsTheCallersWhileTheCompletionRuns) {
  ASSERT_EQ(async_->CreateFile("/pathed.file", 0644), 0);
  fs::FidMsg found;
  FileAttr attr;
  std::string text;
  ASSERT_EQ(async_->Lookupfid("/pathed.file", true, false, false, nullptr, &found, &attr, &text),
            0);
  const FidRecord fid{found.cid(), found.cinum(), found.uniq()};
  // A non-null starting value proves that the call writes the pointer: the failing lookup below
  // must turn the same value into null.
  char *path = reinterpret_cast<char *>(1);
  Seen seen;
  seen.path = &path;
  ASSERT_EQ(AsyncGetPathFromFid(async_, &fid, &path, PathDone, &seen), 0);
  EXPECT_EQ(Wait(&seen), 0);
  EXPECT_EQ(seen.again, 0);
  EXPECT_EQ(seen.text, "/pathed.file");

  const FidRecord missing{kCidA, 999999, 1};
  char *none = reinterpret_cast<char *>(1);
  Seen failed;
  failed.path = &none;
  ASSERT_EQ(AsyncGetPathFromFid(async_, &missing, &none, PathDone, &failed), 0);
  const int32_t error = Wait(&failed);
  EXPECT_NE(error, 0);
  EXPECT_EQ(failed.again, error);
  EXPECT_EQ(failed.text, "(null)");
}

TEST_F(AdminOpsTest, ImportedChunksBecomeTheFilesAtTheirPlaces) {
  // The file keeps its data in its own id until chunks are imported.
  const FidRecord into = NewFile(kCidA, "import.into", 3 * kChunk, 0);
  // Two chunks' worth of data at a chunk size of 8192 gives the donor chunks 0 and 1, whose ids
  // are imported below.
  const FidRecord from = NewFile(kCidA, "import.from", 2 * kChunk, kChunk);
  testcluster::SimFileData donor;
  ASSERT_TRUE(cluster_->file_store().Get({from.cid, from.cinum, from.uniq}, &donor));
  const SimFid d0 = donor.chunks.at(0), d1 = donor.chunks.at(1);
  // The position in the array is the chunk index in the target file. The zero id leaves index 1
  // empty, so the donor's chunk 1 lands at index 2.
  const FidRecord chunks[] = {{d0.cid, d0.cinum, d0.uniq}, {0, 0, 0}, {d1.cid, d1.cinum, d1.uniq}};
  AsyncOpenFile *file = Open(into);
  ASSERT_NE(file, nullptr);
  // Counts are taken after the open, so the differences below cover only what the import sends.
  const size_t setattrs = cluster_->switchboard().Requests(28, kSetattrProc).size();
  const size_t allocations = cluster_->switchboard().Requests(28, kAllocateFidProc).size();
  const size_t imports = cluster_->switchboard().Requests(28, kImportFileChunkProc).size();
  Seen seen;
  ASSERT_EQ(AsyncImportFileChunks(file, chunks, 3, kChunk, Done, &seen), 0);
  EXPECT_EQ(Wait(&seen), 0);
  EXPECT_EQ(cluster_->switchboard().Requests(28, kSetattrProc).size() - setattrs, 1u);
  // One import a chunk, none for the empty entry, and no allocation.
  const auto sent = cluster_->switchboard().Requests(28, kImportFileChunkProc);
  ASSERT_EQ(sent.size() - imports, 2u);
  EXPECT_EQ(cluster_->switchboard().Requests(28, kAllocateFidProc).size(), allocations);
  fs::AllocateFidRequest last;
  // The last request belongs to the last array entry, hence index 2 with d1 as the chunk and the
  // target as the primary file.
  ASSERT_TRUE(last.ParseFromString(sent.back().message));
  EXPECT_EQ(last.chunkidx(), 2u);
  EXPECT_EQ(last.chunkfid().cinum(), d1.cinum);
  EXPECT_EQ(last.primaryfid().cinum(), into.cinum);
  testcluster::SimFileData data;
  ASSERT_TRUE(cluster_->file_store().Get({into.cid, into.cinum, into.uniq}, &data));
  EXPECT_EQ(data.chunkSize, kChunk);
  ASSERT_EQ(data.chunks.size(), 2u);
  EXPECT_EQ(data.chunks.at(0), d0);
  EXPECT_EQ(data.chunks.at(2), d1);
  // The open file reads through the imported chunks: chunk 1 is a hole.
  AsyncHost::Op op;
  host_->StartRead(file, 3 * kChunk, 0, &op);
  ASSERT_TRUE(host_->WaitAll());
  ASSERT_EQ(op.result, static_cast<int64_t>(3 * kChunk));
  for (uint64_t i = 0; i < 3 * kChunk; ++i) {
    // Bytes 8192 to 16383 fall in chunk 1 and must be zero. The others follow the pattern of the
    // target's cinum, not the donor's.
    const uint8_t want = i / kChunk == 1 ? 0 : StandInByte(into.cinum, i);
    ASSERT_EQ(op.buffer[i], want) << i;
  }

  // A refused chunk size imports nothing.
  cluster_->switchboard().Script(28, kSetattrProc, {Outcome::Status(13)});
  Seen refused;
  ASSERT_EQ(AsyncImportFileChunks(file, chunks, 3, kChunk, Done, &refused), 0);
  EXPECT_EQ(Wait(&refused), 13);
  // Still the two imports from the first call: the chunk size is set first, and its failure stops
  // the operation before any chunk is sent.
  EXPECT_EQ(cluster_->switchboard().Requests(28, kImportFileChunkProc).size() - imports, 2u);
  // No entries: the chunk size is set and nothing is imported.
  for (int32_t count : {0, -1}) {
    SCOPED_TRACE(count);
    const size_t before = cluster_->switchboard().Requests(28, kSetattrProc).size();
    Seen none;
    // A null array is accepted here because a count of 0 or -1 means no entry is read.
    ASSERT_EQ(AsyncImportFileChunks(file, nullptr, count, kChunk, Done, &none), 0);
    EXPECT_EQ(Wait(&none), 0);
    EXPECT_EQ(cluster_->switchboard().Requests(28, kSetattrProc).size() - before, 1u);
    EXPECT_EQ(cluster_->switchboard().Requests(28, kImportFileChunkProc).size() - imports, 2u);
  }
  // A chunk size of 0: 22 at once.
  Seen noSize;
  ASSERT_EQ(AsyncImportFileChunks(file, chunks, 3, 0, Done, &noSize), 0);
  EXPECT_EQ(Wait(&noSize), 22);
  EXPECT_EQ(host_->Close(file), 0);
}

TEST_F(AdminOpsTest, ObjectStoreNamesAreCopiedTerminatedAndLongOnesRefused) {
  RecordingClient client(client_, names_, fid_map_);
  // The longest name accepted is 63 characters; one of 64 is refused.
  const std::string longest(63, 'n');
  const std::string tooLong(64, 'n');
  const std::string longText(1024, 't');
  const struct {
    const char *what;
    const char *text;
    std::string name;
    const char *third;
    int32_t error;
  } cases[] = {
      {"names that fit", "bucket.text", longest, "third", 17},
      {"no text and no third name", nullptr, "b", nullptr, 17},
      {"a name one too long", "t", tooLong, "third", 22},
      {"a text one too long", longText.c_str(), "b", "third", 22},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that a refused one cannot pass or fail on names left by the case
    // before.
    client.names.clear();
    char *errorText = nullptr;
    Seen seen;
    seen.errorText = &errorText;
    ASSERT_EQ(AsyncCreateBucket(&client, c.text, c.name.c_str(), "second", c.third, 5, 6,
                                nullptr, nullptr, &errorText, Done, &seen),
              0);
    EXPECT_EQ(Wait(&seen), c.error);
    if (c.error == 22) {
      EXPECT_TRUE(client.names.empty());  // nothing ran
      continue;
    }
    // Null arguments are expected as empty strings: the second case arrives as "", "b", "second",
    // "".
    const std::vector<std::string> want = {c.text ? c.text : "", c.name, "second",
                                           c.third ? c.third : ""};
    EXPECT_EQ(client.names, want);
    EXPECT_EQ(client.values, (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(seen.text, "bucket " + c.name + " exists");
  }
  // A client without object-store administration says so.
  PlainClient plain;
  for (int kind = 0; kind < 3; ++kind) {
    char *errorText = nullptr;
    Seen seen;
    seen.errorText = &errorText;
    // Non-empty properties keep account creation from failing with the 22 that missing ones give
    // at the end of this test, so the 38 comes from the client.
    const uint8_t properties[] = {0x08, 0x01};
    int queued = -1;
    if (kind == 0) {
      queued = AsyncCreateAccount(&plain, "acct", "second", properties, sizeof properties,
                                  &errorText, Done, &seen);
    } else if (kind == 1) {
      queued = AsyncDeleteAccount(&plain, "acct", "second", &errorText, Done, &seen);
    } else {
      queued = AsyncRemoveBucket(&plain, "bucket", "second", &errorText, Done, &seen);
    }
    ASSERT_EQ(queued, 0);
    EXPECT_EQ(Wait(&seen), 38);
    EXPECT_EQ(seen.text, "object-store administration is not available");
  }
  Seen removed;
  // The caller may pass null for the error text; the Seen's errorText is null too, so Done does
  // not touch it.
  ASSERT_EQ(AsyncRemoveBucket(&client, "b", "s", nullptr, Done, &removed), 0);
  EXPECT_EQ(Wait(&removed), 0);
  EXPECT_EQ(client.names, (std::vector<std::string>{"b", "s"}));
  Seen noProperties;
  ASSERT_EQ(AsyncCreateAccount(async_, "a", "s", nullptr, 0, nullptr, Done, &noProperties), 0);
  EXPECT_EQ(Wait(&noProperties), 22);
}

struct Reported {
  std::vector<std::string> order;
  // Starts at -1 so that a report of zero bytes can be told from a result callback that never ran.
  int32_t length = -1;
  fs::ListInterfaceInfo list;
};

TEST_F(AdminOpsTest, InterfaceReportsHandTheirBytesBeforeTheDone) {
  RecordingClient client(client_, names_, fid_map_);
  // Captures nothing and reaches its state through arg. The bytes are parsed into the Reported
  // during the call, so nothing depends on them afterwards; a length of 0 parses as an empty list.
  const auto result = [](int32_t length, const uint8_t *bytes, void *arg) {
    auto *r = static_cast<Reported *>(arg);
    r->order.push_back("result");
    r->length = length;
    EXPECT_TRUE(r->list.ParseFromArray(bytes, length));
  };
  const auto done = [](void *arg, int32_t error) {
    static_cast<Reported *>(arg)->order.push_back("done " + std::to_string(error));
  };
  Reported server;
  AsyncGetServerInterfaces(&client, result, &server, done, &server);
  // Checked without waiting, so both callbacks must have run before the call returned, the bytes
  // first.
  EXPECT_EQ(server.order, (std::vector<std::string>{"result", "done 0"}));
  ASSERT_EQ(server.list.interfaces_size(), 1);
  EXPECT_EQ(server.list.interfaces(0).text5(), "eth0");
  Reported own;
  // An empty report still calls result, with length 0, before done.
  AsyncGetClientInterfaces(&client, result, &own, done, &own);
  EXPECT_EQ(own.length, 0);
  EXPECT_EQ(own.order, (std::vector<std::string>{"result", "done 0"}));
  Reported none;
  // The fixture's own client lacks the override that adds "eth0", so the same call reports
  // nothing.
  AsyncGetServerInterfaces(async_, result, &none, done, &none);
  EXPECT_EQ(none.length, 0);
}

}  // namespace
}  // namespace testing_asyncfenn
}  // namespace tesk
