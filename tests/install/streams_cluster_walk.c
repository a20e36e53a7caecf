/* A stream application built from the installed header and library alone,
 * run against teskcluster in its own process: it produces to two topics of
 * the stream given (topics made on first use, two partitions each), then
 * consumes them by topic list in a group that a second member joins and
 * leaves, by pattern, and by assignment with end-of-partition records,
 * commits synchronously and asynchronously, seeks, pauses and resumes, and
 * asks for end offsets and offsets for times. Every callback is counted:
 * each must come exactly once. Prints "streams walk ok" at the end.
 *   streams_cluster_walk /STREAM */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <tesk/streams.h>

#include "../hdfs/c_checks.h"

enum { kPerPartition = 10, kMaxGot = 256, kEofOffset = -1001 };
static const int64_t kFirstStamp = 1700000000000LL;

static const int kOrdersOnly[2] = {kPerPartition, 0};
static const int kOthersOnly[2] = {0, kPerPartition};
static char orders[256];
static char others[256];

/* ---- producing ---- */

typedef struct {
  pthread_mutex_t lock;
  int calls[2][kPerPartition];
  int64_t offsets[2][kPerPartition];
  int errors;
} Sent;

typedef struct {
  Sent *sent;
  int partition;
  int index;
  streams_producer_record_t record;
  char value[32];
} Outgoing;

static void OnSent(int32_t err, streams_producer_record_t record, int32_t partition,
                   int64_t offset, void *ctx) {
  Outgoing *out = (Outgoing *)ctx;
  (void)record;
  pthread_mutex_lock(&out->sent->lock);
  ++out->sent->calls[out->partition][out->index];
  out->sent->offsets[out->partition][out->index] = offset;
  if (err != 0 || partition != out->partition) ++out->sent->errors;
  pthread_mutex_unlock(&out->sent->lock);
}

/* Sends kPerPartition records to each partition of `topic`, stamped
 * kFirstStamp + 10 * i, and checks that each was called back once at its
 * place: offsets 0, 1, ... per partition. */
static void Produce(streams_producer_t producer, const char *topic) {
  static Outgoing out[2][kPerPartition];
  Sent sent;
  streams_topic_partition_t partitions[2];
  uint32_t count = 0;
  int p, i;
  memset(&sent, 0, sizeof sent);
  pthread_mutex_init(&sent.lock, NULL);
  REQUIRE(streams_producer_get_num_partitions(producer, topic, &count) == 0);
  REQUIRE(count == 2);
  for (p = 0; p < 2; ++p) REQUIRE(streams_topic_partition_create(topic, p, &partitions[p]) == 0);
  for (i = 0; i < kPerPartition; ++i) {
    for (p = 0; p < 2; ++p) {
      Outgoing *o = &out[p][i];
      o->sent = &sent;
      o->partition = p;
      o->index = i;
      snprintf(o->value, sizeof o->value, "v%d.%d", p, i);
      REQUIRE(streams_producer_record_create_v10(partitions[p], "k", 1, o->value,
                                                 (int32_t)strlen(o->value),
                                                 kFirstStamp + 10 * i, &o->record) == 0);
      REQUIRE(streams_producer_send(producer, o->record, OnSent, o) == 0);
    }
  }
  REQUIRE(streams_producer_flush(producer) == 0);
  pthread_mutex_lock(&sent.lock);
  REQUIRE(sent.errors == 0);
  for (p = 0; p < 2; ++p) {
    for (i = 0; i < kPerPartition; ++i) {
      REQUIRE(sent.calls[p][i] == 1);
      REQUIRE(sent.offsets[p][i] == i);
    }
  }
  pthread_mutex_unlock(&sent.lock);
  for (p = 0; p < 2; ++p) {
    for (i = 0; i < kPerPartition; ++i) {
      REQUIRE(streams_producer_record_destroy(out[p][i].record) == 0);
    }
    REQUIRE(streams_topic_partition_destroy(partitions[p]) == 0);
  }
  pthread_mutex_destroy(&sent.lock);
}

/* ---- consuming ---- */

typedef struct {
  int topic; /* 0: orders, 1: others */
  int32_t partition;
  int64_t offset;
  int64_t stamp;
  char value[32];
} Message;

