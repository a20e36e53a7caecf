package com.tesk.jnitest;

import com.tesk.fs.jni.TeskUserInfo;
import com.tesk.fs.jni.TolvanJniAdmin;
import com.tesk.fs.jni.TolvanJniProducer;
import com.tesk.fs.jni.TolvanProducerResult;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

// The stream administration and producer natives in a real JVM against the
// simulated cluster: streams and topics made, edited, inspected and deleted
// through the admin natives; records sent in packed batches, acknowledged
// through handleJniCallbacks and found by the cluster where their partition
// and offset say; refusals and handles that are not (or no longer) open.
public final class StreamNativesTest {
  static final String DIR = "/jstreams";
  static final TeskUserInfo ME =
      new TeskUserInfo(System.getProperty("user.name"), System.getProperty("user.name"), false);

  // An object with the int field the byte-array natives report through.
  public static final class Result {
    public int error;
  }

  public static void main(String[] args) throws Exception {
    Check.isTrue(FileHooks.startCluster() > 0, "cluster started");
    Check.equal(0, FileHooks.cMkdir(DIR), "stream folder");
    TolvanJniAdmin admin = new TolvanJniAdmin();
    long a = admin.OpenAdmin(ME);
    Check.isTrue(a != 0, "admin opened");

    streamsAndTopics(admin, a);
    producer(admin, a);
    closedHandles(admin, a);

    admin.CloseAdmin(a);
    Check.equal(22, admin.CreateTopic(a, DIR + "/s1:after", 1, 1), "a closed admin");
    TestHooks.stopCluster();
    Check.done("StreamNativesTest");
  }

  // A serialized stream descriptor: {tolvanattr {autocreatetopics, defaultpartitions}}.
  static byte[] descriptor(boolean autoCreate, int partitions) {
    return new byte[] {0x0a, 4, 0x08, (byte) (autoCreate ? 1 : 0), 0x10, (byte) partitions};
  }

  static void streamsAndTopics(TolvanJniAdmin admin, long a) throws Exception {
    Check.equal(0, admin.CreateStream(a, DIR + "/s1", descriptor(true, 3), ME), "stream made");
    Check.equal(17, admin.CreateStream(a, DIR + "/s1", descriptor(true, 3), ME), "again");
    Check.equal(22, admin.CreateStream(a, DIR + "/bad", new byte[] {(byte) 0xff, 0x7f, 1}, ME),
        "a descriptor that does not parse");
    Check.isTrue(FileHooks.cStat(DIR + "/bad")[0] != 0, "nothing made for it");
    Check.equal(22, admin.CreateStream(a, DIR + "/c:d", descriptor(true, 1), ME), "a colon");
    Check.equal(22, admin.CreateStream(a, null, descriptor(true, 1), ME), "no path");
    Check.equal(0, admin.CreateStream(a, DIR + "/s2", descriptor(false, 1), null), "no caller");

    String topic = DIR + "/s1:t";
    Check.equal(0, admin.CreateTopic(a, topic, 2, 1), "topic made");
    Check.equal(22, admin.CreateTopic(a, DIR + "/s1:t$", 2, 1), "a bad topic name");
    Check.equal(0, admin.EditTopic(a, topic, 4, 1), "two more partitions");
    Result result = new Result();
    String entry = StreamHooks.decode("tesk.fs.TolvanTopicMetaEntry",
        admin.GetTopicMetaEntry(a, topic, result));
    Check.isTrue(entry.contains("topicuniq: 1") && entry.contains("updateseq: 2"), entry);
    Check.isTrue(entry.contains("feedids: 0 feedids: 1 feedids: 2 feedids: 3"), entry);
    Check.isTrue(entry.contains("numfeeds: 4"), "log-compaction progress of every feed: " + entry);
    Check.equal(0, admin.CreateTopicWithDefaultFeeds(a, DIR + "/s1:d", 1), "default feeds");
    Check.isTrue(StreamHooks.decode("tesk.fs.TolvanTopicMetaEntry",
        admin.GetTopicMetaEntry(a, DIR + "/s1:d", result)).contains("feedids: 2"),
        "the stream's three partitions");
    Check.isTrue(admin.StatTopicFeed(a, topic, 0, false, result) != null, "feed statistics");
    int[] tablet = StreamHooks.firstTablet(DIR + "/s1");
    Check.isTrue(admin.StatFeedsOnTablet(a, DIR + "/s1", tablet[0], tablet[1], tablet[2],
        result, ME) != null, "tablet statistics, error " + result.error);
    Check.equal(22, admin.CompactTopic(a, topic), "the stream does not compact");
    Check.equal(0, admin.DeleteTopic(a, topic), "deleted");
    Check.equal(2, admin.DeleteTopic(a, topic), "deleted already");
    result.error = 0;
    Check.equal(null, admin.StatTopicFeed(a, topic, 0, false, result), "a deleted topic");
    Check.equal(2, result.error, "its error");
  }

