/* The stream API of libTeskClient for C programs (C99): configurations,
 * topic partitions, producers and their records, consumers, their records
 * and messages, commits, positions and offset queries, and the
 * consumer-group listings.
 *
 * Every object is an opaque handle. A topic is named in full as
 * "/stream/path:topic". Functions return 0 or an error number; an argument
 * that fails its check prints one line to the standard error stream and
 * returns 22. Arrays the library hands to the caller (subscriptions,
 * assignments, topic lists, group assignments) are allocated with malloc()
 * and freed by the caller with free(); the partition handles in an
 * assignment are freed with streams_topic_partition_destroy(). The two
 * arrays given to streams_consumer_commit_async() must come from malloc():
 * the library frees them, and destroys their partition handles, once the
 * commit's callback has run (a call refused with 22 leaves them to the
 * caller).
 *
 * Handles are checked on every call: a null or destroyed handle, or one of
 * another kind, prints its line and is refused with 22. Threads: a
 * producer may be shared for sending and flushing, a consumer for all its
 * calls (they take turns; streams_consumer_wakeup ends another thread's
 * waiting poll). A configuration, a record or a partition handle is used
 * by one thread at a time; the library only reads a configuration while
 * a producer or consumer is created from it. */
#ifndef TESK_STREAMS_H
#define TESK_STREAMS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tesk/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct streams_config_s *streams_config_t;
typedef struct streams_topic_partition_s *streams_topic_partition_t;
typedef struct streams_consumer_s *streams_consumer_t;
typedef struct streams_consumer_record_s *streams_consumer_record_t;
typedef struct streams_assign_info_s *streams_assign_info_t;
typedef struct streams_producer_s *streams_producer_t;
typedef struct streams_producer_record_s *streams_producer_record_t;
/* A consumer (or a producer) where either may be given. */
typedef void *streams_client_t;

/* Partitions assigned to or revoked from a consumer; the handles are valid
 * during the call only. */
typedef void (*streams_rebalance_cb)(streams_topic_partition_t *partitions, uint32_t count,
                                     void *ctx);
/* A commit completed with `error` (0 on success). */
typedef void (*streams_commit_cb)(streams_topic_partition_t *partitions, int64_t *offsets,
                                  uint32_t count, int32_t error, void *ctx);

/* A record sent by a producer completed: once for every record a send
 * accepted, with `err` 0, the partition written and the record's offset;
 * with the error, partition -1 and offset -1 when the send failed at once
 * (then on the sender's thread, before the send returns); with the error
 * and offset -1 when the write failed. It runs on a library thread and may
 * destroy or send the record again. */
typedef void (*streams_producer_cb)(int32_t err, streams_producer_record_t record,
                                    int32_t partition, int64_t offset, void *ctx);

/* Configurations: a key and its value as text; an unknown key or a value
 * its key refuses answers 22. Keys, with their defaults (docs/streams.md
 * says what each does): client.id (none), group.id (none),
 * auto.offset.reset ("latest"; or "earliest", "none"), enable.auto.commit
 * (true), auto.commit.interval.ms (1000), max.partition.fetch.bytes
 * (1048576), fetch.max.bytes (52428800), fetch.min.bytes (1),
 * max.poll.records (-1), metadata.max.age.ms (300000), buffer.memory
 * (33554432), streams.buffer.max.time.ms (3000), message.max.bytes
 * (1048576), streams.rpc.timeout.ms (300000, at least 30000),
 * fs.tesk.hardmount (true), streams.parallel.flushers.per.partition
 * (true), streams.negativeoffset.record.on.eof (false),
 * streams.consumer.default.stream and streams.producer.default.stream
 * (none). */
TESK_EXPORT int32_t streams_config_create(streams_config_t *config);
TESK_EXPORT int32_t streams_config_destroy(streams_config_t config);
TESK_EXPORT int32_t streams_config_print(streams_config_t config);
TESK_EXPORT int32_t streams_config_set(streams_config_t config, const char *key,
                                       const char *value);

/* Topic partitions: a partition id of -1 names no particular partition.
 * The topic name of a handle made here is shown relative to the default
 * cluster once the handle has been given to a consumer or a producer
 * function (null before). A producer keeps the partition's send buffer in
 * the handle; destroying the handle lets it go. */
TESK_EXPORT int32_t streams_topic_partition_create(const char *full_topic_name,
                                                   int32_t partition_id,
                                                   streams_topic_partition_t *partition);
TESK_EXPORT int32_t streams_topic_partition_destroy(streams_topic_partition_t partition);
TESK_EXPORT int32_t streams_topic_partition_get_partition_id(streams_topic_partition_t partition,
                                                             int32_t *partition_id);
TESK_EXPORT int32_t streams_topic_partition_get_topic_name(streams_topic_partition_t partition,
                                                           const char **topic_name);

