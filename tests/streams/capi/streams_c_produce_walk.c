/* A producer driven from C99 through the public header alone: records
 * sent to a named partition and to one the producer chooses, each
 * callback counted, a flush that returns once all were heard, a record
 * sent again after its callback and one destroyed inside it, then every
 * message read back with a C consumer and matched to the partition and
 * offset its callback named. The C++ test beside it makes the topic and
 * checks what this reports. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "streams_c_walk.h"
#include "tesk/streams.h"

#define MAX_SENT 64

typedef struct Walk Walk;

typedef struct {
  Walk *walk;
  streams_producer_record_t record;
  char key[16];
  char value[16];
  int64_t timestamp;
  int destroy_inside;
  int calls;
  int32_t err;
  int32_t partition;
  int64_t offset;
  int same_record;
  int read_back;
} Sent;

struct Walk {
  pthread_mutex_t lock; /* callbacks run on library threads */
  int heard;
  Sent sent[MAX_SENT + 1]; /* the last one: record 0 sent again */
};

static void OnSent(int32_t err, streams_producer_record_t record, int32_t partition,
                   int64_t offset, void *ctx) {
  Sent *sent = (Sent *)ctx;
  pthread_mutex_lock(&sent->walk->lock);
  ++sent->calls;
  ++sent->walk->heard;
  sent->err = err;
  sent->partition = partition;
  sent->offset = offset;
  sent->same_record = record == sent->record;
  if (sent->destroy_inside && streams_producer_record_destroy(record) == 0) {
    sent->record = NULL;
  }
  pthread_mutex_unlock(&sent->walk->lock);
}

static int Heard(Walk *walk) {
  int heard;
  pthread_mutex_lock(&walk->lock);
  heard = walk->heard;
  pthread_mutex_unlock(&walk->lock);
  return heard;
}

/* The sent record at `partition` and `offset`, or null. */
static Sent *SentAt(Walk *walk, int slots, int32_t partition, int64_t offset) {
  int i;
  for (i = 0; i < slots; ++i) {
    if (walk->sent[i].partition == partition && walk->sent[i].offset == offset) {
      return &walk->sent[i];
    }
  }
  return NULL;
}

/* Reads both partitions of `topic` back and marks each sent record found
 * with its key, value and time stamp; the number of messages read. */
static int ReadBack(Walk *walk, int slots, const char *topic, int *stamps) {
  streams_config_t config = NULL;
  streams_consumer_t consumer = NULL;
  streams_topic_partition_t partitions[2] = {NULL, NULL};
  int got = 0;
  int polls = 0;
  *stamps = 0;
  if (streams_config_create(&config) != 0 ||
      streams_config_set(config, "auto.offset.reset", "earliest") != 0 ||
      streams_consumer_create(config, &consumer) != 0 || consumer == NULL) {
    return -1;
  }
  streams_config_destroy(config);
  streams_topic_partition_create(topic, 0, &partitions[0]);
  streams_topic_partition_create(topic, 1, &partitions[1]);
  if (streams_consumer_assign_partitions(consumer, partitions, 2) == 0) {
    while (got < slots && polls++ < 600) {
      streams_consumer_record_t *records = NULL;
      uint32_t count = 0;
      uint32_t r;
      if (streams_consumer_poll(consumer, 100, &records, &count) != 0) break;
      for (r = 0; r < count; ++r) {
        streams_topic_partition_t partition = NULL;
        int32_t id = -1;
        uint32_t messages = 0;
        uint32_t m;
        streams_consumer_record_get_topic_partition(records[r], &partition);
        streams_topic_partition_get_partition_id(partition, &id);
        streams_consumer_record_get_message_count(records[r], &messages);
        for (m = 0; m < messages; ++m) {
          int64_t offset = -1;
          int64_t timestamp = -1;
          void *key = NULL;
          void *value = NULL;
          uint32_t key_size = 0;
          uint32_t value_size = 0;
          Sent *sent;
          streams_msg_get_offset(records[r], m, &offset);
          streams_msg_get_key(records[r], m, &key, &key_size);
          streams_msg_get_value(records[r], m, &value, &value_size);
          streams_msg_get_timestamp(records[r], m, &timestamp, NULL);
          ++got;
          sent = SentAt(walk, slots, id, offset);
          if (sent == NULL || key_size != strlen(sent->key) ||
              memcmp(key, sent->key, key_size) != 0 || value_size != strlen(sent->value) ||
              memcmp(value, sent->value, value_size) != 0) {
            continue;
          }
          ++sent->read_back;
          if (sent->timestamp >= 0 && timestamp == sent->timestamp) ++*stamps;
        }
        streams_consumer_record_destroy(records[r]);
      }
    }
  }
  streams_consumer_destroy(consumer);
  streams_topic_partition_destroy(partitions[0]);
  streams_topic_partition_destroy(partitions[1]);
  return got;
}

