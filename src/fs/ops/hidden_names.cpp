// Hidden names for files removed while open: the name is renamed out of
// sight within its own directory.
#include "fs/ops/namespace_client.h"
#include "platform/error_numbers.h"

namespace tesk {

namespace {
// No folder of phantom files exists in this process.
constexpr int kNoPhantomDir = kKeyRejected;
}  // namespace

int NamespaceClient::GetPhantomFilesDir(const PlainFid &, PlainFid *) { return kNoPhantomDir; }

int NamespaceClient::RenameToPhantom(const PlainFid &dir, const PlainFid &file,
                                     const std::string &name, PlainFid *outDir) {
  std::string hidden;
  if (const int err = ClientNameCaches::PhantomName(name, file.cinum, file.uniq, &hidden)) {
    return err;
  }
  if (const int err = Rename(dir, dir, name, hidden)) return err;
  if (outDir != nullptr) *outDir = dir;
  return 0;
}

int NamespaceClient::RenameToFuseName(const PlainFid &dir, const std::string &name) {
  std::string hidden;
  if (const int err = ClientNameCaches::FuseName(name, &hidden)) return err;
  return Rename(dir, dir, name, hidden);
}

}  // namespace tesk