/* The first offset and the offset after the last message of each
 * partition; errors of single partitions go to `errors`. */
TESK_EXPORT int32_t streams_get_begin_offsets(streams_client_t client,
                                              streams_topic_partition_t *partitions,
                                              uint32_t count, int64_t *offsets, int32_t *errors,
                                              int64_t timeout_ms);
TESK_EXPORT int32_t streams_get_end_offsets(streams_client_t client,
                                            streams_topic_partition_t *partitions, uint32_t count,
                                            int64_t *offsets, int64_t timeout_ms);
/* True for a well-formed "/stream:topic". With `has_bad_topic_bytes`, a
 * name of the right shape whose topic holds bytes other than letters,
 * digits, '-', '.' and '_' is also true, with the flag set. */
TESK_EXPORT bool streams_is_full_path_valid(const char *full_topic_name,
                                            bool *has_bad_topic_bytes);
/* The library's build version; free it with
 * streams_tesk_build_version_destroy(). */
TESK_EXPORT int32_t streams_tesk_build_version_get(char **version);
TESK_EXPORT void streams_tesk_build_version_destroy(char *version);

/* Producers. A null configuration takes the defaults. Destroying flushes
 * what is buffered, waits for it and frees the producer; the handle is
 * gone afterwards. A producer may be shared by threads for sending and
 * flushing. */
TESK_EXPORT int32_t streams_producer_create(streams_config_t config,
                                            streams_producer_t *producer);
TESK_EXPORT int32_t streams_producer_destroy(streams_producer_t producer);
/* Returns when every record sent before the call has completed. */
TESK_EXPORT int32_t streams_producer_flush(streams_producer_t producer);
/* Creates the topic when it does not exist and its stream allows it. */
TESK_EXPORT int32_t streams_producer_get_num_partitions(streams_producer_t producer,
                                                        const char *topic_name,
                                                        uint32_t *num_partitions);
/* 0 when nothing is buffered, else the number of partitions with
 * buffered bytes of the first topic that has any. */
TESK_EXPORT int32_t streams_producer_send_buffer_get_size(streams_producer_t producer,
                                                          int32_t *count);

/* Records over the caller's key and value and the caller's partition
 * handle (partition id -1: the producer chooses, by key hash when there is
 * a key); all three stay valid until the record's callback has returned.
 * A null key or value has size 0. The timestamp of the plain form is -1
 * (none: the time of the write). A record in flight can be neither sent
 * again nor destroyed. */
TESK_EXPORT int32_t streams_producer_record_create(streams_topic_partition_t partition,
                                                   const void *key, int32_t key_size,
                                                   const void *value, int32_t value_size,
                                                   streams_producer_record_t *record);
TESK_EXPORT int32_t streams_producer_record_create_v10(streams_topic_partition_t partition,
                                                       const void *key, int32_t key_size,
                                                       const void *value, int32_t value_size,
                                                       int64_t timestamp,
                                                       streams_producer_record_t *record);
TESK_EXPORT int32_t streams_producer_record_destroy(streams_producer_record_t record);
TESK_EXPORT int32_t streams_producer_record_get_key(streams_producer_record_t record,
                                                    const void **key, int32_t *key_size);
TESK_EXPORT int32_t streams_producer_record_get_value(streams_producer_record_t record,
                                                      const void **value, int32_t *value_size);
TESK_EXPORT int32_t streams_producer_record_get_timestamp(streams_producer_record_t record,
                                                          int64_t *timestamp);
TESK_EXPORT int32_t streams_producer_record_get_topic_partition(
    streams_producer_record_t record, streams_topic_partition_t *partition);

/* Sends a record; `callback` hears it exactly once (see
 * streams_producer_cb). The record waits in the producer's buffer until
 * streams_producer_flush (or the destroy), until its batch is full, or
 * for up to "streams.buffer.max.time.ms" (3000 by default): a program that
 * waits for each callback before sending the next waits that long per
 * record; send them all and flush instead. A send refused by its checks
 * (22 and its line: a null or destroyed handle, or a record whose earlier
 * send has not been called back yet) is not accepted and calls no
 * callback; the record in flight keeps the one callback of its accepted
 * send. With `block` a send waits for buffer memory when the producer's
 * budget is used up; without, it fails with 12. The plain form blocks. */
TESK_EXPORT int32_t streams_producer_send(streams_producer_t producer,
                                          streams_producer_record_t record,
                                          streams_producer_cb callback, void *ctx);
TESK_EXPORT int32_t streams_producer_send_v10(streams_producer_t producer,
                                              streams_producer_record_t record,
                                              streams_producer_cb callback, void *ctx,
                                              bool block);

