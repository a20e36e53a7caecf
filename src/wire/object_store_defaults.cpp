#include "wire/object_store_defaults.h"

#include <mutex>

namespace tesk {
namespace {

std::once_flag made;
const fs::S3ServerDefaults *defaults = nullptr;

}  // namespace

void CreateS3ServerDefaults() {
  std::call_once(made, [] { defaults = new fs::S3ServerDefaults; });
}

const fs::S3ServerDefaults &S3Defaults() {
  CreateS3ServerDefaults();
  return *defaults;
}

}  // namespace tesk
