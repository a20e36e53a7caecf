// Reads into a caller's vector of pages. In normal mode entry i stands for
// the i-th 8 KiB page of the file counted from the page that holds the
// read's first byte; the length of an entry given by the caller is how
// many bytes it can take (a page: 8192), and on return it holds the bytes
// placed there. In stream mode the vector is one byte stream with no page
// correspondence.
//
// Where the bulk data of one try lands is decided once the reply's header
// is known (`SetupRd`): plain data straight into the caller's entries when
// every block fits them, else into receive pages (shared-memory pool pages
// all or nothing, else 8 KiB I/O buffers); encrypted data always into
// receive pages, to be decrypted afterwards.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "fileserver.pb.h"
#include "fs/data/read_reply.h"

namespace tesk {

constexpr uint64_t kReadPageMask = 8191;

// Pages of the file that `length` bytes at `offset` touch (0 for none).
int32_t PagesOfRange(uint64_t offset, uint64_t length);

// Points the entries of a page vector at `buffer`, which is to receive
// `length` bytes of the file from `offset`: each entry covers the bytes of
// its page. Returns the entries used (PagesOfRange).
int32_t PageVectorOver(char *buffer, uint64_t offset, uint64_t length, iovec *vector);

// Copies `length` bytes into a page vector for a read at `offset`, each
// entry taking the bytes of its page (bounded by its length), and sets the
// entry lengths to what they received.
void ScatterToPageVector(const char *bytes, uint64_t offset, uint64_t length, iovec *vector,
                         int32_t count);

// Writes into `out` the entries that cover `length` bytes starting `skip`
// bytes into the source vector; returns the number of entries written (at
// most `outCapacity`) and sets `used` to the bytes they cover.
int32_t SliceIovecs(int32_t length, int32_t *used, iovec *out, int32_t outCapacity,
                    const iovec *source, int32_t sourceCount, int64_t skip);

// Buffers of one piece: the receive pages (from the shared-memory pool or
// I/O buffers) and the pages plain data is decrypted into. Everything is
// given back when the piece ends.
struct ReadPieceBuffers {
  std::vector<iovec> receive;
  bool receiveFromPool = false;
  std::vector<iovec> decrypt;

  // Entry 0 of a piece holds the leading padding and the first block: for
  // a compressed first block the server starts inside its page that can be
  // more than a page, and it then lands in a buffer of its own.
  std::vector<char> wideFirst;

  ReadPieceBuffers() = default;
  ReadPieceBuffers(const ReadPieceBuffers &) = delete;
  ReadPieceBuffers &operator=(const ReadPieceBuffers &) = delete;
  ~ReadPieceBuffers() { Release(); }
  // `count` receive pages of 8192 bytes, taken once per piece.
  void TakeReceivePages(int32_t count);
  void TakeDecryptPages(int32_t count);
  // Where entry `m` of `bytes` bytes lands: page m of `pages`, or the wide
  // buffer for an entry 0 larger than a page.
  iovec Entry(const std::vector<iovec> &pages, size_t m, uint64_t bytes);
  void Release();
};

// What the receive call-back of one remote try works with.
struct RdIovArg {
  const fs::ReadFileRequest *request = nullptr;
  const fs::ReadFileResponse *response = nullptr;
  int32_t callerCount = 0;  // entries of the caller's vector for this piece
  int32_t bufferCount = 0;  // receive pages: callerCount + 1
  int32_t usedCount = 0;    // entries of the delivery vector filled
  iovec *callerIov = nullptr;
  ReadPieceBuffers *buffers = nullptr;
  std::vector<iovec> deliveryIov;
  bool dataIsDirect = false;
  bool isCompressed = false;
  bool hasRdmaPayload = false;
  // Set by the call-back.
  bool streamMode = false;
  uint64_t pieceOffset = 0;  // file offset of the piece (its in-page offset)
  uint32_t pieceLength = 0;
  uint64_t bulkLength = 0;   // bulk bytes the transport announced
  bool setUp = false;        // the call-back ran
  bool malformed = false;    // the reply's blocks do not fit what was asked
  // Plain normal-mode data: its blocks and the bytes each delivery entry
  // takes.
  std::vector<ReadBlockLayout> blocks;
  std::vector<uint64_t> placed;
};

// The receive call-back: names the vector into which the reply's bulk data
// is to be placed (count 0 when nothing can take it).
void SetupRd(RdIovArg *arg, bool hasRdmaPayload, uint32_t *count, iovec **vector);
// The transport's form of the call-back (reply data sizer).
void SetupRdSizer(void *arg, uint64_t pending, std::vector<iovec> *buffers);

// Bytes the first entry carries before the first block: the in-page offset
// when the reply says the first page's data sits at it (isRemote false).
uint64_t LeadingPadding(const fs::ReadFileResponse &reply, uint64_t pieceOffset);

// The blocks of a normal-mode reply and where each lands, as SetupRd and
// the decryption step lay them out: entry m of the vector holds block m
// (entry 0 also the leading padding). Direct when every block is plain and
// fits its caller entry. Entry 0 exceeds a page only for a compressed
// first block behind padding. False when the reply does not fit the piece.
bool PlanBlockPlacement(const fs::ReadFileResponse &reply, uint64_t pieceOffset,
                        uint32_t pieceLength, uint64_t plainLength, const iovec *callerIov,
                        int32_t callerCount, std::vector<ReadBlockLayout> *blocks,
                        std::vector<uint64_t> *placed, bool *direct);

// True when every block's checksum matches: normal mode, block i lies in
// entry i (block 0 after the leading padding); stream mode, the blocks
// follow each other in the vector's byte stream.
bool VerifyReadCrc(const fs::ReadFileResponse &response, uint64_t pieceOffset, int32_t count,
                   const iovec *vector, bool streamMode);

// Places the blocks of a normal-mode reply into the caller's entries: when
// direct, only entry 0's base moves past the leading padding; otherwise
// each block is copied (or decompressed, unless `raw`) from `from` entry m
// into caller entry m. Entry lengths become the bytes placed (0 for the
// entries of the piece no block reached). False when a block does not
// decompress or does not fit its entry.
bool DeliverReadPages(const std::vector<ReadBlockLayout> &blocks, uint64_t padding,
                      const iovec *from, bool direct, bool raw, iovec *callerIov,
                      int32_t callerCount);

}  // namespace tesk
