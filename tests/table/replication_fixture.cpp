/*
 * Serves a volume's container listing from the pages a test has set, recording each request, and
 * plugs that lister into the client during set-up.
 */
#include "replication_fixture.h"

namespace tesk {
namespace testing_table {

int VolumeLocations::ListVolumeContainers(uint32_t, uint32_t startCid,
                                          fs::grix::VolumeContainersMapResponse *page,
                                          const char *callerName) {
  // The page is picked by how many requests came before, not by startCid: with two pages set, a
  // third call returns 0 and adds nothing.
  const size_t index = starts.size();
  starts.push_back(startCid);
  caller = callerName;
  if (listError != 0) return listError;
  if (index >= pages.size()) return 0;
  for (uint32_t cid : pages[index].cids) page->add_containers()->set_cid(static_cast<int32_t>(cid));
  page->set_hasmorecontainers(pages[index].more);
  return 0;
}

void ReplicationTest::SetUp() {
  TableTest::SetUp();
  auto locations = std::make_unique<VolumeLocations>(cluster_.get(), false);
  locations->nodeOf[kVolumeCidA] = 0;
  locations->nodeOf[kVolumeCidB] = 1;
  locations->nodeOf[kVolumeCidC] = 0;
  // The raw pointers are taken first because the move below gives the object away.
  volume_ = locations.get();
  locations_ = locations.get();
  client_->SetLocations(std::move(locations));
}

}  // namespace testing_table
}  // namespace tesk
