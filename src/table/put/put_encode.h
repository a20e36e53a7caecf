// Encoding rows into the pages and row descriptors of a request: at flush
// time the rows of a put buffer into one put request, and for an
// update-and-get the puts of one row (and its condition bytes) into one
// conditional row. Rows go out sorted by key (rows of equal keys keep their
// order), each as its key followed by the cells its put writes; a prepared
// row goes as given.
#pragma once

#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "table/common/api_common_rows.h"
#include "table/put/put_pages.h"

namespace tesk {

class DbClntPutBuffer;

// One descriptor per row in request field 3 with its length, key length
// and checksum; field 8 when a row's put asks for it or arrived prepared.
// 0 or the first encoding error (the pages are then dropped and nothing
// may be sent).
int PreparePutRequest(DbClntPutBuffer *buffer, fs::PutRequest *request, bool isJson);

// The payload of one conditional row: the caller's own pages.
class IovBuffer {
 public:
  // Largest payload of one conditional row.
  static constexpr uint64_t kMaxConditionalPayload = 2147483646;

  IovBuffer() = default;
  ~IovBuffer();
  IovBuffer(const IovBuffer &) = delete;
  IovBuffer &operator=(const IovBuffer &) = delete;

  // Encodes `puts` (a put without cells that is no delete is skipped) and
  // then the condition bytes into the pages, one descriptor per encoded
  // put in field 1 of `row` and the condition's length in field 3. The
  // puts keep their cells. 0; 22 without puts; 7 for a payload larger than
  // kMaxConditionalPayload; or an encoding error (the pages are dropped).
  int PrepareCompressedRowWithCond(KeyBytes rowKey, const std::string *condition,
                                   std::vector<ApiCommonPut *> puts,
                                   fs::UpdateAndGetRequest_RowWithCondition *row, bool isJson);
  // The encoded bytes as pieces of the pages.
  std::vector<iovec> Vectors() const { return pages.Slice(0, pages.written()); }
  void Clear();

  PutPages pages;
};

}  // namespace tesk
