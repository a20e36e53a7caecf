// The paths the C API gives of index tables: "<table path>:<index name>".
#pragma once

#include <cstddef>
#include <string>

namespace tesk {

// Appends ":" and `name` (":????" when `name` is null) to `path`, cut so
// that the whole fits `limit` bytes with its terminating NUL.
void AppendIndexName(std::string *path, const std::string *name, size_t limit);

}  // namespace tesk