typedef struct {
  Message got[kMaxGot];
  int count;
  int eofs; /* end-of-partition records */
} Got;

static int TopicIndex(const char *name) {
  if (name != NULL && strcmp(name, orders) == 0) return 0;
  if (name != NULL && strcmp(name, others) == 0) return 1;
  return -1;
}

/* One poll: its messages appended to `got`. */
static void PollOnce(streams_consumer_t consumer, uint64_t timeout_ms, Got *got) {
  streams_consumer_record_t *records = NULL;
  uint32_t count = 0;
  uint32_t r, m;
  REQUIRE(streams_consumer_poll(consumer, timeout_ms, &records, &count) == 0);
  for (r = 0; r < count; ++r) {
    streams_topic_partition_t partition = NULL;
    const char *topic = NULL;
    uint32_t messages = 0;
    int32_t id = -1;
    int32_t error = 0;
    REQUIRE(streams_consumer_record_get_error(records[r], &error) == 0);
    REQUIRE(streams_consumer_record_get_topic_partition(records[r], &partition) == 0);
    REQUIRE(streams_topic_partition_get_topic_name(partition, &topic) == 0);
    REQUIRE(streams_topic_partition_get_partition_id(partition, &id) == 0);
    REQUIRE(streams_consumer_record_get_message_count(records[r], &messages) == 0);
    REQUIRE(error == 0);
    for (m = 0; m < messages; ++m) {
      Message *one = &got->got[got->count];
      void *value = NULL;
      uint32_t size = 0;
      REQUIRE(streams_msg_get_offset(records[r], m, &one->offset) == 0);
      if (one->offset == kEofOffset) {
        ++got->eofs;
        continue;
      }
      REQUIRE(got->count < kMaxGot);
      one->topic = TopicIndex(topic);
      REQUIRE(one->topic >= 0);
      one->partition = id;
      REQUIRE(streams_msg_get_timestamp(records[r], m, &one->stamp, NULL) == 0);
      REQUIRE(streams_msg_get_value(records[r], m, &value, &size) == 0);
      REQUIRE(size < sizeof one->value);
      memcpy(one->value, value, size);
      one->value[size] = '\0';
      ++got->count;
    }
    REQUIRE(streams_consumer_record_destroy(records[r]) == 0);
  }
}

static time_t Deadline(void) { return time(NULL) + 120; }

/* Polls until `got` holds `wanted` messages (two minutes at most). */
static void PollFor(streams_consumer_t consumer, Got *got, int wanted) {
  const time_t deadline = Deadline();
  while (got->count < wanted && time(NULL) < deadline) PollOnce(consumer, 100, got);
  REQUIRE(got->count == wanted);
}

/* Each partition of the topics read in order from its first message,
 * every message once, with the value and stamp it was produced with:
 * `per_partition[t]` messages in each partition of topic t (orders,
 * others). */
static void CheckInOrder(const Got *got, const int per_partition[2]) {
  int next[2][2] = {{0, 0}, {0, 0}};
  int i, t, p;
  for (i = 0; i < got->count; ++i) {
    const Message *m = &got->got[i];
    char value[32];
    REQUIRE(m->partition >= 0 && m->partition < 2);
    REQUIRE(m->offset == next[m->topic][m->partition]);
    snprintf(value, sizeof value, "v%d.%d", (int)m->partition, (int)m->offset);
    REQUIRE(strcmp(m->value, value) == 0);
    REQUIRE(m->stamp == kFirstStamp + 10 * m->offset);
    ++next[m->topic][m->partition];
  }
  for (t = 0; t < 2; ++t) {
    for (p = 0; p < 2; ++p) REQUIRE(next[t][p] == per_partition[t]);
  }
}

