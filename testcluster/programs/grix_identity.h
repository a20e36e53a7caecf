// The location server's answers about users and groups (procedures 371 and
// 372), from the cluster's user and group tables: a group or a user by
// name or by id; status 2 without an identity for one nobody knows, 22 for
// a question without exactly one key.
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/grix_model.h"
#include "testcluster/model.h"

namespace tesk {
namespace testcluster {

std::string IdentityReply(const Model &model, const GrixModel &grix, uint16_t procedure,
                          const std::string &request);

}  // namespace testcluster
}  // namespace tesk
