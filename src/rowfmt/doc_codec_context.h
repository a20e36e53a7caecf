// The record shared by one encode, decode or size computation of a
// document, and the callback sets that watch a decode.
#pragma once

#include <cstdint>

#include "rowfmt/doc_timestamp.h"

namespace tesk {

class Document;
struct DocKeyValue;
class RowIndexBuilder;

struct DocParseCallbacks {
  void *user = nullptr;
  void (*documentStart)(void *user, Document *document) = nullptr;
  // `offset` is the position of the node's type byte in the buffer.
  int (*nodeStart)(void *user, DocKeyValue *node, uint32_t offset) = nullptr;
  int (*nodeEnd)(void *user, DocKeyValue *node) = nullptr;
  void (*documentEnd)(void *user, Document *document) = nullptr;
};

constexpr int kMaxCallbackSets = 6;

struct DocCodecContext {
  DocTimestamp rowTs;                 // row time and uniq
  const DocTimestamp *parentTs = &rowTs;  // current base time
  uint32_t arrayLength = 0;
  uint32_t depth = 0;  // nesting level of the body being decoded
  RowIndexBuilder *rowIndexBuilder = nullptr;
  const uint8_t *partialKey = nullptr;  // non-null in a partial decode
  uint32_t partialKeyLength = 0;
  const DocParseCallbacks *callbacks[kMaxCallbackSets] = {};
  int callbackCount = 0;
  DocKeyValue *const *exclusions = nullptr;
  uint32_t exclusionCount = 0;
  uint32_t exclusionHint = 0;
  bool sizesValid = false;
  bool insideArray = false;
  bool rootLevel = false;
  bool explicitTimes = false;
  bool parseNow = true;
  bool deleteMarkerSeen = false;
  bool rowHasDeletes = false;

  DocCodecContext() = default;
  DocCodecContext(const DocCodecContext &) = delete;
  DocCodecContext &operator=(const DocCodecContext &) = delete;
};

}  // namespace tesk