  // One send call: records {topic, key, value, headers (k, v pairs)}.
  static final class Batch {
    final ByteArrayOutputStream data = new ByteArrayOutputStream();
    final List<Integer> bounds = new ArrayList<>();
    final List<Integer> partitions = new ArrayList<>();
    final List<Integer> headers = new ArrayList<>();
    final List<TolvanProducerResult> results = new ArrayList<>();

    TolvanProducerResult add(String topic, int partition, String key, String value,
        String... header) {
      for (String part : new String[] {topic, key, value}) part(part);
      for (String h : header) part(h);
      partitions.add(partition);
      headers.add(header.length / 2);
      results.add(new TolvanProducerResult());
      return results.get(results.size() - 1);
    }

    void part(String text) {
      byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
      data.write(bytes, 0, bytes.length);
      bounds.add(data.size());
    }

    int send(TolvanJniProducer producer, long ptr, long identity) {
      int n = results.size();
      long[] times = new long[n];
      Arrays.fill(times, -1);
      return producer.Send(ptr, identity, data.toByteArray(), data.size(),
          bounds.stream().mapToInt(Integer::intValue).toArray(),
          partitions.stream().mapToInt(Integer::intValue).toArray(), times,
          headers.stream().mapToInt(Integer::intValue).toArray(),
          results.toArray(new TolvanProducerResult[0]), n);
    }
  }

  static void awaitDone(TolvanProducerResult result) throws Exception {
    long end = System.nanoTime() + 60_000_000_000L;
    synchronized (result) {
      while (!result.done && System.nanoTime() < end) result.wait(100);
    }
    Check.isTrue(result.done, "record completed");
  }

