// Rowcol streams written byte by byte in the tests, independently of the
// library's writer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tesk::rowfmt_test {

class StreamBytes {
 public:
  StreamBytes &Byte(uint8_t b) {
    bytes_.push_back(b);
    return *this;
  }
  StreamBytes &Bytes(std::initializer_list<uint8_t> bs) {
    bytes_.insert(bytes_.end(), bs);
    return *this;
  }
  StreamBytes &Le(uint64_t v, int width) {
    for (int i = 0; i < width; ++i, v >>= 8) bytes_.push_back(uint8_t(v));
    return *this;
  }
  StreamBytes &Text(const std::string &s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  // A qualifier: 16-bit length and bytes.
  StreamBytes &Qualifier(const std::string &q) { return Le(q.size(), 2).Text(q); }
  // A value item in full time form with a 1-byte length.
  StreamBytes &Value(bool last, int64_t time, const std::string &v) {
    return Byte(uint8_t(16 | (last ? 0x80 : 0))).Le(uint64_t(time), 8).Le(v.size(), 1).Text(v);
  }
  StreamBytes &Delete(bool last, int64_t time) {
    return Byte(uint8_t(1 | (last ? 0x80 : 0))).Le(uint64_t(time), 8);
  }
  StreamBytes &VersionDelete(bool last, int64_t time) {
    return Byte(uint8_t(20 | (last ? 0x80 : 0))).Le(uint64_t(time), 8);
  }
  StreamBytes &ColumnStart() { return Byte(0x84); }

  const std::vector<uint8_t> &bytes() const { return bytes_; }
  operator std::vector<uint8_t>() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

inline std::vector<uint8_t> Hex(const std::string &text) {
  std::vector<uint8_t> out;
  int pending = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(uint8_t(pending << 4 | v));
      pending = -1;
    }
  }
  return out;
}

}  // namespace tesk::rowfmt_test
