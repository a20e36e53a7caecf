package com.tesk.jnitest;

import com.tesk.fs.jni.NativeData;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskConstants.PutConstants;
import com.tesk.fs.jni.TeskKeyValue;
import com.tesk.fs.jni.TeskPut;
import com.tesk.fs.jni.TeskResult;
import com.tesk.fs.jni.TeskTableTools;
import com.tesk.fs.jni.TolvanCommitCallback;
import com.tesk.fs.jni.TolvanJniAdmin;
import com.tesk.fs.jni.TolvanJniListener;
import com.tesk.fs.jni.TolvanJniProducer;
import com.tesk.fs.jni.TolvanJoinListener;
import com.tesk.fs.jni.TolvanProducerResult;
import com.tesk.fs.jni.TolvanRebalanceListener;
import com.tesk.fs.jni.TolvanTopicRefreshListener;
import com.tesk.kvstore.KvStoreClient;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.function.BooleanSupplier;

// The consumer natives in a real JVM against the simulated cluster:
// messages written by the producer natives are read back through polls of
// assigned partitions and of a consumer group, whose members share the
// topic's partitions through the rebalance callbacks; positions, seek,
// pause and resume; commits synchronous and asynchronous, each completion
// heard once; offset and topic queries; refused arguments and handles.
public final class ListenerNativesTest {
  static final String DIR = "/jlisten";
  static final String STREAM = DIR + "/s";
  static final String TOPIC = STREAM + ":t";
  static final String GROUP_TOPIC = STREAM + ":g";
  static final long DEADLINE_NS = 120_000_000_000L;

  // One polled message.
  static final class Msg {
    String stream, topic, key, value;
    byte[] raw;  // the value's bytes
    int partition, headers;
    long offset;

    @Override
    public String toString() {
      return stream + ":" + topic + "/" + partition + "@" + offset + " " + key + "=" + value
          + " h" + headers;
    }
  }

  // The packed poll result: 7 words per partition, 10 per message, 4 per
  // header; names, keys and values in byte_data.
  static List<Msg> unpack(NativeData data) {
    List<Msg> out = new ArrayList<>();
    long[] w = data.long_data;
    int at = 0;
    while (at < w.length) {
      String stream = text(data, w[at], w[at + 1]);
      String topic = text(data, w[at + 2], w[at + 3]);
      int partition = (int) w[at + 4];
      Check.equal(0L, w[at + 5], "no error for " + topic + "/" + partition);
      long count = w[at + 6];
      at += 7;
      for (long i = 0; i < count; ++i) {
        Msg m = new Msg();
        m.stream = stream;
        m.topic = topic;
        m.partition = partition;
        m.offset = w[at];
        m.key = text(data, w[at + 3], w[at + 4]);
        m.value = text(data, w[at + 5], w[at + 6]);
        m.raw = Arrays.copyOfRange(data.byte_data, (int) w[at + 6], (int) (w[at + 6] + w[at + 5]));
        m.headers = (int) w[at + 9];
        at += 10 + 4 * m.headers;
        out.add(m);
      }
    }
    return out;
  }

  static String text(NativeData data, long length, long offset) {
    return new String(data.byte_data, (int) offset, (int) length, StandardCharsets.UTF_8);
  }

  // The partitions of a NativeData partition list, as "stream:topic/id".
  static Set<String> partitions(NativeData data) {
    Set<String> out = new TreeSet<>();
    long[] w = data.long_data;
    Check.equal(0, w.length % 5, "five words per partition");
    for (int at = 0; at < w.length; at += 5) {
      out.add(text(data, w[at], w[at + 1]) + ":" + text(data, w[at + 2], w[at + 3]) + "/"
          + w[at + 4]);
    }
    return out;
  }

  // Polls until `done` holds (each poll waits up to 200 ms for data).
  static void pollUntil(TolvanJniListener l, long ptr, List<Msg> got, BooleanSupplier done,
      String what) {
    long end = System.nanoTime() + DEADLINE_NS;
    while (!done.getAsBoolean()) {
      Check.isTrue(System.nanoTime() < end, "in time: " + what + ", got " + got);
      NativeData data = new NativeData();
      int err = l.Poll(ptr, 200, data);
      Check.isTrue(err == 0 || err == 4, "poll: " + err);
      got.addAll(unpack(data));
    }
  }

  static final class Rebalance implements TolvanRebalanceListener {
    final Set<String> held = new TreeSet<>();
    int assignedCalls, revokedCalls;
    Thread thread;

    @Override
    public synchronized void onPartitionsAssigned(NativeData p) {
      ++assignedCalls;
      thread = Thread.currentThread();
      held.addAll(partitions(p));
    }

