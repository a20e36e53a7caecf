/*
 * Builds the request and data entries of one write and keeps the two in step: when the bytes in a
 * WriteWire change, the lengths, checksums, type or key in the request change with them.
 * PrepareWriteRequest comes first and points plain at the buffer's memory. SealWriteData encrypts
 * plain into separate pages and has to run again once RecodeWithoutCompression has replaced plain.
 * ChooseWriteRoad and ChooseRdma decide per try how the data travels, and PlaceForRdma describes
 * pool pages in the request. After a reported checksum error, VerifyWriteCrc tells whether the
 * local bytes still match.
 */
#include "fs/data/write_request.h"

#include <algorithm>

#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "fs/data/data_path.h"
#include "fs/data/io_buffers.h"
#include "platform/compression/compression.h"
#include "platform/compression/compression_type.h"
#include "platform/compression/xor_checksum.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/runtime/transport_hooks.h"
#include "security/security.h"
#include "wire/file_time.h"

namespace tesk {

namespace {

constexpr uint32_t kLzf = fs::FCT_LZF;
constexpr int kInternal = kEio;

unsigned long long U64(uint64_t value) { return value; }

// Walks the bytes of a list of entries block by block.
class EntryCursor {
 public:
  // Borrows the array, which must stay unchanged while the cursor is in use.
  EntryCursor(const iovec *entries, int count) : entries_(entries), count_(count) {}
  // The pieces of the next `length` bytes (false when the entries end
  // first).
  bool Next(size_t length, std::vector<iovec> *pieces) {
    pieces->clear();
    while (length > 0) {
      // The pieces found so far stay in the list and count as consumed, so a caller has to give up
      // here.
      if (index_ >= count_) return false;
      const iovec &entry = entries_[index_];
      // With two entries of 8192 bytes, a first call for 5000 takes one piece; a second call for
      // 5000 takes the remaining 3192 of the first entry and 1808 of the next.
      const size_t take = std::min(length, entry.iov_len - within_);
      if (take > 0) pieces->push_back({static_cast<char *>(entry.iov_base) + within_, take});
      within_ += take;
      length -= take;
      if (within_ == entry.iov_len) {
        ++index_;
        within_ = 0;
      }
    }
    return true;
  }

