// Stand-in file server for the asynchronous layer's tests and benchmark:
// serves program 28 with the file server's own attribute, attribute-change
// and path-walk answers, and adds the reads and writes of a file's bytes
// that the simulated file server does not answer, and sync-and-confirm
// answers with the file's attributes. A file's bytes are a
// pattern of its id and offset (StandInByte) up to its size in the
// namespace; a write checks its bytes against the same pattern, so that a
// torn or misplaced write shows, and raises the size. With a file store, a
// file the store knows is read and written through its chunk ids (the
// pattern of the file at the chunk's place; a piece that crosses the
// chunk's end is refused with 22), its attributes name its chunk size, and
// chunk sizes set reach the store (chunk imports are the file server's
// own data procedures).
// A node that carries it has it in place of the file server (register it
// after).
#pragma once

#include <atomic>
#include <cstdint>

#include "testcluster/programs/file_server.h"

namespace tesk {
namespace testcluster {

constexpr uint16_t kStandInReadProc = 22;   // FileReadProc
constexpr uint16_t kStandInWriteProc = 23;  // FileWriteProc
constexpr uint32_t kStandInMaxRead = 1u << 20;

// Byte `offset` of the file with inode number `cinum`.
inline uint8_t StandInByte(uint32_t cinum, uint64_t offset) {
  return static_cast<uint8_t>((offset * 131 + cinum * 7 + (offset >> 9)) & 0xff);
}

class AsyncDataStandIn : public ProgramModule {
 public:
  // `store` (may be null): the file data the file server's own data
  // procedures (file-id maps, allocations, advice) serve.
  explicit AsyncDataStandIn(FsNamespace *names, FileStore *store = nullptr)
      : names_(names), store_(store), attributes_(names, store) {}
  int32_t program_id() const override { return kFileServerProgramId; }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;
  bool ServeStatus(uint16_t procedure, const std::string &request, int32_t status,
                   Answer *answer) override;

  uint64_t reads() const { return reads_.load(); }
  uint64_t writes() const { return writes_.load(); }
  // Writes whose bytes were not the file's pattern at their offset.
  uint64_t torn_writes() const { return torn_writes_.load(); }
  // The next `replies` reads that any stand-in of the process serves come
  // with one byte flipped after their checksums were taken (as do those
  // the file store is told to flip).
  static void FlipNextReads(uint32_t replies) { flips_ += replies; }

 private:
  // Where the bytes of `fid` lie: its file, the file offset of its first
  // byte and how many it may hold (0: no limit). 0 or an error.
  int Place(const SimFid &fid, SimFid *file, uint64_t *base, uint64_t *limit) const;
  std::string Read(const std::string &request, Answer *answer);
  std::string Write(const std::string &request, std::string_view bulk);
  std::string SyncConfirm(const std::string &request);
  // The file store's side of a chunk size set.
  void TakeChunkSize(const std::string &request);
  bool TakeFlip();

  FsNamespace *names_;
  FileStore *store_;
  FileServerProgram attributes_;
  std::atomic<uint64_t> reads_{0};
  std::atomic<uint64_t> writes_{0};
  std::atomic<uint64_t> torn_writes_{0};
  static std::atomic<uint32_t> flips_;
};

}  // namespace testcluster
}  // namespace tesk
