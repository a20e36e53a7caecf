#include "table/c/ostra_row_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/error_numbers.h"
#include "table/c/c_key_value.h"

namespace tesk {

namespace {

bool Named(const void *qualifier, uint64_t length, const std::string &name) {
  return length == name.size() && std::memcmp(qualifier, name.data(), length) == 0;
}

// A size or retention value is read from its first 8 bytes; a shorter one
// is refused (the number would be read past the value).
constexpr uint64_t kNumberBytes = 8;

uint64_t BigEndian64(const void *value) {
  const auto *bytes = static_cast<const uint8_t *>(value);
  uint64_t number = 0;
  for (int i = 0; i < 8; ++i) number = (number << 8) | bytes[i];
  return number;
}

}  // namespace

void OstraRowInfoHolder::AddFlags(uint64_t flags) {
  rowInfo.set_actions(rowInfo.actions() | flags);
}

int OstraRowInfoHolder::Classify(const void *, uint64_t, const void *qualifier,
                                 uint64_t qualifierLength, const void *value,
                                 uint64_t valueLength, int64_t, bool isDelete, bool *consumed) {
  *consumed = false;
  if (qualifier == nullptr) return 0;
  const fs::OSTRADefaults &names = *defaults;
  auto is = [&](const std::string &name) { return Named(qualifier, qualifierLength, name); };
  // An object-store delete's cells are deletes whatever their time stamp.
  if (isDelete || kind == TYPE_DELETE_ROW_ASYNC) {
    if (is(names.text42())) {
      AddFlags(0x8);
    } else if (is(names.text59())) {
      AddFlags(0x100);
    } else if (is(names.text60())) {
      AddFlags(0x1000);
    }
    return 0;
  }
  if (is(names.text51())) {
    if (valueLength < kNumberBytes) return kInvalid;
    rowInfo.set_num2(BigEndian64(value));
    AddFlags(0);
  } else if (is(names.text42())) {
    AddFlags(0x4);
  } else if (is(names.text44())) {
    AddFlags(0x2);
  } else if (is(names.text45())) {
    AddFlags(0x10);
  } else if (is(names.text55())) {
    if (valueLength == 0 || valueLength >= sizeof tagVersion) return kInvalid;
    std::memcpy(tagVersion, value, valueLength);
    tagVersion[valueLength] = '\0';
    // The row carries the version before the one given.
    const long previous = std::strtol(tagVersion, nullptr, 10) - 1;
    if (previous > 0) {
      std::snprintf(tagVersion, sizeof tagVersion, "%ld", previous);
    } else {
      tagVersion[0] = '\0';
    }
    AddFlags(0x20);
  } else if (is(names.text57())) {
    AddFlags(0x2000);
  } else if (is(names.text58())) {
    if (value != nullptr && Named(value, valueLength, names.text101())) {
      AddFlags(0x200);
    } else if (value != nullptr && Named(value, valueLength, names.text102())) {
      AddFlags(0x400);
    }
  } else if (is(names.text59())) {
    if (valueLength < kNumberBytes) return kInvalid;
    rowInfo.set_num3(BigEndian64(value));
    AddFlags(0x80);
  } else if (is(names.text60())) {
    AddFlags(0x800);
  } else if (is(names.text53())) {
    AddFlags(0x40);
  } else if (is(names.text48())) {
    AddFlags(0x4000);
  } else if (is(names.text47())) {
    rowInfo.set_flag22(true);
    AddFlags(0);
  } else if (is(names.text66())) {
    AddFlags(0x8000);
    *consumed = true;
  }
  return 0;
}

}  // namespace tesk