static streams_consumer_t NewConsumer(const char *group, int eof_records) {
  streams_config_t config = NULL;
  streams_consumer_t consumer = NULL;
  REQUIRE(streams_config_create(&config) == 0);
  REQUIRE(streams_config_set(config, "auto.offset.reset", "earliest") == 0);
  REQUIRE(streams_config_set(config, "enable.auto.commit", "false") == 0);
  if (group != NULL) REQUIRE(streams_config_set(config, "group.id", group) == 0);
  if (eof_records) {
    REQUIRE(streams_config_set(config, "streams.negativeoffset.record.on.eof", "true") == 0);
  }
  REQUIRE(streams_consumer_create(config, &consumer) == 0);
  REQUIRE(consumer != NULL);
  REQUIRE(streams_config_destroy(config) == 0);
  return consumer;
}

/* A group member: what its rebalance callbacks told it. A partition is
 * assigned only when not held and revoked only when held, so each
 * callback of a rebalance names a partition once. */
typedef struct {
  streams_consumer_t consumer;
  pthread_mutex_t lock;
  int held[2];
  int assigned;
  int revoked;
  int doubled;
  int inside; /* what a subscription from inside the callback answered */
  Got got;
} Member;

static void Rebalanced(Member *member, streams_topic_partition_t *partitions, uint32_t count,
                       int on) {
  uint32_t i;
  pthread_mutex_lock(&member->lock);
  for (i = 0; i < count; ++i) {
    const char *topic = NULL;
    int32_t id = -1;
    REQUIRE(streams_topic_partition_get_partition_id(partitions[i], &id) == 0);
    REQUIRE(streams_topic_partition_get_topic_name(partitions[i], &topic) == 0);
    REQUIRE(TopicIndex(topic) == 0 && id >= 0 && id < 2);
    if (member->held[id] == on) ++member->doubled;
    member->held[id] = on;
    if (on) {
      ++member->assigned;
    } else {
      ++member->revoked;
    }
  }
  pthread_mutex_unlock(&member->lock);
}

static void OnAssigned(streams_topic_partition_t *partitions, uint32_t count, void *ctx) {
  Member *member = (Member *)ctx;
  const char *topics[1];
  topics[0] = orders;
  Rebalanced(member, partitions, count, 1);
  member->inside = streams_consumer_subscribe_topics(member->consumer, topics, 1, NULL, NULL, NULL);
}

static void OnRevoked(streams_topic_partition_t *partitions, uint32_t count, void *ctx) {
  Rebalanced((Member *)ctx, partitions, count, 0);
}

static int Held(Member *member) {
  int held;
  pthread_mutex_lock(&member->lock);
  held = member->held[0] + member->held[1];
  pthread_mutex_unlock(&member->lock);
  return held;
}

static void Join(Member *member, const char *group) {
  const char *topics[1];
  memset(member, 0, sizeof *member);
  pthread_mutex_init(&member->lock, NULL);
  member->inside = -1;
  member->consumer = NewConsumer(group, 0);
  topics[0] = orders;
  REQUIRE(streams_consumer_subscribe_topics(member->consumer, topics, 1, OnAssigned, OnRevoked,
                                            member) == 0);
}

/* Polls the members until they hold `a` and `b` partitions. */
static void Settle(Member *first, int a, Member *second, int b) {
  const time_t deadline = Deadline();
  while (time(NULL) < deadline && (Held(first) != a || (second != NULL && Held(second) != b))) {
    PollOnce(first->consumer, 50, &first->got);
    if (second != NULL) PollOnce(second->consumer, 50, &second->got);
  }
  REQUIRE(Held(first) == a);
  REQUIRE(second == NULL || Held(second) == b);
}

typedef struct {
  pthread_mutex_t lock;
  int calls;
  int32_t error;
  int64_t offsets[2];
  uint32_t count;
} Commits;

static void OnCommit(streams_topic_partition_t *partitions, int64_t *offsets, uint32_t count,
                     int32_t error, void *ctx) {
  Commits *commits = (Commits *)ctx;
  uint32_t i;
  pthread_mutex_lock(&commits->lock);
  ++commits->calls;
  commits->error = error;
  commits->count = count;
  for (i = 0; i < count && i < 2; ++i) {
    int32_t id = -1;
    REQUIRE(streams_topic_partition_get_partition_id(partitions[i], &id) == 0);
    if (id >= 0 && id < 2) commits->offsets[id] = offsets[i];
  }
  pthread_mutex_unlock(&commits->lock);
}

