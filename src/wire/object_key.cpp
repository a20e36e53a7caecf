#include "wire/object_key.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tesk {

int ObjectIdToKey(const fs::ClObjectId &id, char *buffer, size_t size) {
  const std::string &key = id.objectkey();
  if (key.size() >= kMaxObjectKeyBuffer || key.size() >= size) {
    fprintf(stderr, "error converting id to key\n");
    if (size > 0) buffer[0] = '\0';
    return ENOENT;
  }
  memcpy(buffer, key.data(), key.size());
  buffer[key.size()] = '\0';
  return 0;
}

}  // namespace tesk
