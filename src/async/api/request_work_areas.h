// Work areas of the generic requests of the asynchronous API (one to the
// location server, one to the file server of a file) and of container
// assignment.
#pragma once

#include "async/async_slab_registry.h"
#include "async/steps/container_assign.h"
#include "async/steps/grix_comm.h"
#include "async/steps/krell_comm.h"
#include "async/work_area.h"
#include "common.pb.h"

namespace tesk {

struct SendGrixRequestWA {
  static constexpr int kSlabPlace = kGrixRequestPlace;

  WorkItemHeader header{};
  GrixCall call;
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(SendGrixRequestWA);
};

struct SendRpcToKrellWA {
  static constexpr int kSlabPlace = kKrellRequestPlace;

  WorkItemHeader header{};
  KrellCall call;
  fs::FidMsg fid;  // the file whose container is addressed
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(SendRpcToKrellWA);
};

struct AsyncContainerAssignWA {
  static constexpr int kSlabPlace = kContainerAssignPlace;

  WorkItemHeader header{};
  ContainerAssignPart assign;
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(AsyncContainerAssignWA);
};

}  // namespace tesk
