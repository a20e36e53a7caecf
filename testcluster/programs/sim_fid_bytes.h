// A file id as the simulated file server writes it into its replies.
#pragma once

#include <string>

#include "testcluster/fs_namespace.h"

namespace tesk {
namespace testcluster {

std::string FidBytes(const SimFid &fid);

}  // namespace testcluster
}  // namespace tesk
