#include "platform/process_identity.h"

#include <cstring>

namespace tesk {
namespace {

// Each name is a heap copy of its own, never released: the current names may
// later be replaced while the fallback and root entries keep theirs.
ProcessIdentity MakeRootIdentity() {
  ProcessIdentity id{};
  id.fallback_user_name = strdup("root");
  id.user_name = id.fallback_user_name;
  id.fallback_group_name = strdup("root");
  id.group_name = id.fallback_group_name;
  id.uid = 0;
  id.gid = 0;
  id.user = {id.user_name, id.uid, id.gid};
  id.group = {id.group_name, id.gid};
  id.root_user = {strdup("root"), 0, 0};
  id.root_group = {strdup("root"), 0};
  return id;
}

}  // namespace

ProcessIdentity &CurrentProcessIdentity() {
  static ProcessIdentity identity = MakeRootIdentity();
  return identity;
}

}  // namespace tesk
