// The bits of a set-attributes mask: which attributes a setattr sends.
#pragma once

#include <cstdint>

namespace tesk {

enum SetMaskBit : uint32_t {
  kSetUid = 0x01,
  kSetGid = 0x02,
  kSetMtime = 0x04,
  kSetAtime = 0x08,
  kSetMode = 0x10,
  kSetCompress = 0x40,
  kSetChunkSize = 0x80,
  kSetSize = 0x100,
  kSetCompressionType = 0x200,
  kSetMtimeNow = 0x400,  // the server sets the modification time; only without kSetMtime
  kSetCtimeNow = 0x800,
  kSetWireSecure = 0x1000,
  kSetCarriedFlag = 0x2000,
  kSetDiskFlush = 0x4000,
  kSetCompositePolicy = 0x10000,
};

}  // namespace tesk