    @Override
    public synchronized void onPartitionsRevoked(NativeData p) {
      ++revokedCalls;
      held.removeAll(partitions(p));
    }

    synchronized int size() {
      return held.size();
    }
  }

  static final class Completion implements TolvanCommitCallback {
    int calls, error = -1;
    Thread thread;
    long[] offsets;
    String[] metadata;
    Set<String> partitions;

    @Override
    public synchronized void onComplete(NativeData p, long[] o, String[] m, int e) {
      ++calls;
      thread = Thread.currentThread();
      partitions = ListenerNativesTest.partitions(p);
      offsets = o;
      metadata = m;
      error = e;
      notifyAll();
    }

    synchronized void await() throws InterruptedException {
      long end = System.nanoTime() + DEADLINE_NS;
      while (calls == 0 && System.nanoTime() < end) wait(1000);
      Check.equal(1, calls, "completed once");
    }
  }

  static long open(TolvanJniListener l, String group, String reset, Object commitCb) {
    return open(l, group, reset, commitCb, null);
  }

  static long open(TolvanJniListener l, String group, String reset, Object commitCb,
      String defaultStream) {
    return open(l, group, reset, commitCb, defaultStream, 0);
  }

  // `cdcFormat` 1 hands out change records as they are stored, any other
  // value as their JSON texts.
  static long open(TolvanJniListener l, String group, String reset, Object commitCb,
      String defaultStream, int cdcFormat) {
    return l.OpenListener("jlisten", group, 30000, true, false, 1000L, commitCb, 300000L,
        1048576, 52428800, 1, 100, reset, defaultStream, 33554432L, false, StreamNativesTest.ME,
        cdcFormat, -1);
  }

  public static void main(String[] args) throws Exception {
    Check.isTrue(FileHooks.startCluster() > 0, "cluster started");
    Check.equal(0, FileHooks.cMkdir(DIR), "stream folder");
    TolvanJniAdmin admin = new TolvanJniAdmin();
    long a = admin.OpenAdmin(StreamNativesTest.ME);
    Check.equal(0, admin.CreateStream(a, STREAM, StreamNativesTest.descriptor(false, 1),
        StreamNativesTest.ME), "stream made");
    Check.equal(0, admin.CreateTopic(a, TOPIC, 2, 1), "topic made");
    Check.equal(0, admin.CreateTopic(a, GROUP_TOPIC, 2, 1), "group topic made");
    TolvanJniProducer producer = new TolvanJniProducer();
    long p = producer.OpenProducer("jlisten", 30000, true, true, false, 33554432L, 3000L,
        300000L, null, StreamNativesTest.ME);
    Check.isTrue(p != 0, "producer opened");

    List<TolvanProducerResult> written = produce(producer, p, TOPIC, "a", 3);
    assigned(written, producer, p);
    produce(producer, p, GROUP_TOPIC, "g", 2);
    group();
    throwingListeners();
    join();
    changeData(admin, a);
    refresher();
    refusals();

    producer.CloseProducer(p);
    admin.CloseAdmin(a);
    TestHooks.stopCluster();
    Check.done("ListenerNativesTest");
  }

  // `perPartition` records to each of the two partitions, keys
  // <prefix><partition>.<i>, flushed and acknowledged.
  static List<TolvanProducerResult> produce(TolvanJniProducer producer, long p, String topic,
      String prefix, int perPartition) throws Exception {
    StreamNativesTest.Batch batch = new StreamNativesTest.Batch();
    for (int part = 0; part < 2; ++part) {
      for (int i = 0; i < perPartition; ++i) {
        batch.add(topic, part, prefix + part + "." + i, "v" + i, "h", "x");
      }
    }
    Check.equal(0, batch.send(producer, p, 1), "sent");
    Check.equal(0, producer.Flush(p), "flushed");
    for (TolvanProducerResult r : batch.results) {
      StreamNativesTest.awaitDone(r);
      Check.equal(0, r.error, "written");
    }
    return batch.results;
  }

