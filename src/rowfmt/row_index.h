// The row index an encoder can build for large documents: every 64 KiB or
// so of output, the path key of the map node about to be written and the
// times of it and its ancestors, so that a reader can start decoding from
// the middle of the row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "rowfmt/byte_cursor.h"
#include "rowfmt/doc_codec_context.h"

namespace tesk {

class Document;
struct DocKeyValue;

// Bytes written between two index entries (and before the first one).
extern uint32_t gRowIndexThreshold;

class RowIndexBuilder {
 public:
  // Called before each map child is encoded; `offset` is the bytes written
  // so far. Pushes the node; the encoder pops it once it is written.
  void AddEntry(DocKeyValue *node, Document *root, uint32_t offset,
                const DocCodecContext &ctx);
  void PopNode() {
    if (!stack_.empty()) stack_.pop_back();
  }

  const std::vector<std::string> &rowIdxKeys() const { return keys_; }
  const std::vector<fs::RowIndexEntry> &entries() const { return entries_; }
  fs::RowIndexHeader &header() { return header_; }

 private:
  std::vector<std::string> keys_;
  std::vector<fs::RowIndexEntry> entries_;
  std::vector<DocKeyValue *> stack_;
  uint32_t lastOffset_ = 0;
  fs::RowIndexHeader header_;
};

// The root header bytes as a RowIndexHeader, and back into a document.
int DocumentHeaderToRowIndexHeader(ByteReader *r, fs::RowIndexHeader *header);
void RowIndexHeaderToDocument(Document *doc, const fs::RowIndexHeader &header);

}  // namespace tesk
