/* A consumer driven from C99 through the public header alone: a group
 * subscription with counted rebalance callbacks, polls until every
 * message came, a synchronous and an asynchronous commit, a refused
 * subscription from inside the callback, and the destroy. The C++ test
 * beside it makes the stream and checks what this reports. */
#include "streams_c_walk.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tesk/streams.h"

/* One Walk lives on the stack of StreamsCWalk and goes to each callback as its ctx, so it must
   outlive the consumer that calls them. */
typedef struct {
  streams_consumer_t consumer;
  const char *topic;
  int assigned;
  int revoked;
  /* What the nested subscribe in OnAssigned returned last: the report says "accepted" for 0 and
     "refused" for anything else. */
  int inside_result;
  pthread_mutex_t lock; /* the commit callback runs on a library thread */
  int commits;
  int32_t commit_error;
} Walk;

/* Takes the lock because OnCommit may be raising the count at the same moment; the waiting loop in
   StreamsCWalk reads the count only through here. */
static int Commits(Walk *walk) {
  int commits;
  pthread_mutex_lock(&walk->lock);
  commits = walk->commits;
  pthread_mutex_unlock(&walk->lock);
  return commits;
}

/* Needs walk->consumer to be set before the subscription is made, since it subscribes again with
   that handle. Counts add up over several rebalances. */
static void OnAssigned(streams_topic_partition_t *partitions, uint32_t count, void *ctx) {
  Walk *walk = (Walk *)ctx;
  const char *topics[1];
  (void)partitions;
  walk->assigned += (int)count;
  topics[0] = walk->topic;
  walk->inside_result =
      streams_consumer_subscribe_topics(walk->consumer, topics, 1, NULL, NULL, NULL);
}

static void OnRevoked(streams_topic_partition_t *partitions, uint32_t count, void *ctx) {
  (void)partitions;
  ((Walk *)ctx)->revoked += (int)count;
}

static void OnCommit(streams_topic_partition_t *partitions, int64_t *offsets, uint32_t count,
                     int32_t error, void *ctx) {
  Walk *walk = (Walk *)ctx;
  (void)partitions;
  (void)offsets;
  (void)count;
  /* The count and the error change under one lock, so whoever sees the count raised through
     Commits can also rely on the error stored with it. */
  pthread_mutex_lock(&walk->lock);
  ++walk->commits;
  walk->commit_error = error;
  pthread_mutex_unlock(&walk->lock);
}

int StreamsCWalk(const char *topic, int wanted, char *report, size_t size) {
  Walk walk;
  streams_config_t config = NULL;
  int got = 0;
  int polls = 0;
  int32_t sync_result = -1;
  int64_t committed = -1;
  streams_topic_partition_t partition = NULL;
  const char *topics[1];
  /* Zeroing starts the counts at 0 and the consumer at NULL, which the check after
     streams_consumer_create relies on. */
  memset(&walk, 0, sizeof walk);
  walk.topic = topic;
  walk.inside_result = -1;
  pthread_mutex_init(&walk.lock, NULL);
  /* The chain stops at the first call that fails. Automatic commits are off so that the offset
     read back comes from the explicit commit, and "earliest" lets a group without an offset read
     messages written before it subscribed. */
  if (streams_config_create(&config) != 0 ||
      streams_config_set(config, "group.id", "cwalk") != 0 ||
      streams_config_set(config, "enable.auto.commit", "false") != 0 ||
      streams_config_set(config, "auto.offset.reset", "earliest") != 0 ||
      streams_consumer_create(config, &walk.consumer) != 0 || walk.consumer == NULL) {
    snprintf(report, size, "no consumer");
    return 1;
  }
  streams_config_destroy(config);
  topics[0] = topic;
  if (streams_consumer_subscribe_topics(walk.consumer, topics, 1, OnAssigned, OnRevoked,
                                        &walk) != 0) {
    snprintf(report, size, "subscribe failed");
    return 1;
  }
  /* The bound is 600 polls of 100 ms, about a minute on an empty topic. Whole records are counted,
     so got can end above wanted. */
  while (got < wanted && polls++ < 600) {
    streams_consumer_record_t *records = NULL;
    uint32_t count = 0;
    uint32_t r;
    if (streams_consumer_poll(walk.consumer, 100, &records, &count) != 0) break;
    for (r = 0; r < count; ++r) {
      uint32_t messages = 0;
      streams_consumer_record_get_message_count(records[r], &messages);
      /* A record can hold several messages, so progress is counted in messages and not in records. */
      got += (int)messages;
      streams_consumer_record_destroy(records[r]);
    }
  }
  sync_result = streams_consumer_commit_all_sync(walk.consumer);
  streams_topic_partition_create(topic, 0, &partition);
  streams_consumer_committed(walk.consumer, partition, &committed);
  streams_topic_partition_destroy(partition);
  streams_consumer_commit_all_async(walk.consumer, OnCommit, &walk);
  /* A commit still running when the consumer closes reports nothing. */
  polls = 0;
  /* Polling goes on while the callback is awaited, and records that still arrive are destroyed
     uncounted. After 600 polls the walk gives up and reports commits 0. */
  while (Commits(&walk) == 0 && polls++ < 600) {
    streams_consumer_record_t *records = NULL;
    uint32_t count = 0;
    streams_consumer_poll(walk.consumer, 100, &records, &count);
    while (count > 0) streams_consumer_record_destroy(records[--count]);
  }
  /* The consumer goes before the mutex, because OnCommit locks that mutex on a library thread. */
  streams_consumer_destroy(walk.consumer);
  pthread_mutex_destroy(&walk.lock);
  snprintf(report, size,
           "got %d assigned %d inside %s sync %d committed %lld commits %d error %d", got,
           walk.assigned, walk.inside_result != 0 ? "refused" : "accepted", (int)sync_result,
           (long long)committed, walk.commits, (int)walk.commit_error);
  return 0;
}