  static void assigned(List<TolvanProducerResult> written, TolvanJniProducer producer, long p)
      throws Exception {
    TolvanJniListener l = new TolvanJniListener();
    long ptr = open(l, null, "earliest", null);
    Check.isTrue(ptr != 0, "consumer opened");
    String[] names = {TOPIC, TOPIC};
    int[] ids = {0, 1};
    Check.equal(0, l.AssignFeeds(ptr, names, ids), "assigned");
    NativeData list = new NativeData();
    Check.equal(0, l.AssignmentList(ptr, list), "assignment list");
    Check.equal(new TreeSet<>(Arrays.asList(STREAM + ":t/0", STREAM + ":t/1")), partitions(list),
        "the assignment");

    List<Msg> got = new ArrayList<>();
    pollUntil(l, ptr, got, () -> got.size() >= 6, "six messages");
    Check.equal(6, got.size(), "each message once: " + got);
    for (Msg m : got) {
      Check.equal(STREAM, m.stream, "stream name relative to the cluster");
      Check.equal("t", m.topic, "topic name");
      Check.equal(1, m.headers, "one header");
      int index = Integer.parseInt(m.key.substring(m.key.indexOf('.') + 1));
      TolvanProducerResult r = written.get(3 * m.partition + index);
      Check.equal(r.offset, m.offset, "the offset the producer heard for " + m);
      Check.equal(r.partition, m.partition, "its partition");
      Check.equal("v" + index, m.value, "its value");
    }
    long end0 = written.get(2).offset + 1;
    NativeData position = new NativeData();
    position.byte_data = new byte[] {7};
    Check.equal(0, l.QueryPosition(ptr, TOPIC, 0, position), "position");
    Check.equal(new long[] {end0}, position.long_data, "after the last message read");
    Check.equal(new byte[] {7}, position.byte_data, "byte_data left as it was");

    long[] ends = new long[2];
    Check.equal(0, l.EndOffsets(ptr, names, ids, ends, 30000), "end offsets");
    Check.equal(end0, ends[0], "partition 0 ends after its last message");
    long[] found = {-5, -5};
    long[] times = {-5, -5};
    Check.equal(0, l.OffsetsForTimes(ptr, names, ids, 30000, new long[] {0, 0}, found, times),
        "offsets for times");
    Check.equal(written.get(0).offset, found[0], "the first message is at or after time 0");
    Check.equal(2, l.GetTopicInfo(ptr, TOPIC), "two partitions");
    NativeData topics = new NativeData();
    Check.equal(0, l.GetTopicsFromStream(ptr, STREAM, topics), "topics of the stream");
    Check.equal(2, topics.nameCount, "two topics");
    Check.isTrue(topics.counts != null && topics.counts.length == 2, "with partition counts");

    // Seek back: partition 0 is read again from its second message.
    Check.equal(0, l.Seek(ptr, new String[] {TOPIC}, new int[] {0},
        new long[] {written.get(1).offset}), "seek");
    got.clear();
    pollUntil(l, ptr, got, () -> got.size() >= 2, "re-read");
    Check.equal("a0.1", got.get(0).key, "from the offset sought");
    Check.equal("a0.2", got.get(1).key, "then on");

    // Paused partitions hand out nothing until resumed.
    Check.equal(0, l.Pause(ptr, new String[] {TOPIC}, new int[] {0}), "paused");
    NativeData paused = new NativeData();
    Check.equal(0, l.Paused(ptr, paused), "paused list");
    Check.equal(new TreeSet<>(Arrays.asList(STREAM + ":t/0")), partitions(paused), "partition 0");
    produce(producer, p, TOPIC, "b", 1);
    got.clear();
    pollUntil(l, ptr, got, () -> got.stream().anyMatch(m -> m.key.equals("b1.0")), "partition 1");
    Check.isTrue(got.stream().noneMatch(m -> m.partition == 0), "nothing of partition 0: " + got);
    Check.equal(0, l.Resume(ptr, new String[] {TOPIC}, new int[] {0}), "resumed");
    pollUntil(l, ptr, got, () -> got.stream().anyMatch(m -> m.key.equals("b0.0")), "resumed");

    NativeData empty = new NativeData();
    Check.equal(0, l.Poll(ptr, 0, empty), "a poll that does not wait");
    Check.equal(0, empty.long_data.length, "finds nothing new");
    Check.equal(0, l.Unsubscribe(ptr), "unsubscribed");
    l.CloseListener(ptr, 30000);
    Check.equal(22, l.AssignFeeds(ptr, names, ids), "a closed consumer");
  }

