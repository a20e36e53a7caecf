// streams_assign_info_*: the records of a group listing.
#include <cstdlib>
#include <cstring>

#include "streams/capi/c_arrays.h"
#include "streams/capi/c_assign_info.h"
#include "streams/capi/c_handles.h"
#include "tesk/streams.h"

using namespace tesk;

namespace {

// The record at `index`, or null (with no line) for an index outside the
// list or a slot already destroyed.
ConsumerGroupAssignInfo *RecordAt(streams_assign_info_t list, int32_t index) {
  // The negative test comes first because -1 cast to size_t would be a huge number.
  if (index < 0 || static_cast<size_t>(index) >= list->records.size()) return nullptr;
  return list->records[static_cast<size_t>(index)];
}

// A text of the record at `index`: null when empty.
int32_t TextOf(streams_assign_info_t list, int32_t index, const char **out, uint32_t *length,
               const char *nullLine, std::string ConsumerGroupAssignInfo::*field) {
  // Null arguments are refused with a line of text, whereas a bad index or a destroyed slot
  // returns kRefused without one.
  if (list == nullptr) return Refuse("assign info is NULL\n");
  if (out == nullptr) return Refuse(nullLine);
  ConsumerGroupAssignInfo *record = RecordAt(list, index);
  if (record == nullptr) return kRefused;
  // The pointer handed out leads into the record's own string, so the caller must not free it and
  // may use it only until the slot or the whole list is destroyed.
  const std::string &text = record->*field;
  *out = text.empty() ? nullptr : text.c_str();
  // `length` is optional. An empty text still succeeds, with a null pointer and length 0.
  if (length != nullptr) *length = static_cast<uint32_t>(text.size());
  return 0;
}

}  // namespace

extern "C" {

TESK_EXPORT int32_t streams_assign_info_get_stream(streams_assign_info_t list, int32_t index,
                                                   const char **stream, uint32_t *length) {
  return TextOf(list, index, stream, length, "stream is NULL\n",
                &ConsumerGroupAssignInfo::stream);
}

TESK_EXPORT int32_t streams_assign_info_get_topic(streams_assign_info_t list, int32_t index,
                                                  const char **topic, uint32_t *length) {
  return TextOf(list, index, topic, length, "topic is NULL\n", &ConsumerGroupAssignInfo::topic);
}

TESK_EXPORT int32_t streams_assign_info_get_groupid(streams_assign_info_t list, int32_t index,
                                                    const char **group, uint32_t *length) {
  return TextOf(list, index, group, length, "group is NULL\n", &ConsumerGroupAssignInfo::group);
}

// Two results are kept apart here: the return value tells whether the record could be read, and
// *error carries the code stored in that record.
TESK_EXPORT int32_t streams_assign_info_get_error(streams_assign_info_t list, int32_t index,
                                                  int32_t *error) {
  if (list == nullptr) return Refuse("assign info is NULL\n");
  if (error == nullptr) return Refuse("error is NULL\n");
  ConsumerGroupAssignInfo *record = RecordAt(list, index);
  if (record == nullptr) return kRefused;
  *error = record->error;
  return 0;
}

TESK_EXPORT int32_t streams_assign_info_get_num_consumers(streams_assign_info_t list,
                                                          int32_t index,
                                                          int32_t *num_consumers) {
  if (list == nullptr) return Refuse("assign info is NULL\n");
  if (num_consumers == nullptr) return Refuse("num_consumers is NULL\n");
  // The count comes from the record itself, so a destroyed slot is refused, not reported as having
  // zero consumers.
  ConsumerGroupAssignInfo *record = RecordAt(list, index);
  if (record == nullptr) return kRefused;
  *num_consumers = static_cast<int32_t>(record->consumers.size());
  return 0;
}

TESK_EXPORT int32_t streams_assign_info_list_consumers(streams_assign_info_t list, int32_t index,
                                                       const char ***consumers,
                                                       int32_t *num_consumers) {
  if (list == nullptr) return Refuse("assign info is NULL\n");
  if (consumers == nullptr) return Refuse("consumers is NULL\n");
  if (num_consumers == nullptr) return Refuse("num_consumers is NULL\n");
  ConsumerGroupAssignInfo *record = RecordAt(list, index);
  if (record == nullptr) return kRefused;
  // Relies on Index() having run after the records were filled, since that is what gives `names`
  // one entry per record. The array and its texts belong to the list: the caller frees neither,
  // and both go when the slot is destroyed.
  std::vector<const char *> &names = list->names[static_cast<size_t>(index)];
  *consumers = names.empty() ? nullptr : names.data();
  *num_consumers = static_cast<int32_t>(names.size());
  return 0;
}

TESK_EXPORT int32_t streams_assign_info_get_assignment(streams_assign_info_t list,
                                                       int32_t index, int32_t consumer_index,
                                                       int32_t **assignments, uint32_t *count) {
  if (list == nullptr) return Refuse("assign info is NULL\n");
  if (assignments == nullptr) return Refuse("assignments is NULL\n");
  ConsumerGroupAssignInfo *record = RecordAt(list, index);
  // The consumer index is checked against `assignments`, the vector it indexes, not against
  // `consumers`.
  if (record == nullptr || consumer_index < 0 ||
      static_cast<size_t>(consumer_index) >= record->assignments.size()) {
    return kRefused;
  }
  // Unlike the consumer names, these ids are copied with malloc, so the caller frees the array and
  // it outlives the record.
  const std::vector<int32_t> &ids = record->assignments[static_cast<size_t>(consumer_index)];
  *assignments = MallocCopy(ids);
  // The count follows the pointer: three ids give 3, while an empty list, or a copy that got no
  // memory, gives null and 0. The call returns 0 in each case.
  if (count != nullptr) *count = *assignments != nullptr ? static_cast<uint32_t>(ids.size()) : 0;
  return 0;
}

TESK_EXPORT int32_t streams_assign_info_destroy(streams_assign_info_t list, int32_t index) {
  if (list == nullptr) return Refuse("assign info is NULL\n");
  if (index < 0 || static_cast<size_t>(index) >= list->records.size()) {
    return Refuse("index is Invalid\n");
  }
  const size_t slot = static_cast<size_t>(index);
  delete list->records[slot];
  // The slot is set to null, not erased, so the other records keep their indexes. It also makes a
  // second destroy of the same index harmless, as deleting null does nothing.
  list->records[slot] = nullptr;
  // These pointers led into the strings of the record just deleted.
  list->names[slot].clear();
  return 0;
}

TESK_EXPORT int32_t streams_assign_info_destroy_all(streams_assign_info_t list) {
  if (list == nullptr) return Refuse("assign info is NULL\n");
  // The destructor deletes the remaining records; slots destroyed one by one are null by now. The
  // handle must not be used afterwards.
  delete list;
  return 0;
}

}  // extern "C"
