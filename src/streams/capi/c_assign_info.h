// The group listing of the stream C API: one record per topic and group,
// with the consumer names as C texts beside each record.
#pragma once

#include <memory>
#include <vector>

#include "streams/consumer/listener_impl.h"

struct streams_assign_info_s {
  ~streams_assign_info_s() {
    for (tesk::ConsumerGroupAssignInfo *record : records) delete record;
  }
  // Makes the consumer-name arrays; called once the records are in.
  void Index() {
    names.resize(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      for (const std::string &name : records[i]->consumers) names[i].push_back(name.c_str());
    }
  }

  std::vector<tesk::ConsumerGroupAssignInfo *> records;  // null once destroyed
  std::vector<std::vector<const char *>> names;
};
