// Helpers of the document codec tests: hex text, and encoding a document
// into a byte vector.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/arena.h"
#include "rowfmt/byte_cursor.h"
#include "rowfmt/document.h"

namespace tesk::doctest {

inline std::vector<uint8_t> FromHex(const std::string &hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string ToHex(const uint8_t *p, size_t n) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const std::vector<uint8_t> &v) { return ToHex(v.data(), v.size()); }

inline void AppendToVector(void *user, const void *bytes, uint32_t length) {
  auto *out = static_cast<std::vector<uint8_t> *>(user);
  auto *p = static_cast<const uint8_t *>(bytes);
  out->insert(out->end(), p, p + length);
}

// String values point at their characters: a copy in the arena lives as
// long as the values do.
inline DocBytes ArenaText(Arena *arena, const std::string &text) {
  auto *p = static_cast<uint8_t *>(arena->AllocateUnaligned(text.size() + 1));
  std::memcpy(p, text.data(), text.size());
  return DocBytes{p, static_cast<uint32_t>(text.size())};
}

// The encoded document; the encoder's result in *err when given.
inline std::vector<uint8_t> EncodeToVector(Document *doc, bool explicitTimes,
                                           int *err = nullptr) {
  std::vector<uint8_t> out;
  ByteWriter w(AppendToVector, &out);
  int rc = doc->Encode(&w, explicitTimes);
  if (err) *err = rc;
  return out;
}

// Decodes a root map document from bytes that must outlive it.
inline int DecodeRoot(Arena *arena, const std::vector<uint8_t> &bytes,
                      Document **out, bool parseNow = true, bool partial = false) {
  *out = Document::New(arena, true, false);
  ByteReader r(bytes.data(), static_cast<uint32_t>(bytes.size()), partial);
  return (*out)->Decode(&r, nullptr, 0, parseNow);
}

}  // namespace tesk::doctest
