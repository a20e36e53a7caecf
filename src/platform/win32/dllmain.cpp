// The library's entry point: when a thread detaches it destroys that
// thread's blocks of every thread-local store; nothing else.
#include "platform/thread_local_store.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_THREAD_DETACH) tesk::DestroyThreadLocalStores();
  return TRUE;
}