static int CommitCalls(Commits *commits) {
  int calls;
  pthread_mutex_lock(&commits->lock);
  calls = commits->calls;
  pthread_mutex_unlock(&commits->lock);
  return calls;
}

/* Polls (handing out nothing more) until the commit was called back. */
static void AwaitCommit(streams_consumer_t consumer, Commits *commits, Got *got) {
  const time_t deadline = Deadline();
  const int before = got->count;
  while (CommitCalls(commits) == 0 && time(NULL) < deadline) PollOnce(consumer, 50, got);
  REQUIRE(got->count == before);
}

static int64_t Committed(streams_consumer_t consumer, const char *topic, int32_t id) {
  streams_topic_partition_t partition = NULL;
  int64_t offset = -5;
  REQUIRE(streams_topic_partition_create(topic, id, &partition) == 0);
  REQUIRE(streams_consumer_committed(consumer, partition, &offset) == 0);
  REQUIRE(streams_topic_partition_destroy(partition) == 0);
  return offset;
}

/* A group by topic list: one member reads everything and commits it; a
 * second joins and each holds one partition; what is produced next is
 * read once, by the member holding its partition; the second leaves and
 * the first holds both again. */
static void GroupWalk(streams_producer_t producer) {
  static Member a, b;
  Commits commits;
  streams_topic_partition_t partition = NULL;
  int i, p;
  Join(&a, "walkers");
  Settle(&a, 2, NULL, 0);
  REQUIRE(a.inside != 0); /* refused from inside the callback */
  PollFor(a.consumer, &a.got, 2 * kPerPartition);
  CheckInOrder(&a.got, kOrdersOnly);
  REQUIRE(streams_consumer_commit_all_sync(a.consumer) == 0);
  REQUIRE(Committed(a.consumer, orders, 0) == kPerPartition);
  REQUIRE(Committed(a.consumer, orders, 1) == kPerPartition);

  Join(&b, "walkers");
  Settle(&a, 1, &b, 1);
  REQUIRE(a.doubled == 0 && b.doubled == 0);
  /* One more message to each partition, read by its holder alone. */
  for (p = 0; p < 2; ++p) {
    static Outgoing more[2];
    Sent sent;
    memset(&sent, 0, sizeof sent);
    pthread_mutex_init(&sent.lock, NULL);
    more[p].sent = &sent;
    more[p].partition = p;
    more[p].index = 0;
    snprintf(more[p].value, sizeof more[p].value, "v%d.%d", p, kPerPartition);
    REQUIRE(streams_topic_partition_create(orders, p, &partition) == 0);
    REQUIRE(streams_producer_record_create_v10(partition, NULL, 0, more[p].value,
                                               (int32_t)strlen(more[p].value),
                                               kFirstStamp + 10 * kPerPartition,
                                               &more[p].record) == 0);
    REQUIRE(streams_producer_send(producer, more[p].record, OnSent, &more[p]) == 0);
    REQUIRE(streams_producer_flush(producer) == 0);
    REQUIRE(sent.calls[p][0] == 1 && sent.offsets[p][0] == kPerPartition && sent.errors == 0);
    REQUIRE(streams_producer_record_destroy(more[p].record) == 0);
    REQUIRE(streams_topic_partition_destroy(partition) == 0);
    pthread_mutex_destroy(&sent.lock);
  }
  {
    const int before = a.got.count + b.got.count;
    const time_t deadline = Deadline();
    while (a.got.count + b.got.count < before + 2 && time(NULL) < deadline) {
      PollOnce(a.consumer, 50, &a.got);
      PollOnce(b.consumer, 50, &b.got);
    }
    REQUIRE(a.got.count == 2 * kPerPartition + 1);
    REQUIRE(b.got.count == 1);
    p = a.got.got[a.got.count - 1].partition;
    REQUIRE(a.held[p] == 1);
    REQUIRE(b.got.got[0].partition == 1 - p && b.held[1 - p] == 1);
    REQUIRE(b.got.got[0].offset == kPerPartition);
    REQUIRE(a.got.got[a.got.count - 1].offset == kPerPartition);
  }
  /* The asynchronous commit of what b read: called back once. */
  memset(&commits, 0, sizeof commits);
  pthread_mutex_init(&commits.lock, NULL);
  REQUIRE(streams_consumer_commit_all_async(b.consumer, OnCommit, &commits) == 0);
  AwaitCommit(b.consumer, &commits, &b.got);
  REQUIRE(commits.calls == 1 && commits.error == 0);
  REQUIRE(Committed(b.consumer, orders, b.got.got[0].partition) == kPerPartition + 1);
  REQUIRE(streams_consumer_destroy(b.consumer) == 0);
  Settle(&a, 2, NULL, 0);
  REQUIRE(a.doubled == 0 && a.revoked > 0);
  for (i = 0; i < 2; ++i) REQUIRE(a.held[i] == 1);
  REQUIRE(streams_consumer_destroy(a.consumer) == 0);
  REQUIRE(CommitCalls(&commits) == 1);
  pthread_mutex_destroy(&commits.lock);
  pthread_mutex_destroy(&a.lock);
  pthread_mutex_destroy(&b.lock);
}

