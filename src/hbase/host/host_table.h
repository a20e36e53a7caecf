// hbase/host: the table of entry points a host process that embeds the
// library takes as a whole: the asynchronous operations of async/host in
// slots 0 to 39, then the table C API through small adapters that take
// their arguments by reference and report completions to the host's own
// functions (slots 40 and 110), and the object-store mutations. Uses
// hbase, async/host and table/c.
//
// This header: the table, its slots and the records the adapters share
// with the host.
#pragma once

#include <cstdint>

#include "tesk/export.h"
#include "tesk/hbase.h"

namespace tesk {

constexpr int kHostTableSlots = 118;
// The table API on its own: the host table's slots 41 to 117, from 0 (so
// its slot n is the host table's slot n + 41; 68 and 69 are null).
constexpr int kTableApiSlots = 77;

enum HostTableSlot {
  kHostCompletionSlot = 40,
  kHostConnect = 41,
  kHostConnectionDestroy = 42,
  kHostAdminCreate = 43,
  kHostAdminDestroy = 44,
  kHostClientCreate = 45,
  kHostClientDestroy = 46,
  kHostColDescCreate = 47,
  kHostColDescDestroy = 48,
  kHostColDescSetMaxVersions = 49,
  kHostColDescSetMinVersions = 50,
  kHostColDescSetTtl = 51,
  kHostColDescSetInMemory = 52,
  kHostTableCreate = 53,
  kHostTableExists = 54,
  kHostTableDelete = 55,
  kHostTableForget = 56,
  kHostTableIsOlt = 57,
  kHostTableAddFamily = 58,
  kHostTableModifyFamily = 59,
  kHostPutCreate = 60,
  kHostMutationDestroy = 61,
  kHostMutationSetTable = 62,
  kHostMutationSetDurability = 63,
  kHostMutationSetBufferable = 64,
  kHostPutAddColumn = 65,
  kHostPutAddTsColumn = 66,
  kHostPutAddLatestColumn = 67,
  kHostMutationSend = 68,
  kHostGetCreate = 69,
  kHostGetDestroy = 70,
  kHostGetSetTable = 71,
  kHostGetSetFilter = 72,
  kHostGetSetNumVersions = 73,
  kHostGetSetTimestamp = 74,
  kHostGetSetTimerange = 75,
  kHostGetAddColumn = 76,
  kHostGetSend = 77,
  kHostMultigetCreate = 78,
  kHostMultigetDestroy = 79,
  kHostMultigetSetTable = 80,
  kHostMultigetAddColumn = 81,
  kHostMultigetSetNumVersions = 82,
  kHostMultigetSetTimestamp = 83,
  kHostMultigetSetTimerange = 84,
  kHostMultigetSetFilter = 85,
  kHostMultigetSend = 86,
  kHostScannerCreate = 87,
  kHostScannerDestroy = 88,
  kHostScannerSetTable = 89,
  kHostScannerSetNumMaxRows = 90,
  kHostScannerSetNumVersions = 91,
  kHostScannerSetTimestamp = 92,
  kHostScannerSetTimerange = 93,
  kHostScannerSetFilter = 94,
  kHostScannerAddColumn = 95,
  kHostScannerSetStartRow = 96,
  kHostScannerSetEndRow = 97,
  kHostScannerSetNextRow = 98,
  kHostScannerNext = 99,
  kHostDeleteCreate = 100,
  kHostDeleteDestroy = 101,
  kHostDeleteSetTable = 102,
  kHostDeleteAddColumn = 103,
  kHostDeleteSetRowOption = 104,
  kHostDeleteSend = 105,
  kHostUpdateObjStoreAttrs = 106,
  kHostGetObjStoreAttrs = 107,
  kHostUpdateS3BucketVn = 108,
  kHostVersionIdCompletionSlot = 110,
  kHostSetNonBufferable = 111,
  kHostSetTableOlt = 112,
  kHostObjPutCreate = 113,
  kHostObjPutSetGenerateVersionId = 114,
  kHostObjPutSetValue = 115,
  kHostObjMutationSend = 116,
  kHostObjDeleteCreate = 117,
};

// A byte string of the host: data and length.
struct HostBytes {
  const unsigned char *data;
  uint64_t length;
};

// A file id of the host: container id, inode number, uniquifier.
struct HostFid {
  uint32_t cid;
  uint32_t cinum;
  uint32_t uniq;
};

// One row handed to the host's completion; valid during that call only.
struct HostRowRecord {
  const unsigned char *key;
  uint64_t keyLength;
  const hb_cell_t **cells;
  uint64_t cellCount;
};

// The host's record of a send, filled before its completion runs. Rows,
// mutations and scanner batches: rows (HostRowRecord *), row count, host
// context, schema version of the first row. Version-id mutations: host
// context, version id pointer, its length, schema version.
struct HostResultRecord {
  uint64_t words[4];
};

// What the host puts in slots 40 and 110: (host context, error).
using HostCompletion = void (*)(uint64_t context, int32_t error);

// With C linkage, so that a host finds them by their plain names; slots
// 40 and 110 of the host table are the host's to fill. A host that takes
// the operations (AsyncOpsTable) and the table API apart fills the
// operation table's slot 40 and the table API's slot 69 instead.
extern "C" TESK_EXPORT void *HostInterfaceTable[kHostTableSlots];
extern "C" TESK_EXPORT void *TableApiTable[kTableApiSlots];

}  // namespace tesk
