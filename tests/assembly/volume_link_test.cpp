// A path that crosses a volume link, through the file-system C API as a
// program links it: the location server is asked for the linked volume's
// container, and a file of that volume has its full path from the cluster
// root again.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "assembly_cluster.h"
#include "tesk/hdfs.h"

namespace tesk {
namespace testing_assembly {
namespace {

constexpr uint32_t kLinkedCid = 2050;
constexpr int32_t kLinkedVolumeId = 7;
constexpr int32_t kGrixProgram = 2345;
constexpr uint16_t kRootLookupProc = 5;

TEST(AssemblyVolumes, APathAcrossAVolumeLinkAndBack) {
  testcluster::Cluster &sim = SimCluster();
  const testcluster::User user = testcluster::ProcessUser();
  // Volume "vol.linked" (container 2050 on the root volume's server),
  // linked into the root volume at /t1/vl, holding the file "f".
  sim.grix().AddContainer({kLinkedCid, kLinkedVolumeId, 1001, {1001}, false, 0, 0});
  sim.grix().AddVolume({"vol.linked", kLinkedVolumeId, kLinkedCid, false, true});
  const testcluster::SimFid linkedRoot =
      sim.fs_namespace().AddContainer(kLinkedCid, user.uid, user.gids.front());
  const testcluster::SimFid t1 = MakeEntry(RootDir(), "t1", 2);
  testcluster::SimFid link;
  ASSERT_EQ(sim.fs_namespace().Make({user.uid, user.gids}, t1, "vl", 4, 0755, "vol.linked", 0,
                                    &link),
            0);
  const uint32_t at[3] = {link.cid, link.cinum, link.uniq};
  ASSERT_TRUE(sim.grix().SetVolumeMounted("vol.linked", true, at));
  const testcluster::SimFid file = MakeEntry(linkedRoot, "f", 1);

  hdfsFS fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr) << errno;
  const size_t lookupsBefore = sim.switchboard().Count(kGrixProgram, kRootLookupProc);
  hdfsFileInfo *info = hdfsGetPathInfo(fs, "/t1/vl/f");
  ASSERT_NE(info, nullptr) << errno;
  EXPECT_EQ(info->mKind, kObjectKindFile);
  EXPECT_NE(strstr(info->mName, "/t1/vl/f"), nullptr) << info->mName;
  hdfsFreeFileInfo(info, 1);
  EXPECT_GT(sim.switchboard().Count(kGrixProgram, kRootLookupProc), lookupsBefore)
      << "the location server names the linked volume's container";

  char path[4096] = {};
  EXPECT_EQ(hdfsGetPathFromFid2(fs, file.cid, file.cinum, file.uniq, path), 0);
  EXPECT_STREQ(path, "/t1/vl/f");
  EXPECT_EQ(hdfsDisconnect(fs), 0);
}

}  // namespace
}  // namespace testing_assembly
}  // namespace tesk