  static void group() throws Exception {
    Completion autoCommits = new Completion();
    TolvanJniListener la = new TolvanJniListener();
    long a = open(la, "grp", "earliest", autoCommits);
    Rebalance ra = new Rebalance();
    Check.equal(0, la.SubscribeTopics(a, new String[] {GROUP_TOPIC}, ra), "a subscribed");
    List<Msg> gotA = new ArrayList<>();
    pollUntil(la, a, gotA, () -> ra.size() == 2 && gotA.size() == 4, "a holds both partitions");
    Check.equal(Thread.currentThread(), ra.thread, "callbacks run in the poll");
    NativeData subscribed = new NativeData();
    Check.equal(0, la.SubscriptionList(a, subscribed), "subscription list");
    Check.equal(1, subscribed.nameCount, "one topic");
    Check.equal(null, subscribed.counts, "without counts");
    Check.isTrue(subscribed.names.endsWith("s:g"), subscribed.names);

    // Synchronous commit of given offsets: heard once, before it returns.
    Completion sync = new Completion();
    Check.equal(0, la.Commit(a, new String[] {GROUP_TOPIC}, new int[] {0}, new long[] {1},
        new String[] {"meta"}, true, sync), "committed");
    Check.equal(1, sync.calls, "heard once");
    Check.equal(0, sync.error, "without error");
    Check.equal(new long[] {1}, sync.offsets, "its offset");
    Check.equal("meta", sync.metadata[0], "its metadata");
    NativeData cursor = new NativeData();
    Check.equal(0, la.QueryCursor(a, GROUP_TOPIC, 0, cursor), "cursor");
    Check.equal(1L, cursor.offset, "the committed offset");
    Check.equal("meta", cursor.metadata, "the committed metadata");

    // Asynchronous commit of every position: heard once, on a library
    // thread that the binding attached to the JVM.
    Completion async = new Completion();
    Check.equal(0, la.CommitAll(a, false, async), "commit all");
    async.await();
    Check.isTrue(async.thread != Thread.currentThread(), "heard on a library thread");
    Check.equal(0, async.error, "without error");
    long[] next = new long[2];
    for (Msg m : gotA) next[m.partition] = Math.max(next[m.partition], m.offset + 1);
    Check.equal(2, async.offsets.length, "both partitions");
    Check.equal(next[0] + next[1], async.offsets[0] + async.offsets[1],
        "each after its last message read: " + Arrays.toString(next));
    Check.equal(2, async.metadata.length, "one metadata text each");
    Check.equal("", async.metadata[0], "empty without metadata");
    Check.equal(0, la.CommitAll(a, true, null), "through the default callback");
    Check.equal(1, async.calls, "still once");
    Check.equal(1, autoCommits.calls, "the default callback heard it");
    cursor = new NativeData();
    Check.equal(0, la.QueryCursor(a, GROUP_TOPIC, 1, cursor), "cursor of partition 1");
    Check.equal(next[1], cursor.offset, "committed by the commit of all positions");
    Check.equal(null, cursor.metadata, "no metadata");

    // A second member: the partitions are shared, each held once.
    TolvanJniListener lb = new TolvanJniListener();
    long b = open(lb, "grp", "earliest", null);
    Rebalance rb = new Rebalance();
    Check.equal(0, lb.SubscribeTopics(b, new String[] {GROUP_TOPIC}, rb), "b subscribed");
    List<Msg> gotB = new ArrayList<>();
    long end = System.nanoTime() + DEADLINE_NS;
    while (!(ra.size() == 1 && rb.size() == 1)) {
      Check.isTrue(System.nanoTime() < end, "shared in time: " + ra.held + " " + rb.held);
      NativeData data = new NativeData();
      la.Poll(a, 100, data);
      gotA.addAll(unpack(data));
      data = new NativeData();
      lb.Poll(b, 100, data);
      gotB.addAll(unpack(data));
    }
    Check.isTrue(ra.revokedCalls > 0, "a heard the revocation");
    Set<String> all = new TreeSet<>(ra.held);
    all.addAll(rb.held);
    Check.equal(2, all.size(), "each partition held once: " + all);

    // b leaves: a holds both again.
    lb.CloseListener(b, 30000);
    pollUntil(la, a, gotA, () -> ra.size() == 2, "a takes the partition back");
    la.CloseListener(a, 30000);
    Check.equal(1, sync.calls, "the synchronous commit's callback was not called again");
  }