/* Consumers. A null configuration takes the defaults; the handle is null
 * when the consumer could not be made. The v10 form adds the callback of
 * automatic commits. Destroying closes the consumer (committing what was
 * read when it is in a group). */
TESK_EXPORT int32_t streams_consumer_create(streams_config_t config,
                                            streams_consumer_t *consumer);
TESK_EXPORT int32_t streams_consumer_create_v10(streams_config_t config,
                                                streams_commit_cb commit_cb, void *ctx,
                                                streams_consumer_t *consumer);
TESK_EXPORT int32_t streams_consumer_destroy(streams_consumer_t consumer);

/* Subscriptions by topic list or pattern (with an optional excluding
 * pattern), and assignments of partitions. A topic list holds full topic
 * names; any other name is logged and skipped. A call made from
 * inside a rebalance callback returns an error. */
TESK_EXPORT int32_t streams_consumer_subscribe_topics(streams_consumer_t consumer,
                                                      const char **topics, uint32_t count,
                                                      streams_rebalance_cb assigned_cb,
                                                      streams_rebalance_cb revoked_cb,
                                                      void *ctx);
TESK_EXPORT int32_t streams_consumer_subscribe_regex(streams_consumer_t consumer,
                                                     const char *regex,
                                                     const char *excluding_regex,
                                                     streams_rebalance_cb assigned_cb,
                                                     streams_rebalance_cb revoked_cb, void *ctx);
TESK_EXPORT int32_t streams_consumer_unsubscribe(streams_consumer_t consumer);
TESK_EXPORT int32_t streams_consumer_get_subscription(streams_consumer_t consumer,
                                                      char ***topics, uint32_t *count);
TESK_EXPORT int32_t streams_consumer_assign_partitions(streams_consumer_t consumer,
                                                       streams_topic_partition_t *partitions,
                                                       uint32_t count);
TESK_EXPORT int32_t streams_consumer_assign_more_partitions(
    streams_consumer_t consumer, streams_topic_partition_t *partitions, uint32_t count);
TESK_EXPORT int32_t streams_consumer_unassign_partitions(streams_consumer_t consumer,
                                                         streams_topic_partition_t *partitions,
                                                         uint32_t count);
TESK_EXPORT int32_t streams_consumer_get_assignment(streams_consumer_t consumer,
                                                    streams_topic_partition_t **partitions,
                                                    uint32_t *count);

/* Polls: at most one message per call; a time-out of 0 never waits. Each
 * record returned is destroyed by the caller; its key and value stay
 * valid until then. */
TESK_EXPORT int32_t streams_consumer_poll(streams_consumer_t consumer, uint64_t timeout_ms,
                                          streams_consumer_record_t **records,
                                          uint32_t *count);
TESK_EXPORT int32_t streams_consumer_wakeup(streams_consumer_t consumer);
TESK_EXPORT int32_t streams_consumer_record_destroy(streams_consumer_record_t record);
TESK_EXPORT int32_t streams_consumer_record_get_error(streams_consumer_record_t record,
                                                      int32_t *error);
TESK_EXPORT int32_t streams_consumer_record_get_message_count(streams_consumer_record_t record,
                                                              uint32_t *count);
/* The record's partition; it belongs to the record. */
TESK_EXPORT int32_t streams_consumer_record_get_topic_partition(
    streams_consumer_record_t record, streams_topic_partition_t *partition);
TESK_EXPORT int32_t streams_msg_get_key(streams_consumer_record_t record, uint32_t index,
                                        void **key, uint32_t *key_size);
TESK_EXPORT int32_t streams_msg_get_value(streams_consumer_record_t record, uint32_t index,
                                          void **value, uint32_t *value_size);
TESK_EXPORT int32_t streams_msg_get_offset(streams_consumer_record_t record, uint32_t index,
                                           int64_t *offset);
TESK_EXPORT int32_t streams_msg_get_producer(streams_consumer_record_t record, uint32_t index,
                                             const char **producer);
/* `type` may be null. */
TESK_EXPORT int32_t streams_msg_get_timestamp(streams_consumer_record_t record, uint32_t index,
                                              int64_t *timestamp, int32_t *type);

/* Commits: an offset is the next one to read. A partition the consumer
 * does not hold (not yet assigned, or lost in a rebalance) is not
 * committed: the commit answers 2, and so does the callback of an
 * asynchronous one, while the held partitions named with it are
 * committed. Outside a group an asynchronous commit ends before the call
 * returns, which then answers as its callback does. */
TESK_EXPORT int32_t streams_consumer_commit_sync(streams_consumer_t consumer,
                                                 streams_topic_partition_t *partitions,
                                                 int64_t *offsets, uint32_t count);