 private:
  const iovec *entries_;
  int count_;
  int index_ = 0;
  size_t within_ = 0;
};

// Checksum of a block given in pieces whose first byte lies at `shift`
// modulo 4.
uint32_t PiecesChecksum(const std::vector<iovec> &pieces, size_t shift) {
  uint32_t sum = 0;
  size_t done = shift;
  for (const iovec &piece : pieces) {
    // The base is moved back by the same amount that is passed as offset, so reading starts at the
    // piece while the offset carries its alignment. With shift 2 and pieces of 5 and 3 bytes, the
    // offsets are 2 and 7.
    sum ^= ComputeXorChecksum(static_cast<const char *>(piece.iov_base) - done, done,
                              piece.iov_len);
    done += piece.iov_len;
  }
  return sum;
}

// The flag must name the allocator the pages came from. Emptying the list makes a second call
// harmless.
void FreePages(std::vector<iovec> *pages, bool pool) {
  if (pages->empty()) return;
  if (pool) {
    ShmPagePool::Instance().FreePages(pages->data(), static_cast<int>(pages->size()));
  } else {
    FreeIoBuffers(pages->data(), static_cast<int>(pages->size()));
  }
  pages->clear();
}

}  // namespace

uint32_t WriteCompressionTypeOf(const FileAttr &attr) {
  if (!attr.compress) return 0;
  return WriterCompressionType(attr.compressionType);
}

uint32_t WriteBlockChecksum(const char *bytes, size_t length, uint64_t position) {
  // Position 4098 gives shift 2: the base moves back two bytes and the sum still starts at
  // `bytes`. PiecesChecksum gives the same value for this block as a single piece.
  const size_t shift = position % 4;
  return ComputeXorChecksum(bytes - shift, shift, length);
}

// Leaves plain alone, so the same data can be sealed again.
void WriteWire::ClearSealed() {
  FreePages(&sealed, sealedPool);
  sealedPool = false;
}

void WriteWire::Clear() {
  ClearSealed();
  // After a re-code plain points into these pages, so its entries are dropped along with them.
  // Entries taken from the buffer are only forgotten, not freed.
  FreePages(&ownedPlain, false);
  plain.clear();
}

void PrepareWriteRequest(const FennClntWriteBuffer &buffer, fs::WriteFileRequest *request,
                         WriteWire *wire) {
  *request = buffer.request;
  *request->mutable_fid() = buffer.fid;
  *request->mutable_creds() = buffer.creds;
  request->set_flag7(true);
  request->set_isremote(true);
  request->set_flag17(true);
  // Has to precede the assignment, because it empties plain. Only the entries are copied, so the
  // buffer's bytes must outlive their use through the wire.
  wire->Clear();
  wire->plain.assign(buffer.sendIov_, buffer.sendIov_ + buffer.nsendiov_);
}

int RecodeWithoutCompression(fs::WriteFileRequest *request, WriteWire *wire) {
  // Read before the type is overwritten at the end, as the blocks are still encoded with this one.
  const int type = static_cast<int>(request->compressiontype());
  std::vector<iovec> plain;
  std::vector<iovec> pieces;
  EntryCursor cursor(wire->plain.data(), static_cast<int>(wire->plain.size()));
  // Counts uncompressed bytes, which is what the alignment of a plain checksum depends on.
  uint64_t position = request->offset();
  for (fs::WriteRequestBlockInfo &block : *request->mutable_blockinfo()) {
    if (!cursor.Next(block.len(), &pieces)) return kInternal;
    if (!block.compressed()) {
      plain.insert(plain.end(), pieces.begin(), pieces.end());
      position += block.len();
      continue;
    }
    iovec page{AllocIoBuffer(), kDataPageSize};
    // Recorded before decoding, so the page is given back by Clear even when the block fails.
    wire->ownedPlain.push_back(page);
    if (pieces.empty() ||
        DecompressIov(type, pieces.data(), static_cast<int>(pieces.size()),
                      static_cast<uint8_t *>(page.iov_base), static_cast<int>(kDataPageSize),
                      nullptr) != static_cast<int>(kDataPageSize)) {
      return kInternal;
    }
    plain.push_back(page);
    // A compressed block of 3000 bytes becomes a plain one of kDataPageSize bytes; its checksum
    // must be redone because the old one covered the compressed bytes.
    block.set_len(static_cast<uint32_t>(kDataPageSize));
    block.set_compressed(false);
    block.set_checksum(
        WriteBlockChecksum(static_cast<const char *>(page.iov_base), kDataPageSize, position));
    block.clear_shmiovecs();
    position += kDataPageSize;
  }
  // Replaced only now because the cursor reads the old entries until the loop ends. An existing
  // sealed copy still holds the old bytes, so a secure write must seal again before sending.
  wire->plain = std::move(plain);
  request->set_compressiontype(kLzf);
  return 0;
}

int SealWriteData(fs::WriteFileRequest *request, WriteWire *wire) {
  wire->ClearSealed();
  int64_t total = 0;
  for (const iovec &entry : wire->plain) total += static_cast<int64_t>(entry.iov_len);
  // Without data nothing is sealed, and sent() keeps returning plain.
  if (total == 0) return 0;
  const int size = fs::Security::GetEncryptedSize(static_cast<int>(total));
  // Rounds up: with 8192-byte pages, an encrypted size of 20000 needs 3 pages.
  const int pages = static_cast<int>((size + kDataPageSize - 1) / kDataPageSize);
  wire->sealed.assign(pages, iovec{nullptr, 0});
  // One flag covers the whole list, so pool pages count only when all were obtained; otherwise
  // each entry is filled with an I/O buffer.
  wire->sealedPool = ShmPagePool::Instance().AllocPages(wire->sealed.data(), pages) == pages;
  if (!wire->sealedPool) AllocIoBuffers(wire->sealed.data(), pages);
  fs::Key key;
  fs::Security *security = fs::Security::GetSecurityInstance();
  security->GenerateRandomKey(&key);
  // Encrypt gets a copy of the entry list, which keeps wire->plain intact for checks and another
  // sealing.
  std::vector<iovec> in = wire->plain;
  int length = 0;
  if (const int rc = security->Encrypt(&key, in.data(), static_cast<int>(in.size()),
                                       wire->sealed.data(), pages, &length)) {
    TESK_TRACE(Client, Error, "Encryption failed with return code %lld for fid %u.%u.%u",
               static_cast<long long>(rc), request->fid().cid(), request->fid().cinum(),
               request->fid().uniq());
    // With the sealed pages gone sent() would return the plain bytes, so the caller must stop on
    // this error.
    wire->ClearSealed();
    return kInternal;
  }
  // Whole pages, the last one holding the rest.
  for (int i = 0; i < pages; ++i) {
    // For a length of 20000 in three 8192-byte pages this gives 8192, 8192 and 3616.
    wire->sealed[i].iov_len = i + 1 < pages ? kDataPageSize : length - kDataPageSize * i;
  }
  request->set_encryptedlength(static_cast<uint32_t>(length));
  *request->mutable_datakey() = key;
  return 0;
}

bool VerifyWriteCrc(const fs::WriteFileRequest &request, const iovec *entries, int count) {
  EntryCursor cursor(entries, count);
  std::vector<iovec> pieces;
  uint64_t position = request.offset();
  bool good = true;
  for (int i = 0; i < request.blockinfo_size(); ++i) {
    const fs::WriteRequestBlockInfo &block = request.blockinfo(i);
    if (!cursor.Next(block.len(), &pieces)) return false;
    // A compressed block is summed from shift 0 wherever it lies; a plain one uses its position,
    // as WriteBlockChecksum does.
    const uint32_t sum = PiecesChecksum(pieces, block.compressed() ? 0 : position % 4);
    if (sum != block.checksum()) {
      TESK_TRACE(Client, Error,
                 "Write : CRC mismatch in req for fid %u.%u.%u offset %llu count %llu for block "
                 "%llu, expected %llu computed %llu",
                 request.fid().cid(), request.fid().cinum(), request.fid().uniq(),
                 static_cast<unsigned long long>(request.offset()),
                 static_cast<unsigned long long>(request.count()),
                 static_cast<unsigned long long>(i),
                 static_cast<unsigned long long>(block.checksum()),
                 static_cast<unsigned long long>(sum));
      // The loop goes on, so each mismatching block gets its own trace line.
      good = false;
    }
    // A compressed block stands for a whole page.
    position += block.compressed() ? kDataPageSize : block.len();
  }
  return good;
}

bool VerifyWriteCrc(const fs::WriteFileRequest &request, const WriteWire &wire, Inode *inode,
                    bool rdma) {
  if (!wire.isSealed()) {
    return VerifyWriteCrc(request, wire.plain.data(), static_cast<int>(wire.plain.size()));
  }
  // The sealed pages are what went out: the check runs on what they open
  // to.
  const int plainBytes =
      fs::Security::GetDecryptedSize(static_cast<int>(request.encryptedlength()));
  // At least one page is allocated even when the decrypted size is 0.
  const int pages = static_cast<int>((std::max(plainBytes, 1) + kDataPageSize - 1) / kDataPageSize);
  std::vector<iovec> opened(pages);
  AllocIoBuffers(opened.data(), pages);
  std::vector<iovec> in = wire.sealed;
  int length = 0;
  const int rc = fs::Security::GetSecurityInstance()->Decrypt(
      &request.datakey(), in.data(), static_cast<int>(in.size()), opened.data(), pages, &length);
  // Stays false when decryption fails, so the caller ends the write just as it does for a
  // mismatch.
  bool good = false;
  if (rc != 0) {
    TESK_TRACE(Client, Error,
               "<DoWriteRPC: Deciphering of data failed for file %s, error %lld, fid "
               "%llu.%llu.%llu, primary fid %llu.%llu.%llu off %lld len %lld rdma %d",
               inode->Name().c_str(), static_cast<long long>(rc), U64(request.fid().cid()),
               U64(request.fid().cinum()), U64(request.fid().uniq()), U64(inode->primaryFid().cid),
               U64(inode->primaryFid().cinum), U64(inode->primaryFid().uniq),
               static_cast<long long>(request.offset()), static_cast<long long>(request.count()),
               rdma ? 1 : 0);
  } else {
    for (int i = 0; i < pages; ++i) {
      opened[i].iov_len = i + 1 < pages ? kDataPageSize : length - kDataPageSize * i;
    }
    good = VerifyWriteCrc(request, opened.data(), pages);
  }
  // Restores the full page lengths shortened for the check before the pages are returned, on both
  // paths.
  for (iovec &page : opened) page.iov_len = kDataPageSize;
  FreeIoBuffers(opened.data(), pages);
  return good;
}

WriteRoad ChooseWriteRoad(bool poolPages, bool bindingSharesRegion, bool localIo,
                          int32_t regionPages) {
  return poolPages && bindingSharesRegion && localIo && regionPages > 0 ? WriteRoad::kLocal
                                                                        : WriteRoad::kRemote;
}

bool ChooseRdma(FennClient *client, RpcBinding *binding, bool usedBefore) {
  // While the countdown stands at zero, each call allows RDMA again, even if it was turned off in
  // between.
  if (Settings().rdmaReenableCountdown.load() == 0) client->SetRdmaAllowed(true);
  // The hook is asked last, only when the earlier conditions hold. After one placed try, the
  // retries send their data without RDMA.
  return !usedBefore && client->RdmaAllowed() && HookDataThroughTransport(binding);
}

bool PlaceForRdma(const FennClntWriteBuffer &buffer, const WriteWire &wire,
                  fs::WriteFileRequest *request) {
  const char *base = ShmPagePool::Instance().regionBase();
  if (wire.isSealed()) {
    // Both refusals come before any change, so on false the request is as it was passed in.
    if (!wire.sealedInPool() || request->blockinfo_size() == 0) return false;
    for (fs::WriteRequestBlockInfo &block : *request->mutable_blockinfo()) {
      block.clear_shmiovecs();
    }
    // The sealed bytes form one run that ignores block boundaries, so all pages are listed under
    // the first block.
    fs::WriteRequestBlockInfo *first = request->mutable_blockinfo(0);
    for (const iovec &page : wire.sealed) {
      fs::ShmIovec *piece = first->add_shmiovecs();
      // Offsets are relative to the region base: a page 16384 bytes past it is listed as 16384,
      // and the base itself goes into the request below.
      piece->set_offset(static_cast<uint32_t>(static_cast<const char *>(page.iov_base) - base));
      piece->set_len(static_cast<uint32_t>(page.iov_len));
    }
  } else if (!buffer.poolPages_) {
    return false;
  }
  request->set_rdmabase(reinterpret_cast<uintptr_t>(base));
  return true;
}

}  // namespace tesk
