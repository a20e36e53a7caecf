// async/steps: sending to the file servers and the location server (with
// their retries, routes and reply statuses) and the steps of operations
// built on them: attributes, reads and writes by piece, opens by id, chunk
// id look-ups, container assignment, chunk import and sync confirmation.
// Uses the core of src/async only.
//
// The first steps of the asynchronous operations, as far as the entry
// points of this layer need them: a file's attributes from its file server,
// a read and a write of a byte range of a file (one request per piece of
// at most 128 KiB within one chunk, to that chunk's id), and the open of a
// file by id.
// Each step keeps its state in a step record that its caller embeds in a
// work area, and calls completion(user data, result) once.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "async/steps/chunk_fid_lookup.h"
#include "async/steps/krell_comm.h"
#include "async/steps/read_reply_check.h"
#include "fileserver.pb.h"
#include "fs/inode/file_attr.h"

namespace tesk {

class AsyncClient;
class Inode;
struct AsyncOpenFile;

constexpr int64_t kAsyncIoPieceBytes = 131072;

struct GetattrStep {
  WorkItemHeader header{};
  KrellCall call;
  fs::FidMsg fid;
  fs::GetattrRequest request;
  fs::GetattrResponse reply;
  FileAttr *attr = nullptr;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
};

// Fills *attr from the file server; completion(user data, 0 or a positive
// error). `creds` null: the calling thread's user.
int AsyncGetattr(AsyncClient *client, const fs::FidMsg &fid, FileAttr *attr,
                 const fs::CredentialsMsg *creds, WorkItemCallback completion, void *user_data,
                 GetattrStep *step);

struct FileReadWA {
  WorkItemHeader header{};
  KrellCall call;
  ChunkFidLookup chunks;
  fs::FidMsg fid;  // where the piece in flight goes
  fs::ReadFileRequest request;
  fs::ReadFileResponse reply;
  AsyncClient *client = nullptr;
  Inode *inode = nullptr;
  fs::FidMsg primary;
  FileAttr attr;  // the file's as its inode holds them at the start
  uint8_t *buffer = nullptr;
  int64_t offset = 0;
  int64_t length = 0;
  int64_t done = 0;
  bool inChunk = false;  // the piece in flight goes to a chunk id
  bool staleRetried = false;
  ReadReplyTries tries;      // of the piece in flight
  std::vector<char> bulk;    // its bulk data as it came
  std::vector<char> plain;   // and decrypted
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
};

// Reads up to `length` bytes at `offset` into `buffer`, each piece from the
// chunk that holds it (chunks the file does not have read as zeros up to
// its size). completion(user data, result): the bytes read (fewer at the
// end of the file), or -1 with the error in errno of the thread that runs
// the completion. Every block of every reply is checked against its
// checksum; a piece that fails is asked for once more, then the read fails
// with 5.
void AsyncLibhdfsRead(AsyncOpenFile *file, uint8_t *buffer, int64_t offset, int64_t length,
                      const fs::CredentialsMsg &creds, WorkItemCallback completion,
                      void *user_data, FileReadWA *step);

struct FileWriteWA {
  WorkItemHeader header{};
  KrellCall call;
  ChunkFidLookup chunks;
  fs::FidMsg fid;  // where the piece in flight goes
  fs::WriteFileRequest request;
  fs::WriteFileResponse reply;
  AsyncClient *client = nullptr;
  Inode *inode = nullptr;
  fs::FidMsg primary;
  FileAttr attr;
  AsyncOpenFile *file = nullptr;
  const uint8_t *buffer = nullptr;
  int64_t offset = 0;
  int64_t length = 0;
  int64_t done = 0;
  int64_t *result = nullptr;
  bool inChunk = false;
  bool staleRetried = false;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
};

// Writes `length` bytes of `buffer` at `offset`, each piece to the chunk
// that holds it (allocated at the file server when the file has none
// yet). *result becomes the bytes written, or -1 on failure;
// completion(user data, 0 or the error).
void AsyncLibhdfsWrite(AsyncOpenFile *file, const uint8_t *buffer, int64_t offset,
                       int64_t length, int64_t *result, WorkItemCallback completion,
                       void *user_data, FileWriteWA *step);

struct OpenStep {
  WorkItemHeader header{};
  GetattrStep getattr;
  FileAttr attr;
  AsyncClient *client = nullptr;
  Inode **inode = nullptr;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
};

// Opens the file by id: its attributes from the server, then its inode
// from the client's inode table with a reference, stored in *inode.
// completion(user data, 0 or a positive error).
int AsyncOpenById(AsyncClient *client, const fs::FidMsg &fid, Inode **inode,
                  WorkItemCallback completion, void *user_data, OpenStep *step);

}  // namespace tesk
