// What a mount may name: a volume name kept to a strict character set
// before it becomes part of a mount path, and a mount path that names its
// entry directly under the parent directory, without a way out of it.
#pragma once

#include <string_view>

namespace tesk {

// Letters, digits, '.', '_' and '-'; not empty, not starting with '-', no
// "..", not "." alone; at most 255 bytes.
bool IsSafeVolumeName(std::string_view name);

// 0 when `mountPath` is absolute, every component of it is a plain name
// (none empty, ".", ".." or with a control character) and its last one is
// `entryName`; else 22.
int CheckMountTarget(std::string_view mountPath, std::string_view entryName);

}  // namespace tesk
