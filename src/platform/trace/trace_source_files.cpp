/*
 * Keeps an append-only table that maps shortened source paths to small ids. Registration searches
 * and appends under one mutex, so equal names share an id. Lookup takes no lock: it relies on a
 * slot being filled before the count that covers it is raised.
 */
#include "platform/trace/trace_source_files.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace tesk {
namespace {

constexpr uint32_t kCapacity = 4096;

std::mutex g_mutex;
std::atomic<const char *> g_names[kCapacity];
std::atomic<uint32_t> g_count{0};

// "…/src/rpc/dispatcher.cpp" prints as "rpc/dispatcher.cpp"; files outside
// src/ keep their last folder.
std::string RelativeName(const char *path) {
  std::string p = path != nullptr ? path : "";
  const size_t src = p.rfind("/src/");
  if (src != std::string::npos) return p.substr(src + 5);
  const size_t last = p.rfind('/');
  // A slash at index 0 ends the search here, because last - 1 would wrap round below.
  if (last == std::string::npos || last == 0) return p;
  const size_t folder = p.rfind('/', last - 1);
  return folder == std::string::npos ? p : p.substr(folder + 1);
}

}  // namespace

uint16_t TraceSourceFileId(const char *path) {
  const std::string name = RelativeName(path);
  std::lock_guard<std::mutex> lock(g_mutex);
  const uint32_t count = g_count.load();
  for (uint32_t id = 0; id < count; ++id) {
    if (name == g_names[id].load()) return static_cast<uint16_t>(id);
  }
  // When the table is full, new names get 65535, which lookup prints as "Unknown" because it is
  // never below the count.
  if (count == kCapacity) return UINT16_MAX;
  g_names[count].store(strdup(name.c_str()));
  // Raised last, so a reader that sees the new count also finds the name.
  g_count.store(count + 1);
  return static_cast<uint16_t>(count);
}

const char *TraceSourceFileName(uint16_t id) {
  if (id >= g_count.load()) return "Unknown";
  const char *name = g_names[id].load();
  return name != nullptr ? name : "Unknown";
}

}  // namespace tesk