  // Listeners that throw, or lack the methods called: the exceptions go no
  // further than the binding, the missing methods are not called.
  static void throwingListeners() throws Exception {
    final int[] calls = new int[3];  // assigned, revoked, completed
    TolvanRebalanceListener throwing = new TolvanRebalanceListener() {
      @Override
      public void onPartitionsAssigned(NativeData partitions) {
        ++calls[0];
        throw new IllegalStateException("assigned");
      }

      @Override
      public void onPartitionsRevoked(NativeData partitions) {
        ++calls[1];
        throw new IllegalStateException("revoked");
      }
    };
    TolvanCommitCallback failing = (partitions, offsets, metadata, error) -> {
      ++calls[2];
      throw new IllegalStateException("complete");
    };
    TolvanJniListener l = new TolvanJniListener();
    long ptr = open(l, null, "earliest", null);
    Check.equal(0, l.SubscribeTopics(ptr, new String[] {TOPIC}, throwing), "subscribed");
    List<Msg> got = new ArrayList<>();
    pollUntil(l, ptr, got, () -> calls[0] > 0 && got.size() >= 8, "the throwing listener");
    Check.equal(0, l.Commit(ptr, new String[] {TOPIC}, new int[] {0}, new long[] {1}, null, true,
        failing), "a commit whose callback throws");
    Check.equal(1, calls[2], "called once");
    Check.equal(0, l.SubscribeTopics(ptr, new String[] {GROUP_TOPIC}, new Object()),
        "a listener without the methods");
    got.clear();
    pollUntil(l, ptr, got, () -> got.size() >= 4, "the other topic");
    Check.equal(0, l.CommitAll(ptr, true, new Object()), "a callback without onComplete");

    // From inside a rebalance callback a subscription answers 35 instead of
    // waiting for itself; the assignment list still answers.
    final int[] inside = {-1, -1};
    TolvanRebalanceListener reentrant = new TolvanRebalanceListener() {
      @Override
      public void onPartitionsAssigned(NativeData partitions) {
        inside[0] = l.SubscribeTopics(ptr, new String[] {TOPIC}, null);
        inside[1] = l.AssignmentList(ptr, new NativeData());
      }

      @Override
      public void onPartitionsRevoked(NativeData partitions) {}
    };
    Check.equal(0, l.SubscribeTopics(ptr, new String[] {TOPIC}, reentrant), "subscribed again");
    pollUntil(l, ptr, got, () -> inside[0] != -1, "the reentrant listener");
    Check.equal(35, inside[0], "subscribe from inside the callback");
    Check.equal(0, inside[1], "assignment list from inside the callback");
    l.CloseListener(ptr, 30000);
  }

  // The join callbacks heard: "join" or "rejoin" and the join status each
  // one's reply carries (protoc's reading of the bytes: a join reply whose
  // status is that of the group state it carries, a new leader's with the
  // generation).
  static final class Joins implements TolvanJoinListener {
    final List<String> heard = new ArrayList<>();
    final List<Thread> threads = new ArrayList<>();

    @Override
    public void onJoin(byte[] info) {
      note("join", info);
    }

    @Override
    public void onRejoin(byte[] info) {
      note("rejoin", info);
    }

    private void note(String kind, byte[] reply) {
      String status;
      try {
        String text = StreamHooks.decode("tesk.fs.JoinGroupResponse", reply);
        int at = text.indexOf("joininfo {");
        String info = at < 0 ? "" : text.substring(at);
        List<String> own = Protoc.values(at < 0 ? text : text.substring(0, at), "status");
        List<String> group = Protoc.values(info, "status");
        boolean whole = group.size() == 1 && own.equals(group)
            && (!group.get(0).equals("LEADER_ELECTED")
                || Protoc.values(info, "generation").size() == 1);
        status = whole ? group.get(0) : text;
      } catch (Exception e) {
        status = e.toString();
      }
      synchronized (this) {
        heard.add(kind + " " + status);
        threads.add(Thread.currentThread());
        notifyAll();
      }
    }

    // What was heard once `count` callbacks came.
    synchronized List<String> await(int count) throws InterruptedException {
      long end = System.nanoTime() + DEADLINE_NS;
      while (heard.size() < count && System.nanoTime() < end) wait(1000);
      return new ArrayList<>(heard);
    }
  }

  static final int STREAM_PROGRAM = 37;
  static final int HEARTBEAT = 3;

  // Waits for `more` join heartbeats after those the server has had.
  static void heartbeats(int more) {
    long had = Sim.call("count", STREAM_PROGRAM, HEARTBEAT).number(0);
    Check.equal(1, Sim.call("await", STREAM_PROGRAM, HEARTBEAT, had + more).integer(0),
        more + " more heartbeats");
  }

