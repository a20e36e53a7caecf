#include "fs/client/client_creation_lock.h"

namespace tesk {

std::mutex &ClientCreationLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace tesk
