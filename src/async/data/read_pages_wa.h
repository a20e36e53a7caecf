// The work area of an asynchronous fill of page-cache pages: the pages,
// what each run of them brought, and the read of the run in flight. Taken
// from a slab of its own, returned when the fill's owner is done with it.
#pragma once

#include <cstdint>
#include <vector>

#include "async/data/async_data_path.h"
#include "async/async_worker_pool.h"
#include "async/cwa_slab.h"
#include "async/work_area.h"

namespace tesk {

class HdfsFileImpl;
struct CachePage;

struct ReadPagesWA {
  WorkItemHeader header{};
  AsyncReadWA read;  // the run in flight
  PoolWorkItem job;  // a run of a tiered file, read on a pool thread
  HdfsFileImpl *file = nullptr;
  std::vector<CachePage *> pages;
  std::vector<int32_t> validBytes;
  std::vector<char> run;
  int32_t next = 0;     // first page of the run in flight
  int32_t runEnd = 0;   // one past its last
  uint64_t wantedIndex = 0;
  CachePage **wanted = nullptr;
  bool fromReadAhead = false;
  fs::CredentialsMsg creds;
  uint64_t stamp = 0;  // the file's modification counter the bytes match
  int64_t error = 0;   // negative: the fill failed from page failedFrom on
  int32_t failedFrom = 0;
  WorkItemCallback completion = nullptr;
  void *argument = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(ReadPagesWA);
};

// The process's slab of them ("ReadPagesWA").
CWASlab<ReadPagesWA> &ReadPagesSlab();
ReadPagesWA *AllocReadPagesWA();
void FreeReadPagesWA(ReadPagesWA *wa);

}  // namespace tesk
