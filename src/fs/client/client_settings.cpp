/*
 * Builds the process's one ClientSettings in static storage on first use; placement new means no
 * destructor runs at exit, so late threads can still read it.
 */
#include "fs/client/client_settings.h"

#include <new>

namespace tesk {

namespace {
alignas(ClientSettings) unsigned char storage[sizeof(ClientSettings)];

ClientSettings *&Instance() {
  static ClientSettings *instance = new (storage) ClientSettings();
  return instance;
}
}  // namespace

ClientSettings &Settings() { return *Instance(); }

void ResetClientSettingsForTest() {
  // The new object takes the same address, but no other thread may use the settings during the
  // swap.
  ClientSettings *&instance = Instance();
  instance->~ClientSettings();
  instance = new (storage) ClientSettings();
}

}  // namespace tesk
