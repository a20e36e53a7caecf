// Helpers of the stream benchmarks: C API configurations, and a stream made
// by the admin client under a directory made through hdfsConnect,
// pre-split into one tablet per partition of each topic given.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "streams/tolvan_admin.h"
#include "tesk/hdfs.h"
#include "tesk/streams.h"

// A C API configuration with these settings (null when one failed); the
// caller destroys it.
inline streams_config_t CConfig(
    const std::vector<std::pair<const char *, const char *>> &settings) {
  streams_config_t config = nullptr;
  if (streams_config_create(&config) != 0) return nullptr;
  for (const auto &[key, value] : settings) {
    if (streams_config_set(config, key, value) != 0) {
      streams_config_destroy(config);
      return nullptr;
    }
  }
  return config;
}

// False when the directory, the stream or a topic could not be made.
inline bool MakeBenchStream(const std::string &path,
                            const std::vector<std::pair<std::string, int>> &topics) {
  hdfsFS fs = hdfsConnect("default", 0);
  if (fs == nullptr) return false;
  const bool made = hdfsCreateDirectory(fs, path.substr(0, path.rfind('/')).c_str()) == 0;
  hdfsDisconnect(fs);
  std::unique_ptr<tesk::TolvanAdmin> admin(tesk::TolvanAdmin::Create(nullptr, nullptr));
  if (!made || admin == nullptr) return false;
  tesk::fs::TolvanStreamDescriptor descriptor;
  descriptor.mutable_tolvanattr()->set_defaultpartitions(8);
  descriptor.mutable_tolvanattr()->set_autocreatetopics(true);
  if (admin->CreateStream(path, &descriptor, nullptr) != 0) return false;
  for (const auto &[topic, partitions] : topics) {
    if (admin->CreateTopic(path + ":" + topic, partitions, 1) != 0) return false;
  }
  return true;
}
