// A table's access control counts as empty when both of its lists are; an
// attribute change then leaves it out of the request.
#pragma once

#include "dbserver.pb.h"

namespace tesk {

inline bool IsEmptyTableAces(const fs::TableAces &aces) {
  return aces.aces_size() == 0 && aces.list2_size() == 0;
}

}  // namespace tesk
