#include "table/common/key_copies.h"

#include <cstdlib>
#include <cstring>

#include "platform/arena.h"
#include "platform/check.h"
#include "platform/trace.h"

namespace tesk {

namespace {

uint8_t *CopyWithNul(const uint8_t *source, uint64_t n, Arena *arena) {
  auto *copy = static_cast<uint8_t *>(arena != nullptr ? arena->AllocateUnaligned(n + 1)
                                                       : std::malloc(n + 1));
  if (copy == nullptr) return nullptr;
  if (n != 0) std::memcpy(copy, source, n);
  copy[n] = 0;
  return copy;
}

}  // namespace

void CopyKeyToArena(KeyBytes *target, KeyBytes source, Arena *arena) {
  if (source.length == 0 || source.data == nullptr) {
    *target = KeyBytes{};
    return;
  }
  target->data = CopyWithNul(source.data, source.length, arena);
  target->length = target->data != nullptr ? source.length : 0;
}

void CopyKeyToNewBuffer(KeyBytes *target, KeyBytes source) {
  CopyKeyToArena(target, source, nullptr);
}

uint8_t *CopyBytesSlice(const uint8_t *source, uint64_t length, uint64_t offset) {
  if (source == nullptr || offset > length) return nullptr;
  auto *copy = static_cast<uint8_t *>(std::malloc(length == 0 ? 1 : length));
  if (copy != nullptr && length != 0) std::memcpy(copy, source + offset, length);
  return copy;
}

uint8_t *DupBytesNul(const uint8_t *source, uint64_t n) {
  return source == nullptr ? nullptr : CopyWithNul(source, n, nullptr);
}

int CopyTempBytes(void *context, const uint8_t *source, size_t length) {
  auto *buffer = static_cast<TempByteBuffer *>(context);
  if (buffer->capacity < buffer->offset + length) {
    TESK_TRACE(ApiCommon, Error,
               "CopyTempBytes buffer overflow off = %lld, len = %lld, totalLength = %lld",
               (long long)buffer->offset, (long long)length, (long long)buffer->capacity);
    TESK_CHECK_TEXT(false, "CopyTempBytes within its buffer");
  }
  if (length != 0) std::memcpy(buffer->base + buffer->offset, source, length);
  buffer->offset += length;
  return 0;
}

void CreateIOV(const uint8_t *source, uint64_t length, iovec *iovs, int iovCount,
               int *currentIov, int *currentOffset) {
  while (length != 0) {
    TESK_CHECK_TEXT(*currentIov < iovCount, "currentIov < niovs");
    iovec &iov = iovs[*currentIov];
    const uint64_t left = iov.iov_len - static_cast<uint64_t>(*currentOffset);
    TESK_TRACE(ApiCommon, Debug, "CreateIOV: len=%lld left=%lld curIov=%lldcurOff=%lld",
               (long long)length, (long long)left, (long long)*currentIov,
               (long long)*currentOffset);
    const uint64_t take = left < length ? left : length;
    std::memcpy(static_cast<uint8_t *>(iov.iov_base) + *currentOffset, source, take);
    source += take;
    length -= take;
    if (take == left && length != 0) {
      ++*currentIov;
      *currentOffset = 0;
    } else {
      *currentOffset += static_cast<int>(take);
    }
  }
}

}  // namespace tesk
