// Long texts in trace lines.
#pragma once

#include <cstddef>
#include <string_view>

namespace tesk {

// Piece `index` of a text longer than a string argument of the library's
// trace records keeps (63 characters): a statement passes a long path as
// TracePiece(path, 0), TracePiece(path, 1), ... to "%s%s..." so that its
// line shows the path whole. Empty (not null) past the end.
constexpr size_t kTracePieceLength = 63;
inline std::string_view TracePiece(std::string_view text, int index) {
  const size_t at = static_cast<size_t>(index) * kTracePieceLength;
  return at < text.size() ? text.substr(at, kTracePieceLength) : std::string_view("");
}

}  // namespace tesk
