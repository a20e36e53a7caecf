// Short keys for an index block, in byte-wise key order.
#pragma once

#include <string>
#include <string_view>

namespace tesk {
namespace bulkload {

// Shortens `start` to a key in [start, limit) where that is possible.
void FindShortestSeparator(std::string *start, std::string_view limit);
// Shortens `key` to a key that is not below it.
void FindShortSuccessor(std::string *key);

}  // namespace bulkload
}  // namespace tesk
