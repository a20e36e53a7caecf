// The single place that gives process-wide objects their first values when
// the library is loaded. The steps run in this order, on the loading thread,
// because later values may be taken from earlier ones:
//
//  1. The runtime's own start-up.
//  2. The wire-message default instances (made by the protocol-buffer
//     runtime's own initialisers, complete before anything below).
//  3. Dispatcher: every slot of the 32 x 31 table, the thread-identity and
//     work-context keys, then each slot's instance number.
//  4. Filter language: the lengths of its keywords "(", "AND", "OR",
//     "WHILE" and "SKIP" (added by the filter language).
//  5. Extended error texts: the TeskExtendedErrorString object, then the
//     text of error 1054 taken from its string field's default.
//  6. The length of the file-id path prefix "/.tesk::fid::", then the
//     key-value store's root FidMsg (the latter added by the key-value store
//     client).
//  7. Client options: the FennClientInitParams record, then the direct
//     tiered-read switch copied from it.
//  8. The stream client's global path prefix "/tesk/", then its copy of the
//     TolvanInternalDefaults message.
//  9. User and group emulation: "root", uid 0, gid 0.
// 10. The client registry of the file-system C API as the asynchronous API's
//     client directory and the cluster-group update's source of clients.
//
// Each later subsystem adds its own step at its place in this list. Objects
// built here as function-local statics get their exit-time destructors
// registered in this order, so they run in reverse at unload.

#include "platform/load_time_init.h"

#include "config/client_init_params.h"
#include "hdfs/client_registry.h"
#include "platform/path_prefixes.h"
#include "platform/process_identity.h"
#include "rpc/runtime/dispatch.h"
#include "streams/stream_load_time_values.h"
#include "wire/extended_error.h"

namespace tesk {

// Referenced by the dispatcher so that this initialiser is linked into every
// program that uses it.
extern const int kLoadTimeInitAnchor;
const int kLoadTimeInitAnchor = 0;

namespace {

bool g_done = false;

struct LoadTimeInit {
  LoadTimeInit() {
    DispatchLoadTimeInit();      // step 3
    TeskExtendedErrorText();     // step 5
    FidPathPrefixLength();       // step 6
    InitClientOptionDefaults();  // step 7
    InitStreamLoadTimeValues();  // step 8
    GetProcessIdentity();        // step 9
    InstallRegistryServices();   // step 10
    g_done = true;
  }
};

const LoadTimeInit g_load_time_init;

}  // namespace

bool LoadTimeInitDone() { return g_done; }

}  // namespace tesk