int StreamsCProduceWalk(const char *topic, int count, char *report, size_t size) {
  static Walk walk;
  streams_producer_t producer = NULL;
  streams_topic_partition_t named = NULL;
  streams_topic_partition_t chosen = NULL;
  uint32_t num_partitions = 0;
  int32_t flush_result = -1;
  int heard_after_flush = 0;
  int32_t buffered = -1;
  int once = 0;
  int errors = 0;
  int same = 0;
  int matched = 0;
  int stamps = 0;
  int got;
  int i;
  if (count < 1 || count > MAX_SENT) {
    snprintf(report, size, "bad count");
    return 1;
  }
  memset(&walk, 0, sizeof walk);
  pthread_mutex_init(&walk.lock, NULL);
  if (streams_producer_create(NULL, &producer) != 0 || producer == NULL) {
    snprintf(report, size, "no producer");
    return 1;
  }
  streams_producer_get_num_partitions(producer, topic, &num_partitions);
  streams_topic_partition_create(topic, 0, &named);
  streams_topic_partition_create(topic, -1, &chosen);
  /* Even records go to partition 0 without a time stamp; odd ones to the
   * partition their key hashes to, stamped. The last destroys itself. */
  for (i = 0; i < count; ++i) {
    Sent *sent = &walk.sent[i];
    sent->walk = &walk;
    sent->partition = -2;
    snprintf(sent->key, sizeof sent->key, "k%d", i);
    snprintf(sent->value, sizeof sent->value, "v%d", i);
    sent->timestamp = i % 2 == 0 ? -1 : 1000 + i;
    sent->destroy_inside = i == count - 1;
    if (i % 2 == 0) {
      streams_producer_record_create(named, sent->key, (int32_t)strlen(sent->key), sent->value,
                                     (int32_t)strlen(sent->value), &sent->record);
    } else {
      streams_producer_record_create_v10(chosen, sent->key, (int32_t)strlen(sent->key),
                                         sent->value, (int32_t)strlen(sent->value),
                                         sent->timestamp, &sent->record);
    }
    if (streams_producer_send(producer, sent->record, OnSent, sent) != 0) ++errors;
  }
  flush_result = streams_producer_flush(producer);
  heard_after_flush = Heard(&walk);
  streams_producer_send_buffer_get_size(producer, &buffered);
  /* Record 0 again, now that its callback has returned. */
  walk.sent[count] = walk.sent[0];
  walk.sent[count].calls = 0;
  walk.sent[count].partition = -2;
  if (streams_producer_send_v10(producer, walk.sent[0].record, OnSent, &walk.sent[count],
                                true) != 0) {
    ++errors;
  }
  streams_producer_flush(producer);
  for (i = 0; i <= count; ++i) {
    Sent *sent = &walk.sent[i];
    if (sent->calls == 1) ++once;
    if (sent->err != 0) ++errors;
    if (sent->same_record) ++same;
  }
  got = ReadBack(&walk, count + 1, topic, &stamps);
  for (i = 0; i <= count; ++i) {
    if (walk.sent[i].read_back == 1) ++matched;
  }
  for (i = 0; i < count; ++i) {
    if (walk.sent[i].record != NULL) streams_producer_record_destroy(walk.sent[i].record);
  }
  streams_producer_destroy(producer);
  /* The handles outlive the producer that kept send buffers in them. */
  streams_topic_partition_destroy(named);
  streams_topic_partition_destroy(chosen);
  pthread_mutex_destroy(&walk.lock);
  snprintf(report, size,
           "partitions %u flush %d heard-after-flush %d buffered %d once %d same %d errors %d "
           "read %d matched %d stamped %d self-destroyed %s",
           num_partitions, (int)flush_result, heard_after_flush, (int)buffered, once, same, errors,
           got, matched, stamps, walk.sent[count - 1].record == NULL ? "yes" : "no");
  return 0;
}
