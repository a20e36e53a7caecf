/*
 * Turns the bytes of one scan reply into row records and can swap them for an uncompressed copy.
 * IndexScanRows must run first, with the buffer's data and size already set: it cuts the data into
 * rows and lays their family arrays in the arena. DecompressScanRows then walks those records,
 * writes a new data block and points the records into it. Records own nothing, so they are valid
 * only as long as their buffer.
 */
#include "table/scan/scan_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dbserver.pb.h"
#include "platform/arena.h"
#include "platform/error_numbers.h"
#include "rowfmt/document_compression.h"

namespace tesk {

namespace {

// Slack behind the uncompressed values: a document decompresses in whole
// chunks.
constexpr uint64_t kDecompressSlack = 8192;
// Documents are compressed only up to 256 MiB; a header that claims more
// is not believed.
constexpr uint64_t kMaxDocument = 256ull << 20;

// Whether the stored value is a compressed document, and its plain length.
bool CompressedDocument(const uint8_t *value, uint32_t stored, uint64_t *length) {
  bool compressed = false;
  if (PeekDocument(DocBytes{value, stored}, &compressed, length) != 0) return false;
  // An oversized claim makes the value count as plain, so it is copied as stored and no room is
  // reserved on the header's word.
  return compressed && *length <= kMaxDocument;
}

}  // namespace

ScanBuffer::ScanBuffer() : arena(new Arena(TagMisc)) {}

ScanBuffer::~ScanBuffer() {
  std::free(data);
  arena->Release();
  delete arena;
}

void FreeScanBuffers(ScanBuffer *head) {
  while (head != nullptr) {
    ScanBuffer *next = head->next;
    delete head;
    head = next;
  }
}

int IndexScanRows(const fs::ScanResponse &response, ScanBuffer *buffer) {
  buffer->rows.reserve(response.rows_size());
  uint64_t offset = 0;
  for (const fs::ScanRow &row : response.rows()) {
    ScannedRow record;
    record.keyLength = row.keylen();
    const int count = row.familyindexes_size();
    record.familyCount = count;
    if (count > 0) {
      auto *ids = static_cast<int32_t *>(buffer->arena->Allocate(sizeof(int32_t) * count));
      auto *sizes = static_cast<int32_t *>(buffer->arena->Allocate(sizeof(int32_t) * count));
      if (ids == nullptr || sizes == nullptr) return kNoMemory;
      for (int f = 0; f < count; ++f) {
        // Every family of a row has its id: a reply without one is refused.
        if (row.familyindexes(f).familyid() == 0) return kInvalid;
        ids[f] = row.familyindexes(f).familyid();
        sizes[f] = static_cast<int32_t>(row.familyindexes(f).valuelen());
        record.dataLength += row.familyindexes(f).valuelen();
      }
      record.familyIds = ids;
      record.familySizes = sizes;
    }
    // The first test keeps the unsigned subtraction from wrapping. With size 20 and offset 10, a
    // key of 3 and values of 5 and 2 just fit; one byte more is refused.
    if (offset > buffer->size || record.keyLength + record.dataLength > buffer->size - offset) {
      return kInvalid;
    }
    record.buffer = reinterpret_cast<const uint8_t *>(buffer->data + offset);
    buffer->rows.push_back(record);
    offset += record.keyLength + record.dataLength;
  }
  return 0;
}

int DecompressScanRows(ScanBuffer *buffer) {
  // The first pass adds up the room needed and changes nothing, so a return before the copy leaves
  // the buffer as it was. A document stored in 100 bytes reserves 400 if its header says 400, but
  // 100 if it says 60.
  uint64_t total = 0;
  bool anyCompressed = false;
  for (const ScannedRow &row : buffer->rows) {
    total += row.keyLength;
    const uint8_t *value = row.buffer + row.keyLength;
    for (int f = 0; f < row.familyCount; ++f) {
      const uint32_t stored = static_cast<uint32_t>(row.familySizes[f]);
      uint64_t length = 0;
      const bool compressed = CompressedDocument(value, stored, &length);
      anyCompressed = anyCompressed || compressed;
      // Room for either form: a value that fails to decompress is copied.
      total += compressed ? std::max<uint64_t>(length, stored) : stored;
      value += stored;
    }
  }
  if (!anyCompressed) return 0;
  const uint64_t capacity = total + kDecompressSlack;
  char *fresh = static_cast<char *>(std::malloc(capacity));
  if (fresh == nullptr) return kNoMemory;
  uint64_t written = 0;
  for (ScannedRow &row : buffer->rows) {
    const uint8_t *value = row.buffer + row.keyLength;
    std::memcpy(fresh + written, row.buffer, row.keyLength);
    row.buffer = reinterpret_cast<const uint8_t *>(fresh + written);
    written += row.keyLength;
    uint64_t valueBytes = 0;
    // IndexScanRows allocated this array writable in the arena; its entries are overwritten with
    // the new lengths, each after its stored length has been read.
    auto *sizes = const_cast<int32_t *>(row.familySizes);
    for (int f = 0; f < row.familyCount; ++f) {
      const uint32_t stored = static_cast<uint32_t>(sizes[f]);
      uint64_t length = 0;
      const bool compressed = CompressedDocument(value, stored, &length);
      uint32_t produced = 0;
      int error = 0;
      if (compressed) {
        error = DecompressDocument(DocBytes{value, stored},
                                   reinterpret_cast<uint8_t *>(fresh + written),
                                   capacity - written, &produced);
        // A document longer than its header said would overrun the rest.
        if (error == 0 && produced > length) error = kInvalid;
      }
      if (!compressed || error != 0) {
        if (error != 0) row.decodeStatus = error;
        // Starts at the same place as a failed decompression, replacing whatever that wrote.
        std::memcpy(fresh + written, value, stored);
        produced = stored;
      }
      sizes[f] = static_cast<int32_t>(produced);
      written += produced;
      valueBytes += produced;
      // The source moves by the stored length, the target by the produced one.
      value += stored;
    }
    row.dataLength = valueBytes;
  }
  // Only now does no record lead into the old block any more.
  std::free(buffer->data);
  buffer->data = fresh;
  buffer->capacity = capacity;
  return 0;
}

}  // namespace tesk
