// The write request of one write buffer as it goes on the wire: its blocks
// (compressed past the first 64 KiB of a chunk when the file asks for it)
// with their checksums, the data sealed for a wire-secure file, and the
// check of the client's own checksums when a server reports a bad one.
// Shared by the synchronous write and its asynchronous twin.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fileserver.pb.h"
#include "fs/inode/file_attr.h"

namespace tesk {

class FennClntWriteBuffer;

// The compression type writes of a file with `attr` use (0: none).
uint32_t WriteCompressionTypeOf(const FileAttr &attr);

// Fills `request` for `buffer` with compression `type` (0: none) and
// returns the bytes it sends: the buffer's own bytes when nothing is
// compressed, else the blocks gathered in `wire`. Blocks follow the
// chunk's 8 KiB pages.
std::string_view BuildWriteRequest(const FennClntWriteBuffer &buffer, uint32_t type,
                                   fs::WriteFileRequest *request, std::string *wire);

// Seals `payload` with a fresh key into `sealed` and records the key and
// the sealed length in `request`: 0, or 5 when the cipher fails.
int SealWriteData(std::string_view payload, fs::WriteFileRequest *request, std::string *sealed);

// Checks the request's checksums against the wire bytes as they are now.
bool VerifyWriteCrc(const fs::WriteFileRequest &request, std::string_view wire);

}  // namespace tesk
