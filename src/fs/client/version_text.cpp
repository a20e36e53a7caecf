#include "fs/client/version_text.h"

#include <cstdio>
#include <mutex>

#include "platform/build_info.h"

namespace tesk {
namespace {

std::mutex versionTextLock;
char versionText[256];

}  // namespace

void WriteVersionText() {
  std::lock_guard<std::mutex> hold(versionTextLock);
  snprintf(versionText, sizeof versionText, "tesk-version: %s", GetBuildVersionString());
}

std::string VersionText() {
  std::lock_guard<std::mutex> hold(versionTextLock);
  return versionText;
}

}  // namespace tesk
