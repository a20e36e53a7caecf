// The table fixture with a location seam that also lists the containers
// of the table's volume, page by page as the test sets them.
#pragma once

#include <vector>

#include "grix.pb.h"
#include "table/replication/volume_containers.h"
#include "table_fixture.h"

namespace tesk {
namespace testing_table {

// Containers of the volume served by the two nodes.
constexpr uint32_t kVolumeCidA = 2051;  // first node
constexpr uint32_t kVolumeCidB = 2052;  // second node
constexpr uint32_t kVolumeCidC = 2053;  // first node

class VolumeLocations : public TableLocations, public VolumeContainerLister {
 public:
  using TableLocations::TableLocations;
  int ListVolumeContainers(uint32_t cid, uint32_t startCid,
                           fs::grix::VolumeContainersMapResponse *page,
                           const char *callerName) override;

  // The pages of the volume's listing: containers, then whether more follow.
  struct Page {
    std::vector<uint32_t> cids;
    bool more = false;
  };
  std::vector<Page> pages;
  int listError = 0;
  // The start container of each page asked for, and the caller text.
  std::vector<uint32_t> starts;
  std::string caller;
};

class ReplicationTest : public TableTest {
 protected:
  void SetUp() override;
  VolumeLocations *volume_ = nullptr;
};

}  // namespace testing_table
}  // namespace tesk
