// JSON documents as the simulated table server reads them: any bytes are
// read or refused, never read past their end; what reads is written again
// to a document that reads to the same bytes, and applied to what is
// stored: the stored document, what it serves and a projection of that all
// read back, and serving is not changed by serving again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "testcluster/table_documents.h"

using tesk::testcluster::ApplyDocument;
using tesk::testcluster::ReadDocument;
using tesk::testcluster::ServedDocument;
using tesk::testcluster::SimDocument;
using tesk::testcluster::SimStamp;
using tesk::testcluster::WriteDocument;

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

bool Reads(const std::string &bytes) {
  SimDocument doc;
  return ReadDocument(bytes, &doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  SimDocument doc;
  const bool reads = ReadDocument(bytes, &doc);
  std::string stored;
  bool kept = false;
  Check((ApplyDocument("", bytes, SimStamp{1700000000000, 7}, &stored, &kept) == 0) == reads);
  if (!reads) return 0;
  const std::string written = WriteDocument(doc);
  SimDocument again;
  Check(ReadDocument(written, &again) && WriteDocument(again) == written);
  if (!kept) return 0;
  const std::string served = ServedDocument(stored);
  Check(Reads(stored) && Reads(served) && ServedDocument(served) == served);
  const std::string projected = tesk::testcluster::ProjectedDocument(served, {"a", "v.b"});
  Check(projected.empty() || Reads(projected));
  // The same write once more, stamped later.
  std::string twice;
  Check(ApplyDocument(stored, bytes, SimStamp{1700000000001, 0}, &twice, &kept) == 0);
  Check(!kept || Reads(twice));
  return 0;
}
