/*
 * Takes fill work areas from one slab, created on first use and kept behind a static pointer, and
 * clears their in-use bit on return.
 */
#include "async/data/read_pages_wa.h"

namespace tesk {

CWASlab<ReadPagesWA> &ReadPagesSlab() {
  static CWASlab<ReadPagesWA> *slab = new CWASlab<ReadPagesWA>("ReadPagesWA");
  return *slab;
}

ReadPagesWA *AllocReadPagesWA() {
  ReadPagesWA *wa = ReadPagesSlab().Alloc();
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  return wa;
}

void FreeReadPagesWA(ReadPagesWA *wa) {
  if (wa == nullptr) return;
  wa->header.state &= ~kWorkAreaInUse;
  ReadPagesSlab().Free(wa);
}

}  // namespace tesk