  static void producer(TolvanJniAdmin admin, long a) throws Exception {
    TolvanJniProducer producer = new TolvanJniProducer();
    long ptr = producer.OpenProducer("jclient", 30000, true, true, false, 33554432L, 3000L,
        1000L, null, ME);
    Check.isTrue(ptr != 0, "producer opened");
    Check.equal("/tesk/jni.open", producer.GetDefaultClusterPath(ptr), "the cluster's prefix");
    String pt = DIR + "/s1:pt";
    Check.equal(0, admin.CreateTopic(a, pt, 2, 1), "topic made");
    Check.equal(2, producer.GetTopicInfo(ptr, pt), "its partitions");
    Check.equal(3, producer.GetTopicInfo(ptr, DIR + "/s1:auto"), "made on first use");
    // A topic the producer knows, deleted: once the refresher has read its
    // row (every second here), the producer answers 2 for it.
    Check.equal(0, admin.CreateTopic(a, DIR + "/s1:gone", 1, 1), "topic made");
    Check.equal(1, producer.GetTopicInfo(ptr, DIR + "/s1:gone"), "known");
    Check.equal(0, admin.DeleteTopic(a, DIR + "/s1:gone"), "deleted");
    long until = System.nanoTime() + 60_000_000_000L;
    while (producer.GetTopicInfo(ptr, DIR + "/s1:gone") != -2 && System.nanoTime() < until) {
      Thread.sleep(10);
    }
    Check.equal(-2, producer.GetTopicInfo(ptr, DIR + "/s1:gone"), "the deleted topic");

    // Three records, the second to a topic its stream will not make: it is
    // answered before Send returns; the first and third after the flush.
    Batch batch = new Batch();
    TolvanProducerResult first = batch.add(pt, 0, "k1", "v1", "hk", "hv", "hk2", "");
    TolvanProducerResult refused = batch.add(DIR + "/s2:missing", 0, "k", "v");
    TolvanProducerResult third = batch.add("/tesk/jni.open" + pt, 1, "", "");
    Check.equal(0, batch.send(producer, ptr, 1), "sent");
    Check.isTrue(refused.done, "the refused record is answered at once");
    Check.equal(1, refused.error, "the stream makes no topics");
    Check.equal(-1L, refused.offset, "no offset");
    Check.equal(0, producer.Flush(ptr), "flushed");
    awaitDone(first);
    awaitDone(third);
    Check.equal(0, first.error, "first written");
    Check.equal(0, third.error, "third written");
    Check.equal(0, first.partition, "first's partition");
    Check.equal(1, third.partition, "the prefixed name reaches the same topic");
    List<String> held = StreamHooks.messages(DIR + "/s1", "pt");
    Check.isTrue(held.contains("0/" + first.offset + " k1=v1 h2"), "first held: " + held);
    Check.isTrue(held.contains("1/" + third.offset + " = h0"), "third held: " + held);

    // 401 records of one call to one partition: two Java calls, 400 and 1.
    Batch many = new Batch();
    for (int i = 0; i < 401; ++i) many.add(pt, 1, "", "m" + i);
    int calls = producer.callbackCalls.get();
    Check.equal(0, many.send(producer, ptr, 2), "sent 401");
    Check.equal(0, producer.Flush(ptr), "flushed 401");
    for (TolvanProducerResult r : many.results) awaitDone(r);
    Check.equal(calls + 2, producer.callbackCalls.get(), "in two calls");
    long offset = many.results.get(0).offset;
    for (int i = 0; i < 401; ++i) {
      Check.equal(offset + i, many.results.get(i).offset, "offsets in order");
    }
    // The refresher reports the topics to the producer object.
    long end = System.nanoTime() + 60_000_000_000L;
    while (!Integer.valueOf(2).equals(producer.topics.get(pt)) && System.nanoTime() < end) {
      Thread.sleep(10);
    }
    Check.equal(2, producer.topics.get(pt), "reported topic: " + producer.topics);

    // Arrays that do not hold the records they announce are refused whole.
    TolvanProducerResult[] two = {new TolvanProducerResult(), new TolvanProducerResult()};
    Check.equal(22, producer.Send(ptr, 3, new byte[4], 9, new int[] {1, 2, 3}, new int[] {0},
        new long[] {-1}, new int[] {0}, two, 2), "short arrays");
    Check.equal(22, two[0].error, "refused");
    // Boundaries outside the data: that record alone is refused.
    Batch bad = new Batch();
    TolvanProducerResult good = bad.add(pt, 0, "", "ok");
    bad.bounds.add(1 << 20);
    bad.bounds.add(1 << 20);
    bad.bounds.add(1 << 20);
    bad.partitions.add(0);
    bad.headers.add(0);
    TolvanProducerResult outside = new TolvanProducerResult();
    bad.results.add(outside);
    Check.equal(0, bad.send(producer, ptr, 4), "sent with a bad record");
    Check.equal(22, outside.error, "the record beyond the data");
    Check.equal(0, producer.Flush(ptr), "flushed");
    awaitDone(good);
    Check.equal(0, good.error, "the good one written");

    producer.CloseProducer(ptr);
    TolvanProducerResult late = new TolvanProducerResult();
    Check.equal(22, producer.Send(ptr, 5, new byte[0], 0, new int[0], new int[] {0},
        new long[] {-1}, new int[] {0}, new TolvanProducerResult[] {late}, 1), "a closed producer");
    Check.equal(22, late.error, "heard as refused");
    Check.equal(0, producer.Flush(ptr), "flush of a closed producer does nothing");
  }

  static void closedHandles(TolvanJniAdmin admin, long a) {
    TolvanJniProducer producer = new TolvanJniProducer();
    Check.equal(0, producer.Flush(0), "no producer: nothing to flush");
    Check.equal(-22, producer.GetTopicInfo(0, DIR + "/s1:pt"), "no producer");
    Check.equal(null, producer.GetDefaultClusterPath(0), "no producer");
    producer.CloseProducer(0);
    // Int natives with a zero admin address answer 22, not a success.
    Check.equal(22, admin.CreateTopic(0, DIR + "/s1:x", 1, 1), "no admin");
    Check.equal(22, admin.DeleteTopic(0, DIR + "/s1:pt"), "no admin");
    Result result = new Result();
    Check.equal(null, admin.GetTopicMetaEntry(0, DIR + "/s1:pt", result), "no admin");
    Check.equal(22, result.error, "its error");
    Check.equal(22, admin.CreateTopic(a + 8, DIR + "/s1:x", 1, 1), "an address never opened");
  }
}
