#include <gtest/gtest.h>

#include "wire/cluster_defaults.h"
#include "wire/extended_error.h"
#include "wire/fid.h"
#include "wire/file_time.h"

namespace tesk {
namespace {

TEST(Fid, RootFidAndText) {
  fs::FidMsg fid;
  EXPECT_FALSE(IsValidFid(fid));
  EXPECT_EQ(FidToString(fid), "0.0.0");
  MakeRootFid(&fid, 2049);
  EXPECT_TRUE(fid.has_cid() && fid.has_cinum() && fid.has_uniq());
  EXPECT_EQ(FidToString(fid), "2049.16.2");
  fid.set_cid(4294967295u);
  EXPECT_EQ(FidToString(fid), "4294967295.16.2");
}

TEST(FileTime, MillisecondConversions) {
  const struct {
    uint32_t seconds, tenthmillis;
    uint64_t millis;
  } to_millis[] = {{7, 9999, 7999}, {7, 9, 7000}, {0, 0, 0},
                   {4294967295u, 9999, 4294967295999ull}};
  for (const auto &c : to_millis) {
    fs::FileTimeMsg time;
    time.set_seconds(c.seconds);
    time.set_tenthmillis(c.tenthmillis);
    EXPECT_EQ(FileTimeToMillis(time), c.millis);
  }
  fs::FileTimeMsg time;
  MillisToFileTime(7999, &time);
  EXPECT_TRUE(time.IsInitialized());
  EXPECT_EQ(time.seconds(), 7u);
  EXPECT_EQ(time.tenthmillis(), 9990u);
  MillisToFileTime(5000, &time);
  EXPECT_TRUE(time.has_tenthmillis());
  EXPECT_EQ(time.tenthmillis(), 0u);
}

TEST(FileTime, WriterCompressionFallsBackToLzf) {
  const struct {
    uint32_t given;
    fs::FileCompressionType used;
  } cases[] = {{0, fs::FCT_LZF},  {1, fs::FCT_LZF},  {2, fs::FCT_LZ4},
               {3, fs::FCT_ZLIB}, {4, fs::FCT_LZF},  {31, fs::FCT_LZF},
               {0xFFFFFFFFu, fs::FCT_LZF}};
  for (const auto &c : cases) {
    EXPECT_EQ(WriterCompressionType(c.given), c.used) << c.given;
  }
}

TEST(ClusterConstants, SnapshotContainerRanges) {
  const struct {
    uint32_t cid;
    bool open_range, with_end;
  } cases[] = {{256000048, false, false}, {256000049, true, true},
               {2147483599, true, true},  {2147483600, false, true},
               {2147483601, false, false}, {2049, false, false}};
  for (const auto &c : cases) {
    EXPECT_EQ(IsSnapshotCid(c.cid), c.open_range) << c.cid;
    EXPECT_EQ(IsSnapshotCidOrEnd(c.cid), c.with_end) << c.cid;
  }
  EXPECT_EQ(ClusterDefaults().num3() + 1, 2049u);
  EXPECT_EQ(SharedConfigInfo().maxpolicynamelen(), 128u);
}

TEST(ExtendedErrors, TextAndResult) {
  EXPECT_STREQ(TeskExtendedErrorText(), "Tagging not allowed for security policy");
  fs::ExtendedError error;
  EXPECT_EQ(ExtendedErrorResult(error), 0);
  error.set_code(fs::ErrNoError);
  EXPECT_EQ(ExtendedErrorResult(error), 0);
  error.set_code(fs::ErrUnknownStream);
  EXPECT_EQ(ExtendedErrorResult(error), 1014);
}

}  // namespace
}  // namespace tesk
