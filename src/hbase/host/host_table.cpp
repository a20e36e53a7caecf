/*
 * Defines the two exported tables through which a host reaches the library, and fills them from a
 * static constructor. One ordered list of adapters and plain hb_ functions is written twice: after
 * the asynchronous operations in the host table, and from index 0 in the table that stands alone,
 * so both offer the same functions. Traffic also runs the other way: the host stores its
 * completion functions in these arrays, and CallHost reads them back when a send finishes. Callers
 * find functions by position alone, so the order of the list is part of the interface.
 */
#include "hbase/host/host_table.h"

#include "async/host/async_ops_table.h"
#include "hbase/host/host_adapters.h"
#include "hbase/object_store_api.h"

namespace tesk {

// The operations take slots 0 to 39, so their count, 40, is also the index of the first slot after
// them.
static_assert(kHostCompletionSlot == kAsyncOpsSlotCount,
              "the host's completion follows the operations");
// 41 + 77 = 118: the copy that starts at slot 41 ends exactly at the end of the host table.
static_assert(kHostConnect + kTableApiSlots == kHostTableSlots,
              "the table API fills the host table after the host's completion");

// Both arrays are zeroed before any constructor runs, so the filler below never has its entries
// wiped by their initialisation.
void *HostInterfaceTable[kHostTableSlots] = {};
void *TableApiTable[kTableApiSlots] = {};

namespace {

// F is deduced for each function, so entries of different signatures share one array of void
// pointers. The signature is lost here, and the host must cast back to the exact type before it
// calls.
template <typename F>
void *Slot(F *function) {
  return reinterpret_cast<void *>(function);
}

// The table C API entries in slot order (slot 41 of the host table is
// `slots[0]`); null where there is no entry.
void FillTableApiSlots(void **slots) {
  // Entry i lands in host slot 41 + i: TdbMutationSend at index 27 is slot 68. Deletes have slots
  // of their own for destroy, set table and send (101, 102, 105), which hold the same functions as
  // 61, 62 and 68.
  void *const entries[] = {
      Slot(TdbConnect),                      // 41
      Slot(hb_connection_destroy),           // 42
      Slot(hb_admin_create),                 // 43
      Slot(hb_admin_destroy),                // 44
      Slot(hb_client_create),                // 45
      Slot(hb_client_destroy),               // 46
      Slot(TdbColDescCreate),                // 47
      Slot(hb_coldesc_destroy),              // 48
      Slot(hb_coldesc_set_maxversions),      // 49
      Slot(hb_coldesc_set_minversions),      // 50
      Slot(hb_coldesc_set_ttl),              // 51
      Slot(hb_coldesc_set_inmemory),         // 52
      Slot(TdbTableCreate),                  // 53
      Slot(TdbTableExists),                  // 54
      Slot(TdbTableDelete),                  // 55
      Slot(TdbTableForget),                  // 56
      Slot(TdbTableIsOlt),                   // 57
      Slot(TdbTableAddFamily),               // 58
      Slot(TdbTableModifyFamily),            // 59
      Slot(TdbPutCreate),                    // 60
      Slot(hb_mutation_destroy),             // 61
      Slot(TdbMutationSetTable),             // 62
      Slot(hb_mutation_set_durability),      // 63
      Slot(hb_mutation_set_bufferable),      // 64
      Slot(TdbPutAddColumn),                 // 65
      Slot(TdbPutAddTsColumn),               // 66
      Slot(TdbPutAddLatestColumn),           // 67
      Slot(TdbMutationSend),                 // 68
      Slot(TdbGetCreate),                    // 69
      Slot(hb_get_destroy),                  // 70
      Slot(TdbGetSetTable),                  // 71
      Slot(TdbGetSetFilter),                 // 72
      Slot(hb_get_set_num_versions),         // 73
      Slot(hb_get_set_timestamp),            // 74
      Slot(hb_get_set_timerange),            // 75
      Slot(TdbGetAddColumn),                 // 76
      Slot(TdbGetSend),                      // 77
      Slot(TdbMultigetCreate),               // 78
      Slot(hb_multiget_destroy),             // 79
      Slot(TdbMultigetSetTable),             // 80
      Slot(TdbMultigetAddColumn),            // 81
      Slot(hb_multiget_set_num_versions),    // 82
      Slot(hb_multiget_set_timestamp),       // 83
      Slot(hb_multiget_set_timerange),       // 84
      Slot(TdbMultigetSetFilter),            // 85
      Slot(TdbMultigetSend),                 // 86
      Slot(hb_scanner_create),               // 87
      Slot(hb_scanner_destroy),              // 88
      Slot(TdbScannerSetTable),              // 89
      Slot(hb_scanner_set_num_max_rows),     // 90
      Slot(hb_scanner_set_num_versions),     // 91
      Slot(hb_scanner_set_timestamp),        // 92
      Slot(hb_scanner_set_timerange),        // 93
      Slot(TdbScannerSetFilter),             // 94
      Slot(TdbScannerAddColumn),             // 95
      Slot(TdbScannerSetStartRow),           // 96
      Slot(TdbScannerSetEndRow),             // 97
      Slot(TdbScannerSetNextRow),            // 98
      Slot(TdbScannerNext),                  // 99
      Slot(TdbDeleteCreate),                 // 100
      Slot(hb_mutation_destroy),             // 101
      Slot(TdbMutationSetTable),             // 102
      Slot(TdbDeleteAddColumn),              // 103
      Slot(hb_delete_set_row_option),        // 104
      Slot(TdbMutationSend),                 // 105
      Slot(TdbUpdateObjStoreAttrs),          // 106
      Slot(TdbGetObjStoreAttrs),             // 107
      Slot(TdbUpdateS3BucketVn),             // 108
      nullptr,  // 109 no entry
      nullptr,  // 110 the host's version-id completion
      Slot(TdbSetNonBufferable),             // 111
      Slot(TdbSetTableOLT),                  // 112
      Slot(TdbObjPutCreate),                 // 113
      Slot(ObjStorePutSetGenerateVersionId),  // 114
      Slot(ObjStorePutSetValue),             // 115
      Slot(TdbObjMutationSend),              // 116
      Slot(TdbObjDeleteCreate),              // 117
  };
  // The array takes its size from the list, so a forgotten or extra entry stops the build. Two
  // swapped entries would still compile.
  static_assert(sizeof entries / sizeof entries[0] == kTableApiSlots,
                "every slot of the table API has its entry");
  // Null entries are copied too, which resets slot 110, or index 69 of the table API, so the host
  // must store its function after this has run.
  for (size_t i = 0; i < kTableApiSlots; ++i) slots[i] = entries[i];
}

// Fills the table when the library loads; slots 40 and 110 stay null for
// the host's functions.
struct HostTableFiller {
  HostTableFiller() {
    FillAsyncOpsSlots(HostInterfaceTable);
    FillTableApiSlots(HostInterfaceTable + kHostConnect);
    FillTableApiSlots(TableApiTable);
  }
} hostTableFiller;

}  // namespace

}  // namespace tesk