/* A pattern subscription of a new group reads both topics from their
 * beginnings; the commit callback of an explicit asynchronous commit
 * comes once. */
static void PatternWalk(const char *stream) {
  static Got got;
  char pattern[300];
  char **subscribed = NULL;
  uint32_t count = 0;
  Commits commits;
  streams_topic_partition_t *partitions;
  int64_t *offsets;
  streams_consumer_t consumer = NewConsumer("patterned", 0);
  snprintf(pattern, sizeof pattern, "%s:o.*", stream);
  REQUIRE(streams_consumer_subscribe_regex(consumer, pattern, NULL, NULL, NULL, NULL) == 0);
  /* orders has one message more in each partition by now */
  PollFor(consumer, &got, 4 * kPerPartition + 2);
  {
    const int both_topics[2] = {kPerPartition + 1, kPerPartition};
    CheckInOrder(&got, both_topics);
  }
  REQUIRE(streams_consumer_get_subscription(consumer, &subscribed, &count) == 0);
  /* a pattern's subscription lists the topics it matched */
  REQUIRE(count == 2 && TopicIndex(subscribed[0]) + TopicIndex(subscribed[1]) == 1);
  free(subscribed[0]);
  free(subscribed[1]);
  free(subscribed);

  memset(&commits, 0, sizeof commits);
  pthread_mutex_init(&commits.lock, NULL);
  partitions = (streams_topic_partition_t *)malloc(2 * sizeof *partitions);
  offsets = (int64_t *)malloc(2 * sizeof *offsets);
  REQUIRE(partitions != NULL && offsets != NULL);
  REQUIRE(streams_topic_partition_create(others, 0, &partitions[0]) == 0);
  REQUIRE(streams_topic_partition_create(others, 1, &partitions[1]) == 0);
  offsets[0] = 4;
  offsets[1] = 7;
  REQUIRE(streams_consumer_commit_async(consumer, partitions, offsets, 2, OnCommit, &commits) == 0);
  AwaitCommit(consumer, &commits, &got);
  REQUIRE(commits.calls == 1 && commits.error == 0 && commits.count == 2);
  REQUIRE(commits.offsets[0] == 4 && commits.offsets[1] == 7);
  REQUIRE(Committed(consumer, others, 0) == 4);
  REQUIRE(Committed(consumer, others, 1) == 7);
  REQUIRE(streams_consumer_destroy(consumer) == 0);
  REQUIRE(CommitCalls(&commits) == 1);
  pthread_mutex_destroy(&commits.lock);
}

/* Assigned partitions of `others` without a group: end-of-partition
 * records, seek, pause and resume, end offsets, offsets for times and a
 * synchronous commit of explicit cursors. */
