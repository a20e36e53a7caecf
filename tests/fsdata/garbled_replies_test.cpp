// Replies of the data calls that are not replies at all: a body that does
// not parse fails the call with an error after its tries, and the next
// call, answered properly, works.
#include <gtest/gtest.h>

#include <functional>

#include "data_fixture.h"
#include "fileserver.pb.h"
#include "fs/client/client_settings.h"

namespace tesk {
namespace testing_data {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

TEST(GarbledReplies, EachDataCallFailsWithAnErrorAndTheNextOneWorks) {
  SoftMount soft;
  DataFixture f("garbled");
  Inode *inode = f.NewFile("garbled");
  const std::string bytes = Pattern(3 * 65536, 16);
  ASSERT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), static_cast<uint32_t>(bytes.size())),
            static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  fs::FidMsg chunk;
  ASSERT_EQ(f.data().GetChunkFidForOffset(inode, 0, &chunk), 0);
  fs::FidMsg primary;
  ToFidMsg(inode->primaryFid(), &primary);
  // Each call as a result: 0 or an error, positive or negated.
  struct Case {
    const char *what;
    uint16_t procedure;
    std::function<int64_t()> call;
  } cases[] = {
      {"chunk fid lookup", fs::GetFidMapProc,
       [&] {
         // A data path of its own, whose map knows no chunk yet.
         DataPath fresh(f.client());
         Inode *again = fresh.OpenInode(primary, inode->CachedAttr());
         std::string out(1000, '\0');
         bool eof = false;
         const int64_t n = fresh.ReadRPC(again, 70000, 1000, &out[0], &eof);
         fresh.CloseInode(again, false);
         return n == 1000 && out == bytes.substr(70000, 1000) ? 0 : (n < 0 ? n : -1);
       }},
      {"sync", fs::SyncFileAndConfirmProc,
       [&] { return int64_t(f.data().SyncFileAndConfirm(inode, false, 0, 0, nullptr)); }},
      {"punch", fs::PunchHoleProc,
       [&] {
         FileAttr attr;
         return int64_t(f.data().PunchHole(chunk, 2, 2, &attr));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    f.board().Reset();
    f.board().SetStanding(28, c.procedure, Outcome::Of(Fault::kGarbledBody));
    const int64_t failed = c.call();
    EXPECT_NE(failed, 0);
    EXPECT_GE(f.board().Count(28, c.procedure), 1u);
    EXPECT_LE(f.board().Count(28, c.procedure), 3u);
    f.board().Reset();
    EXPECT_EQ(c.call(), 0);
  }
  // A write whose replies never parse fails the file, and is reported.
  f.board().SetStanding(28, fs::FileWriteMCProc, Outcome::Of(Fault::kGarbledBody));
  ASSERT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), 5000), 5000);
  EXPECT_NE(f.data().FlushBuffers(inode, nullptr, true), 0);
  EXPECT_LE(f.board().Count(28, fs::FileWriteMCProc), 3u);
  EXPECT_NE(f.data().CloseInode(inode, true), 0);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