  // A group join answers the server's reply; the join heartbeat then
  // reports the elected leader through onJoin, on the heartbeat's thread.
  // Statuses the server answers later that ask the member to join again
  // (a rebalance, a generation it does not know, a member it forgot,
  // also as the heartbeat's error 2) reach onRejoin in order; the others
  // reach no callback.
  static void join() throws Exception {
    TolvanJniListener l = new TolvanJniListener();
    long ptr = open(l, "jg", "earliest", null, STREAM);  // groups join on the default stream
    Joins joins = new Joins();
    byte[] desc = {0x0a, 2, 'j', 'g'};  // {groupid: "jg"}
    String reply = StreamHooks.decode("tesk.fs.JoinGroupResponse", l.Join(ptr, desc, joins));
    Check.isTrue(reply.contains("status: STATUS_OK") && reply.contains("memberid"), reply);
    Check.equal(List.of("join LEADER_ELECTED"), joins.await(1), "the leader heard");
    Check.isTrue(joins.threads.get(0) != Thread.currentThread(), "on a library thread");
    heartbeats(2);
    Check.equal(List.of("join LEADER_ELECTED"), joins.await(1), "running members hear nothing");

    // REBALANCE_IN_PROGRESS, COORDINATOR_NOT_AVAILABLE, ILLEGAL_GENERATION,
    // MEMBER_RUNNING, UNKNOWN_MEMBER_ID, MEMBER_INITING.
    Sim.call("join-statuses", 6, 1, 2, 8, 3, 4);
    List<String> heard = joins.await(4);
    Check.equal(List.of("join LEADER_ELECTED", "rejoin REBALANCE_IN_PROGRESS",
        "rejoin ILLEGAL_GENERATION", "rejoin UNKNOWN_MEMBER_ID"), heard, "the rejoins");
    for (Thread t : joins.threads) Check.isTrue(t != Thread.currentThread(), "on library threads");
    heartbeats(3);  // MEMBER_INITING, then running again
    Check.equal(heard, joins.await(4), "nothing after the scripted statuses");

    // A server that no longer knows the member answers 2.
    Sim.call("fail", STREAM_PROGRAM, HEARTBEAT, 2, 1);
    Check.equal("rejoin UNKNOWN_MEMBER_ID", joins.await(5).get(4), "a member the server forgot");
    l.CloseListener(ptr, 30000);
  }

  static String base64(String text) {
    return Base64.getEncoder().encodeToString(text.getBytes(StandardCharsets.ISO_8859_1));
  }

  // One cell's mutation of a change record's JSON text.
  static String putText(String column, long version, String value) {
    return "{\"$fieldPath\":\"" + column + "\",\"$fieldOp\":\"$PUT\",\"$fieldVersion\":"
        + version + ",\"$fieldValue\":{\"$binary\":\"" + base64(value) + "\"}}";
  }

  // Rows a Java client changed in table /jlisten/src, as its change log
  // (the topic "cdc", written by the simulated cluster) carries them, read
  // through Poll: a changed row's key and cells, a deleted row; as JSON
  // texts, and as the stored records.
  static void changeData(TolvanJniAdmin admin, long a) throws Exception {
    TeskClient tc = new TeskClient();
    long client = FileHooks.openClient(tc, "text");
    final String source = DIR + "/src";
    Check.equal(0, TableHooks.makeTable(client, source, new String[] {"cf"}, null, false),
        "source table");
    long table = TableHooks.openTable(client, source);
    int cf = TeskTableTools.GetColumnFamilyId(client, table, "cf", new ResultHolder());
    final String binary = "\u0000\u00ff\u0010";
    TeskKeyValue first = TableRows.cell("a", "first".getBytes(StandardCharsets.UTF_8));
    TeskKeyValue second = TableRows.cell("b", binary.getBytes(StandardCharsets.ISO_8859_1));
    first.timestamp = 300;
    second.timestamp = 100;
    TeskPut changed = TableRows.put(PutConstants.TYPE_PUT_ROW, "row1", new int[] {cf},
        new TeskKeyValue[][] {{first, second}});
    TeskPut gone = TableRows.put(PutConstants.TYPE_PUT_ROW, "gone", new int[] {cf},
        new TeskKeyValue[][] {{TableRows.cell("a", new byte[] {1})}});
    TeskPut deleted = TableRows.put(PutConstants.TYPE_DELETE_ROW, "gone", new int[0],
        new TeskKeyValue[0][]);
    Check.equal(0, TeskTableTools.PutOrDeleteRPC(client, table, new Object[] {changed, gone},
        true, true, false, null), "rows put");
    Check.equal(0, TeskTableTools.PutOrDeleteRPC(client, table, new Object[] {deleted}, true,
        true, false, null), "row deleted");

    final String topic = STREAM + ":cdc";
    final long time = 1700000000123L;
    Check.equal(0, admin.CreateTopic(a, topic, 1, 1), "change topic made");
    Sim.call("change-topic", STREAM, "cdc", source);
    Check.equal(0L, Sim.call("change-rows", STREAM, "cdc", 0, source, time, "row1", "gone")
        .number(0), "change records written");

    List<String> texts = new ArrayList<>();
    for (Msg m : pollChanges(topic, 0)) texts.add(m.value);
    Check.equal(List.of(
        "{\"_id\":{\"$binary\":\"" + base64("row1") + "\"},\"$opType\":\"$RECORD_UPDATE\","
            + "\"$opTime\":" + time + ",\"$mutations\":[" + putText("cf.a", 300, "first") + ","
            + putText("cf.b", 100, binary) + "]}",
        "{\"_id\":{\"$binary\":\"" + base64("gone") + "\"},\"$opType\":\"$RECORD_DELETE\","
            + "\"$opTime\":" + time + "}"),
        texts, "the change records as JSON texts");

    // Stored: the lengths of the record and of the row data (4 bytes
    // each, little-endian), the record, then the key and its families.
    List<Msg> stored = pollChanges(topic, 1);
    CellText cells = new CellText(Map.of(cf, "cf"), Long.MAX_VALUE);
    String[] wanted = {"row1 deleterow: false cf:a@300=first cf:b@100=0x00ff10",
        "gone deleterow: true "};
    for (int i = 0; i < stored.size(); ++i) {
      ByteBuffer frame = ByteBuffer.wrap(stored.get(i).raw).order(ByteOrder.LITTLE_ENDIAN);
      int recordLength = frame.getInt(), dataLength = frame.getInt();
      Check.equal(8 + recordLength + dataLength, frame.capacity(), "the frame's lengths");
      byte[] record = new byte[recordLength], data = new byte[dataLength];
      frame.get(record).get(data);
      String raw = Protoc.decode("dbserver.proto", "tesk.fs.RawChangeData", record);
      int keyLength = Integer.parseInt(Protoc.values(raw, "keylen").get(0));
      Check.equal(List.of(Long.toString(time)), Protoc.values(raw, "timestamp"), "its time");
      TeskResult row = new TeskResult();
      row.bufBytes = data;
      row.bufSize = data.length;
      row.keyLength = keyLength;
      List<String> ids = Protoc.values(raw, "familyid"), lengths = Protoc.values(raw, "valuelen");
      row.cfIds = new int[ids.size()];
      row.familyOffsets = new int[ids.size()];
      for (int f = 0, at = keyLength; f < ids.size(); at += Integer.parseInt(lengths.get(f++))) {
        row.cfIds[f] = Integer.parseInt(ids.get(f));
        row.familyOffsets[f] = at;
      }
      List<String> deletes = Protoc.values(raw, "deleterow");
      Check.equal(wanted[i], new String(data, 0, keyLength, StandardCharsets.UTF_8)
          + " deleterow: " + (deletes.isEmpty() ? "false" : deletes.get(0)) + " "
          + cells.of(row), "stored change record " + i);
    }
    TableHooks.closeTable(client, table);
    tc.CloseClient(client);
  }

