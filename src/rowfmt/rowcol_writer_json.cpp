// The JSON mode of the rowcol writer: a family of a JSON table is one
// binary document, emitted through the writer's output.
#include "rowfmt/document.h"
#include "rowfmt/rowcol_writer.h"

namespace tesk {

// Drops a document attached earlier, so AttachDocument has to come after this call.
void RowColWriter::SetArena(Arena *arena) {
  arena_ = arena;
  document_ = nullptr;
}

uint32_t RowColWriter::GetDocumentSize() {
  if (document_ == nullptr) return 0;
  return document_->GetEncodedSize((mode_ & kModeExplicitTimes) != 0);
}

void RowColWriter::EmitDocumentBytes(void *writer, const void *bytes, uint32_t length) {
  auto *self = static_cast<RowColWriter *>(writer);
  const int err = self->Emit(bytes, length);
  // This callback returns nothing to the encoder, so a failed output is remembered here and
  // reported once encoding has ended.
  if (err != 0 && self->documentOutputError_ == 0) self->documentOutputError_ = -1;
}

int RowColWriter::WriteDocument(RowIndexBuilder *builder) {
  if (document_ == nullptr) return kDocMalformed;
  // Cleared on each run, or a failure of an earlier document would be reported for this one.
  documentOutputError_ = 0;
  ByteWriter w(EmitDocumentBytes, this);
  const int err = document_->Encode(&w, (mode_ & kModeExplicitTimes) != 0, builder);
  // An encoder error takes precedence; the output's failure shows only when encoding itself
  // succeeded.
  return err != 0 ? err : documentOutputError_;
}

int RowColWriter::WriteDocumentParts(DocKeyValue *const *exclusions, uint32_t count) {
  if (document_ == nullptr) return kDocMalformed;
  documentOutputError_ = 0;
  ByteWriter w(EmitDocumentBytes, this);
  const int err = document_->EncodeExcluding(&w, exclusions, count);
  return err != 0 ? err : documentOutputError_;
}

}  // namespace tesk
