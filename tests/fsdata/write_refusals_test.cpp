// Writes the server or the client refuses, on either road of the data
// path: a chunk fid stale again after its refresh, credentials that cannot
// be filled, a compressed write the server will not take. Each ends in an
// error after a bounded number of requests and sends nothing afterwards.
#include <gtest/gtest.h>

#include "data_fixture.h"
#include "roads.h"
#include "fileserver.pb.h"
#include "fs/client/client_settings.h"
#include "fs/client/reply_policy.h"
#include "fs/client/thread_user.h"

namespace tesk {
namespace testing_data {
namespace {

using testcluster::Outcome;

constexpr int kStale = 116;
constexpr int kNotServed = 40;

class WriteRefusal : public RoadTest {};

size_t Writes(DataFixture &f) {
  return f.board().Count(28, fs::FileWriteProc) + f.board().Count(28, fs::FileWriteMCProc);
}

TEST_P(WriteRefusal, AChunkFidStaleAgainAfterItsRefreshFailsTheFile) {
  struct Case {
    const char *what;
    size_t staleReplies;  // 0: every reply
    int result;
  } cases[] = {
      {"stale until the refresh", 2, 0},
      {"stale after the refresh too", 0, kStale},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DataFixture f(Name(c.staleReplies == 0 ? "stale.always" : "stale.once"));
    Inode *inode = f.NewFile("stale");
    const std::string first = Pattern(1000, 1), second = Pattern(1000, 2);
    ASSERT_EQ(f.data().WriteBuffered(inode, kChunk + 10, first.data(), 1000), 1000);
    ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);  // chunk 1's fid is known
    f.board().Reset();
    if (c.staleReplies == 0) {
      f.board().SetStanding(28, fs::FileWriteMCProc, Outcome::Status(kStale));
    } else {
      f.board().Script(28, fs::FileWriteMCProc,
                       std::vector<Outcome>(c.staleReplies, Outcome::Status(kStale)));
    }
    ASSERT_EQ(f.data().WriteBuffered(inode, kChunk + 2000, second.data(), 1000), 1000);
    EXPECT_EQ(f.data().FlushBuffers(inode, nullptr, true), c.result);
    // One refresh of the chunk fid, for writing; the reply policy's own
    // second try on each fid.
    EXPECT_EQ(f.board().Count(28, fs::AllocateFidProc), 1u);
    EXPECT_EQ(Writes(f), c.staleReplies == 0 ? 4u : 3u);
    std::string expected = first;
    if (c.result == 0) {
      expected.resize(1990, '\0');
      expected += second;
    }
    EXPECT_TRUE(f.ModelContents(inode).substr(kChunk + 10) == expected);
    if (c.result != 0) {
      // The file's error: later writes fail at once and send nothing.
      const size_t sent = Writes(f);
      EXPECT_EQ(f.data().WriteBuffered(inode, 0, second.data(), 1000), -kStale);
      EXPECT_EQ(f.data().FlushBuffers(inode, nullptr, true), kStale);
      EXPECT_EQ(Writes(f), sent);
    }
    EXPECT_EQ(f.data().CloseInode(inode, true), c.result);
  }
}

TEST_P(WriteRefusal, NoWriteGoesWithCredentialsThatCouldNotBeFilled) {
  DataFixture f(Name("creds"));
  Inode *inode = f.NewFile("creds");
  const std::string bytes = Pattern(3000, 3);
  ASSERT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), 1000), 1000);
  // A thread user without groups anywhere: its credentials cannot be
  // filled. The write fails; what was buffered before still goes.
  const uint32_t stranger = 4242424;
  SetThreadLocalUserInfo(stranger, nullptr, 0, -1, nullptr, 0, 0);
  EXPECT_EQ(f.data().WriteBuffered(inode, 1000, bytes.data() + 1000, 1000), -22);
  RestoreThreadLocalUserInfo(nullptr);
  EXPECT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  EXPECT_TRUE(f.ModelContents(inode) == bytes.substr(0, 1000));
  for (const auto &record : f.board().Requests()) {
    fs::WriteFileRequest request;
    if (record.procedure != fs::FileWriteMCProc || !request.ParseFromString(record.message)) {
      continue;
    }
    EXPECT_NE(request.creds().uid(), stranger);
    EXPECT_EQ(request.offset() + request.count(), 1000u);
  }
  EXPECT_EQ(f.data().WriteError(inode), 0);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST_P(WriteRefusal, ACompressedWriteTheServerRefusesEndsAfterBoundedTries) {
  const bool async = GetParam().async;
  struct Case {
    const char *what;
    bool mcServed;
    uint16_t refusing;  // the procedure answering status 40
    int result;
  } cases[] = {
      // The asynchronous road takes the status as "not served" and sends
      // the older form, which the server takes.
      {"status 40 to the newer form", true, fs::FileWriteMCProc, async ? 0 : kNotServed},
      {"newer form unknown, status 40 to the older", false, fs::FileWriteProc, kNotServed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DataFixture f(Name(c.mcServed ? "refused.mc" : "refused.plain"));
    FileLayout layout;
    layout.compressionType = 2;  // LZ4: no older form carries it compressed
    Inode *inode = f.NewFile("refused", layout);
    f.store().SetMcServed(c.mcServed);
    f.board().SetStanding(28, c.refusing, Outcome::Status(kNotServed));
    // Three pages past the first 64 KiB, which go compressed: one request.
    const std::string bytes = Pattern(3 * 8192, 4);
    ASSERT_EQ(f.data().WriteBuffered(inode, 65536, bytes.data(), 3 * 8192), 3 * 8192);
    EXPECT_EQ(f.data().FlushBuffers(inode, nullptr, true), c.result);
    const size_t refused = f.board().Count(28, c.refusing);
    EXPECT_GE(refused, 1u);
    EXPECT_LE(refused, 1u + kMaxUncountedRetries);
    const std::string model = f.ModelContents(inode);
    if (c.result == 0) {
      EXPECT_TRUE(model.size() == 65536 + bytes.size() && model.substr(65536) == bytes);
    } else {
      EXPECT_TRUE(model.empty());
    }
    EXPECT_EQ(f.data().CloseInode(inode, true), c.result);
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, WriteRefusal, BothRoads(), RoadName);

}  // namespace
}  // namespace testing_data
}  // namespace tesk