static void AssignedWalk(void) {
  static Got got;
  streams_topic_partition_t both[2];
  int64_t ends[2] = {-5, -5};
  int64_t times[2];
  int64_t found[2] = {-5, -5};
  int64_t stamps[2] = {-5, -5};
  int32_t errors[2] = {-5, -5};
  int64_t cursors[2] = {3, 9};
  int64_t position = -5;
  time_t deadline;
  int i;
  streams_consumer_t consumer = NewConsumer("assigned", 1);
  REQUIRE(streams_topic_partition_create(others, 0, &both[0]) == 0);
  REQUIRE(streams_topic_partition_create(others, 1, &both[1]) == 0);
  REQUIRE(streams_consumer_assign_partitions(consumer, both, 2) == 0);
  PollFor(consumer, &got, 2 * kPerPartition);
  CheckInOrder(&got, kOthersOnly);
  /* Each partition read to its end says so once. */
  deadline = Deadline();
  while (got.eofs < 2 && time(NULL) < deadline) PollOnce(consumer, 100, &got);
  REQUIRE(got.eofs == 2 && got.count == 2 * kPerPartition);

  REQUIRE(streams_get_end_offsets(consumer, both, 2, ends, 60000) == 0);
  REQUIRE(ends[0] == kPerPartition && ends[1] == kPerPartition);
  times[0] = kFirstStamp + 25; /* the first at or after it: offset 3 */
  times[1] = kFirstStamp + 10 * kPerPartition; /* after the last */
  REQUIRE(streams_consumer_get_offsets_for_times(consumer, both, 2, 60000, times, found, stamps,
                                                 errors) == 0);
  REQUIRE(found[0] == 3 && stamps[0] == kFirstStamp + 30 && errors[0] == 0);
  /* none at or after it: a consumer holding the partition is told its end */
  REQUIRE(found[1] == kPerPartition && stamps[1] == INT64_MAX && errors[1] == 0);

  /* Seek back in partition 0 while partition 1 is paused. */
  REQUIRE(streams_consumer_pause(consumer, &both[1], 1) == 0);
  REQUIRE(streams_consumer_seek(consumer, both[0], 7) == 0);
  got.count = 0;
  PollFor(consumer, &got, kPerPartition - 7);
  for (i = 0; i < got.count; ++i) {
    REQUIRE(got.got[i].partition == 0 && got.got[i].offset == 7 + i);
  }
  REQUIRE(streams_consumer_position(consumer, both[0], &position) == 0);
  REQUIRE(position == kPerPartition);
  /* Partition 1, resumed and sought to its beginning, hands out
   * everything again. */
  REQUIRE(streams_consumer_resume(consumer, &both[1], 1) == 0);
  REQUIRE(streams_consumer_seek_to_beginning(consumer, &both[1], 1) == 0);
  got.count = 0;
  PollFor(consumer, &got, kPerPartition);
  for (i = 0; i < got.count; ++i) {
    REQUIRE(got.got[i].partition == 1 && got.got[i].offset == i);
  }
  /* A seek ends a pause: partition 0, paused and then sought, is read
   * again from its new position. */
  REQUIRE(streams_consumer_pause(consumer, &both[0], 1) == 0);
  REQUIRE(streams_consumer_seek(consumer, both[0], kPerPartition - 2) == 0);
  got.count = 0;
  PollFor(consumer, &got, 2);
  for (i = 0; i < got.count; ++i) {
    REQUIRE(got.got[i].partition == 0 && got.got[i].offset == kPerPartition - 2 + i);
  }

  REQUIRE(streams_consumer_commit_sync(consumer, both, cursors, 2) == 0);
  REQUIRE(Committed(consumer, others, 0) == 3);
  REQUIRE(Committed(consumer, others, 1) == 9);
  REQUIRE(streams_consumer_destroy(consumer) == 0);
  REQUIRE(streams_topic_partition_destroy(both[0]) == 0);
  REQUIRE(streams_topic_partition_destroy(both[1]) == 0);
}

int main(int argc, char **argv) {
  streams_producer_t producer = NULL;
  if (argc != 2) {
    fprintf(stderr, "usage: %s /STREAM\n", argv[0]);
    return 2;
  }
  snprintf(orders, sizeof orders, "%s:orders", argv[1]);
  snprintf(others, sizeof others, "%s:others", argv[1]);
  REQUIRE(streams_producer_create(NULL, &producer) == 0);
  Produce(producer, orders);
  Produce(producer, others);
  GroupWalk(producer);
  PatternWalk(argv[1]);
  AssignedWalk();
  REQUIRE(streams_producer_destroy(producer) == 0);
  printf("streams walk ok\n");
  return 0;
}
