#include "security/key_file_key.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tesk {

namespace {

// The installation default, used when the site sets no key of its own.
const unsigned char kDefaultKeyFileKey[32] = {
    0x5c, 0x1e, 0x8a, 0x37, 0xd2, 0x64, 0xf0, 0x19, 0xab, 0x4e, 0x73, 0x02,
    0xc9, 0x95, 0x3d, 0x6b, 0x20, 0xe7, 0x58, 0xb4, 0x0f, 0x81, 0xca, 0x46,
    0x9d, 0x33, 0x7a, 0xee, 0x12, 0x6f, 0xb8, 0x54};

std::mutex g_mutex;
bool g_loaded = false;
bool g_valid = false;
unsigned char g_key[32];

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void Load() {
  const char *setting = std::getenv("TESK_KEYFILE_KEY");
  g_loaded = true;
  if (setting == nullptr || setting[0] == '\0') {
    std::memcpy(g_key, kDefaultKeyFileKey, sizeof(g_key));
    g_valid = true;
    return;
  }
  g_valid = std::strlen(setting) == 64;
  for (int i = 0; g_valid && i < 32; ++i) {
    int high = HexValue(setting[2 * i]);
    int low = HexValue(setting[2 * i + 1]);
    if (high < 0 || low < 0) g_valid = false;
    g_key[i] = static_cast<unsigned char>(high << 4 | low);
  }
  if (!g_valid) {
    std::fprintf(stderr, "TESK_KEYFILE_KEY is not 64 hexadecimal digits; "
                         "ticket and key files cannot be used\n");
  }
}

}  // namespace

bool KeyFileKey(unsigned char out[32]) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_loaded) Load();
  if (g_valid) std::memcpy(out, g_key, sizeof(g_key));
  return g_valid;
}

void ReloadKeyFileKeySetting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_loaded = false;
}

}  // namespace tesk