  // The topic's two change records through a consumer of `cdcFormat`.
  static List<Msg> pollChanges(String topic, int cdcFormat) {
    TolvanJniListener l = new TolvanJniListener();
    long ptr = open(l, null, "earliest", null, null, cdcFormat);
    Check.equal(0, l.AssignFeeds(ptr, new String[] {topic}, new int[] {0}), "change topic assigned");
    List<Msg> got = new ArrayList<>();
    pollUntil(l, ptr, got, () -> got.size() >= 2, "two change records");
    Check.equal(2, got.size(), "each record once: " + got);
    for (int i = 0; i < got.size(); ++i) Check.equal((long) i, got.get(i).offset, "offset " + i);
    l.CloseListener(ptr, 30000);
    return got;
  }

  static final class Refreshes implements TolvanTopicRefreshListener {
    final List<Set<String>> reports = new ArrayList<>();

    @Override
    public synchronized void updatedTopics(NativeData topics) {
      reports.add(partitions(topics));
      notifyAll();
    }

    synchronized Set<String> first() throws InterruptedException {
      long end = System.nanoTime() + DEADLINE_NS;
      while (reports.isEmpty() && System.nanoTime() < end) wait(1000);
      Check.isTrue(!reports.isEmpty(), "updatedTopics called");
      return reports.get(0);
    }
  }

  // A topic refresher reports the topics it watches on its own thread.
  static void refresher() throws Exception {
    TolvanJniListener l = new TolvanJniListener();
    long ptr = open(l, null, "earliest", null);
    Refreshes list = new Refreshes();
    Check.equal(0, l.TopicRefresherList(ptr, new String[] {TOPIC, GROUP_TOPIC}, list), "list");
    Set<String> names = new TreeSet<>();
    for (String p : list.first()) names.add(p.substring(0, p.lastIndexOf('/')));
    Check.equal(new TreeSet<>(Arrays.asList(TOPIC, GROUP_TOPIC)), names, "both topics");
    Refreshes regex = new Refreshes();
    Check.equal(0, l.TopicRefresherRegex(ptr, STREAM + ":g.*", regex), "regex");
    names.clear();
    for (String p : regex.first()) names.add(p.substring(0, p.lastIndexOf('/')));
    Check.equal(new TreeSet<>(Arrays.asList(GROUP_TOPIC)), names, "the topic that matches");
    l.CloseListener(ptr, 30000);
  }