TESK_EXPORT int32_t streams_consumer_commit_async(streams_consumer_t consumer,
                                                  streams_topic_partition_t *partitions,
                                                  int64_t *offsets, uint32_t count,
                                                  streams_commit_cb commit_cb, void *ctx);
TESK_EXPORT int32_t streams_consumer_commit_all_sync(streams_consumer_t consumer);
TESK_EXPORT int32_t streams_consumer_commit_all_async(streams_consumer_t consumer,
                                                      streams_commit_cb commit_cb, void *ctx);
TESK_EXPORT int32_t streams_consumer_committed(streams_consumer_t consumer,
                                               streams_topic_partition_t partition,
                                               int64_t *offset);
TESK_EXPORT int32_t streams_consumer_position(streams_consumer_t consumer,
                                              streams_topic_partition_t partition,
                                              int64_t *offset);

/* Seeks, pauses and resumes of assigned partitions. */
TESK_EXPORT int32_t streams_consumer_seek(streams_consumer_t consumer,
                                          streams_topic_partition_t partition, int64_t offset);
TESK_EXPORT int32_t streams_consumer_seek_to_beginning(streams_consumer_t consumer,
                                                       streams_topic_partition_t *partitions,
                                                       uint32_t count);
TESK_EXPORT int32_t streams_consumer_seek_to_end(streams_consumer_t consumer,
                                                 streams_topic_partition_t *partitions,
                                                 uint32_t count);
TESK_EXPORT int32_t streams_consumer_pause(streams_consumer_t consumer,
                                           streams_topic_partition_t *partitions, uint32_t count);
TESK_EXPORT int32_t streams_consumer_resume(streams_consumer_t consumer,
                                            streams_topic_partition_t *partitions,
                                            uint32_t count);

/* Queries. The offsets for times are the first offsets whose time stamps
 * are at or after the times given, with those time stamps in
 * `message_timestamps` (which may be null). Where no message is at or
 * after the time, a consumer that holds the partition is told its end
 * offset (the offset the next message will take) with the time stamp
 * INT64_MAX; otherwise the offset and time stamp are -1. A null stream
 * name lists the consumer's default stream. */
TESK_EXPORT int32_t streams_consumer_get_num_partitions(streams_consumer_t consumer,
                                                        const char *topic_name,
                                                        uint32_t *num_partitions);
TESK_EXPORT int32_t streams_consumer_get_offsets_for_times(
    streams_consumer_t consumer, streams_topic_partition_t *partitions, uint32_t count,
    int64_t timeout_ms, int64_t *timestamps, int64_t *offsets, int64_t *message_timestamps,
    int32_t *errors);
TESK_EXPORT int32_t streams_consumer_list_topics(streams_consumer_t consumer,
                                                 const char *stream_name, char ***topic_names,
                                                 uint32_t **num_partitions,
                                                 uint32_t *num_topics);
TESK_EXPORT int32_t streams_consumer_list_groups(streams_consumer_t consumer,
                                                 const char *stream_name,
                                                 const char *group_filter, int64_t time_limit_ms,
                                                 int32_t *num_groups, int32_t *num_records,
                                                 streams_assign_info_t *list);
TESK_EXPORT int32_t streams_consumer_is_part_of_consumer_group(streams_consumer_t consumer,
                                                               bool *in_group);

/* The records of a group listing: one per topic and group. */
TESK_EXPORT int32_t streams_assign_info_get_stream(streams_assign_info_t list, int32_t index,
                                                   const char **stream, uint32_t *length);
TESK_EXPORT int32_t streams_assign_info_get_topic(streams_assign_info_t list, int32_t index,
                                                  const char **topic, uint32_t *length);
TESK_EXPORT int32_t streams_assign_info_get_groupid(streams_assign_info_t list, int32_t index,
                                                    const char **group, uint32_t *length);
TESK_EXPORT int32_t streams_assign_info_get_error(streams_assign_info_t list, int32_t index,
                                                  int32_t *error);
TESK_EXPORT int32_t streams_assign_info_get_num_consumers(streams_assign_info_t list,
                                                          int32_t index,
                                                          int32_t *num_consumers);
/* The names belong to the list. */
TESK_EXPORT int32_t streams_assign_info_list_consumers(streams_assign_info_t list, int32_t index,
                                                       const char ***consumers,
                                                       int32_t *num_consumers);
/* A copy of a consumer's partition ids, freed by the caller. */
TESK_EXPORT int32_t streams_assign_info_get_assignment(streams_assign_info_t list,
                                                       int32_t index, int32_t consumer_index,
                                                       int32_t **assignments, uint32_t *count);
TESK_EXPORT int32_t streams_assign_info_destroy(streams_assign_info_t list, int32_t index);
TESK_EXPORT int32_t streams_assign_info_destroy_all(streams_assign_info_t list);

#ifdef __cplusplus
}
#endif

#endif
