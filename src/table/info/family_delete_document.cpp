/*
 * Encodes one document at most once per process and hands out its bytes. The writer is first asked
 * for the size, then writes into an arena buffer of exactly that size. The result is published
 * only if the whole size was written.
 */
#include "table/info/family_delete_document.h"

#include <cstring>
#include <mutex>

#include "platform/arena.h"
#include "platform/trace.h"
#include "rowfmt/doc_timestamp.h"
#include "rowfmt/document.h"
#include "rowfmt/rowcol_writer.h"

namespace tesk {

namespace {

// Appends to a buffer of the document's exact size; never past its end.
struct FixedBuffer {
  uint8_t *base;
  uint32_t capacity;
  uint32_t used = 0;
  static int AppendToFixedBuffer(void *context, const uint8_t *bytes, size_t length) {
    auto *self = static_cast<FixedBuffer *>(context);
    // Since used never exceeds capacity, the subtraction cannot wrap. With capacity 10 and used 8,
    // a length of 3 is refused and nothing is copied.
    if (length > self->capacity - self->used) return -1;
    std::memcpy(self->base + self->used, bytes, length);
    self->used += static_cast<uint32_t>(length);
    return 0;
  }
};

FamilyDeleteDocument &Built() {
  static FamilyDeleteDocument document;
  return document;
}

}  // namespace

void InitFamilyDeleteDocument() {
  static std::once_flag once;
  // A failed build also returns normally, so it counts as done and is not tried again.
  std::call_once(once, [] {
    // The arena lives as long as the process.
    auto *arena = new Arena(TagMisc);
    Document *document = Document::New(arena, true, false);
    document->Times().SetUpdateTime(kPlaceholderStamp);
    document->Times().SetDeleteTime(kPlaceholderStamp);
    document->SortChildren();
    RowColWriter writer;
    // The writer keeps this buffer's address, so base and capacity can be filled in once the size
    // is known.
    FixedBuffer buffer{nullptr, 0};
    writer.Init(FixedBuffer::AppendToFixedBuffer, &buffer, 0, false, true, false, arena);
    writer.AttachDocument(document);
    const uint32_t size = writer.GetDocumentSize();
    buffer.base = static_cast<uint8_t *>(arena->AllocateUnaligned(size == 0 ? 1 : size));
    buffer.capacity = size;
    if (buffer.base == nullptr || writer.WriteDocument(nullptr) != 0 || buffer.used != size) {
      TESK_TRACE(Client, Error, "Serialize failed for family delete\n");
      return;
    }
    Built() = FamilyDeleteDocument{buffer.base, size};
  });
}

FamilyDeleteDocument GetFamilyDeleteDocument() {
  // Builds on first use, so callers need no earlier init call.
  InitFamilyDeleteDocument();
  return Built();
}

}  // namespace tesk