  static void refusals() {
    TolvanJniListener l = new TolvanJniListener();
    long ptr = open(l, null, "earliest", null);
    long closed = open(l, null, "earliest", null);
    l.CloseListener(closed, 30000);
    String[] one = {TOPIC};
    int[] zero = {0};
    NativeData data = new NativeData();
    data.long_data = new long[] {42};
    // {call result, expected, what}
    Object[][] cases = {
        {l.AssignFeeds(0, one, zero), 22, "no consumer"},
        {l.AssignFeeds(closed, one, zero), 22, "a closed consumer"},
        {l.AssignFeeds(ptr + 8, one, zero), 22, "an address never opened"},
        {l.AssignFeeds(ptr, null, zero), 22, "no names"},
        {l.AssignFeeds(ptr, one, null), 22, "no ids"},
        {l.AssignFeeds(ptr, new String[] {TOPIC, TOPIC}, zero), 22, "fewer ids than names"},
        {l.AssignFeeds(ptr, one, new int[] {0, 1}), 22, "more ids than names"},
        {l.AssignFeeds(ptr, new String[] {TOPIC, null}, new int[] {0, 1}), 22, "a null name"},
        {l.AssignFeeds(ptr, new String[] {"t"}, zero), 22, "not a full topic name"},
        {l.Seek(ptr, one, zero, new long[0]), 22, "no offset to seek to"},
        {l.Seek(ptr, one, zero, null), 22, "no offsets"},
        {l.Commit(ptr, one, zero, new long[0], null, true, null), 22, "no offset to commit"},
        {l.Commit(ptr, one, zero, new long[] {1}, new String[0], true, null), 22, "no metadata"},
        {l.Commit(ptr, one, zero, new long[] {1}, new String[] {null}, true, null), 22,
            "a null metadata text"},
        {l.EndOffsets(ptr, one, zero, new long[0], 1000), 22, "nowhere for the end offsets"},
        {l.OffsetsForTimes(ptr, one, zero, 1000, new long[0], new long[1], null), 22,
            "no time stamps"},
        {l.Pause(0, one, zero), 22, "pause without consumer"},
        {l.Resume(ptr, one, null), 22, "resume without ids"},
        {l.SubscribeTopics(ptr, null, null), 22, "no topics"},
        {l.SubscribeTopics(ptr, new String[] {TOPIC, null}, null), 22, "a null topic"},
        {l.SubscribeRegex(ptr, null, null), 22, "no expression"},
        {l.TopicRefresherList(ptr, null, null), 22, "no topics to watch"},
        {l.Poll(ptr, -1, data), 22, "a negative time-out"},
        {l.Poll(ptr, 0, null), 22, "no result object"},
        {l.Poll(closed, 0, data), 22, "poll of a closed consumer"},
        {l.GetTopicInfo(ptr, null), -22, "no topic"},
        {l.GetTopicInfo(0, TOPIC), -22, "topic info without consumer"},
        {l.QueryCursor(ptr, null, 0, data), 22, "no cursor topic"},
        {l.QueryPosition(ptr, STREAM + ":t$", 0, data), 22, "a bad topic name"},
        {l.Unsubscribe(closed), 22, "unsubscribe a closed consumer"},
        {l.CommitAll(0, true, null), 22, "commit without consumer"},
    };
    for (Object[] c : cases) Check.equal(c[1], c[0], (String) c[2]);
    Check.equal(new long[] {42}, data.long_data, "refused polls leave the result alone");

    // A position query without a topic is logged at ERROR (the stream
    // client's level); a cursor query without one at DEBUG only. The
    // trace then writes its lines as they come.
    KvStoreClient.setLogLevel("ERROR");
    TestHooks.startCapture(2);
    int position = l.QueryPosition(ptr, null, 0, data);
    int cursor = l.QueryCursor(ptr, null, 0, data);
    String trace = TestHooks.endCapture();
    Check.equal(22, position, "no position topic");
    Check.equal(22, cursor, "no cursor topic, again");
    Check.isTrue(trace.contains("QueryPosition failed, streamTopicName is null"), trace);
    Check.isTrue(!trace.contains("QueryCursor failed, streamTopicName is null"), trace);
    l.Wakeup(0);
    l.CloseListener(0, 0);
    l.CloseListener(closed, 0);

    // A join that cannot be read still answers a reply: ARGUMENTS_INVALID.
    for (long handle : new long[] {ptr, 0}) {
      byte[] reply = l.Join(handle, new byte[] {(byte) 0xff, 0x7f}, null);
      Check.equal(new byte[] {0x08, 9}, reply, "status 9 alone");
    }
    l.CloseListener(ptr, 30000);
  }
}
