/* A first program with the stream C API: send three records to a topic of
 * a stream, flush the producer (sent records otherwise wait in its buffer
 * for up to 3 seconds), then read them back with a consumer assigned the
 * topic's partition. The stream is given as its path; its topic "fruit" is
 * made when first produced to.
 *
 *   cc streams_demo.c $(pkg-config --cflags --libs teskclient) -lpthread -o streams_demo
 *   TESK_HOME=<client folder of the cluster> ./streams_demo /demo-stream
 */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <tesk/streams.h>

enum { kRecords = 3 };
static const char *kKeys[kRecords] = {"apple", "banana", "cherry"};
static const char *kValues[kRecords] = {"green", "yellow", "red"};

/* Where each record was written, filled in by its callback on a library
 * thread. */
typedef struct {
  pthread_mutex_t lock;
  int32_t err[kRecords];
  int64_t offset[kRecords];
} Sent;

typedef struct {
  Sent *sent;
  int index;
} Outgoing;

static void OnSent(int32_t err, streams_producer_record_t record, int32_t partition,
                   int64_t offset, void *ctx) {
  Outgoing *out = (Outgoing *)ctx;
  (void)record;
  (void)partition;
  pthread_mutex_lock(&out->sent->lock);
  out->sent->err[out->index] = err;
  out->sent->offset[out->index] = offset;
  pthread_mutex_unlock(&out->sent->lock);
}

static int Fail(const char *what, int32_t err) {
  fprintf(stderr, "streams_demo: %s failed: error %d\n", what, (int)err);
  return 1;
}

/* Sends the records to partition 0 of `topic`; the flush returns once
 * every callback has run. */
static int Produce(const char *topic) {
  streams_producer_t producer = NULL;
  streams_topic_partition_t partition = NULL;
  streams_producer_record_t records[kRecords];
  Outgoing out[kRecords];
  Sent sent;
  int32_t err;
  int i;
  memset(&sent, 0, sizeof sent);
  pthread_mutex_init(&sent.lock, NULL);
  if ((err = streams_producer_create(NULL, &producer)) != 0) return Fail("producer", err);
  if ((err = streams_topic_partition_create(topic, 0, &partition)) != 0)
    return Fail("partition", err);
  for (i = 0; i < kRecords; ++i) {
    out[i].sent = &sent;
    out[i].index = i;
    sent.err[i] = -1;
    err = streams_producer_record_create(partition, kKeys[i], (int32_t)strlen(kKeys[i]),
                                         kValues[i], (int32_t)strlen(kValues[i]), &records[i]);
    if (err != 0) return Fail("record", err);
    if ((err = streams_producer_send(producer, records[i], OnSent, &out[i])) != 0)
      return Fail("send", err);
  }
  if ((err = streams_producer_flush(producer)) != 0) return Fail("flush", err);
  pthread_mutex_lock(&sent.lock);
  for (i = 0; i < kRecords && err == 0; ++i) {
    err = sent.err[i];
    if (err == 0)
      printf("sent %s=%s at offset %lld\n", kKeys[i], kValues[i], (long long)sent.offset[i]);
  }
  pthread_mutex_unlock(&sent.lock);
  if (err != 0) return Fail("write", err);
  for (i = 0; i < kRecords; ++i) streams_producer_record_destroy(records[i]);
  streams_topic_partition_destroy(partition);
  streams_producer_destroy(producer);
  pthread_mutex_destroy(&sent.lock);
  return 0;
}

/* Prints the messages of one polled record; returns how many it held. */
static uint32_t PrintMessages(streams_consumer_record_t record) {
  uint32_t count = 0, m;
  streams_consumer_record_get_message_count(record, &count);
  for (m = 0; m < count; ++m) {
    void *key = NULL, *value = NULL;
    uint32_t key_size = 0, value_size = 0;
    int64_t offset = -1;
    streams_msg_get_key(record, m, &key, &key_size);
    streams_msg_get_value(record, m, &value, &value_size);
    streams_msg_get_offset(record, m, &offset);
    printf("read %.*s=%.*s at offset %lld\n", (int)key_size, (const char *)key, (int)value_size,
           (const char *)value, (long long)offset);
  }
  return count;
}

/* Reads partition 0 of `topic` from its first message until the records
 * sent are back (a minute at most). */
static int Consume(const char *topic) {
  streams_config_t config = NULL;
  streams_consumer_t consumer = NULL;
  streams_topic_partition_t partition = NULL;
  const time_t deadline = time(NULL) + 60;
  uint32_t read = 0;
  int32_t err;
  streams_config_create(&config);
  streams_config_set(config, "auto.offset.reset", "earliest");
  if ((err = streams_consumer_create(config, &consumer)) != 0) return Fail("consumer", err);
  streams_config_destroy(config);
  streams_topic_partition_create(topic, 0, &partition);
  if ((err = streams_consumer_assign_partitions(consumer, &partition, 1)) != 0)
    return Fail("assign", err);
  while (read < kRecords && time(NULL) < deadline) {
    streams_consumer_record_t *records = NULL;
    uint32_t count = 0, r;
    if ((err = streams_consumer_poll(consumer, 100, &records, &count)) != 0)
      return Fail("poll", err);
    for (r = 0; r < count; ++r) {
      read += PrintMessages(records[r]);
      streams_consumer_record_destroy(records[r]);
    }
  }
  streams_topic_partition_destroy(partition);
  streams_consumer_destroy(consumer);
  if (read != kRecords) return Fail("reading back", 61);
  return 0;
}

int main(int argc, char **argv) {
  char topic[256];
  if (argc != 2) {
    fprintf(stderr, "usage: %s /STREAM\n", argv[0]);
    return 2;
  }
  snprintf(topic, sizeof topic, "%s:fruit", argv[1]);
  if (Produce(topic) != 0 || Consume(topic) != 0) return 1;
  printf("done\n");
  return 0;
}
