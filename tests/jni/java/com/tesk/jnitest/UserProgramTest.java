package com.tesk.jnitest;

import static com.tesk.jnitest.TableRows.bytes;

import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.InodeAttributes;
import com.tesk.fs.jni.NativeData;
import com.tesk.fs.jni.Page;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskConstants.PutConstants;
import com.tesk.fs.jni.TeskGet;
import com.tesk.fs.jni.TeskKeyValue;
import com.tesk.fs.jni.TeskTableTools;
import com.tesk.fs.jni.TolvanJniListener;
import com.tesk.fs.jni.TolvanJniProducer;
import com.tesk.fs.jni.TolvanProducerResult;
import com.tesk.kvstore.KvStoreClient;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

// A user's program against the installed simulated cluster: `teskcluster
// --fs --stream /events` started as its help says, its TESK_HOME taken
// from what it prints, and each front end used through the shipped
// library's public classes alone: a file written and read back, a table
// row put and got back, a key-value store made and found, a record
// produced and polled back.
public final class UserProgramTest {
  static final String CLUSTER = "jni.user";
  static final String STREAM = "/events";
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    Library.load();
    Process cluster = startTeskcluster();
    try {
      String[] versions = Library.versions();
      ResultHolder opened = new ResultHolder();
      client = tc.OpenClient2(CLUSTER, null, null, null, null, false,
          new FennClientInitParams(), versions[0], versions[1], true, opened);
      Check.isTrue(client != 0, "client opened, error " + opened.error);
      fileWrittenAndRead();
      tableRowPutAndGot();
      keyValueStoreMadeAndFound();
      recordProducedAndPolled();
      tc.CloseClient(client);
    } finally {
      cluster.destroy();
      cluster.waitFor();
    }
    Check.done("UserProgramTest");
  }

  // teskcluster of one node serving a file system and the stream, until
  // it prints "ready"; its client folder becomes TESK_HOME.
  static Process startTeskcluster() throws Exception {
    ProcessBuilder builder = new ProcessBuilder(System.getProperty("tesk.test.teskcluster"),
        "--name", CLUSTER, "--fs", "--stream", STREAM);
    builder.environment().remove("LD_PRELOAD");
    builder.redirectError(ProcessBuilder.Redirect.INHERIT);
    Process process = builder.start();
    BufferedReader out = new BufferedReader(new InputStreamReader(process.getInputStream(),
        "UTF-8"));
    String home = null;
    for (String line; (line = out.readLine()) != null && !line.equals("ready"); ) {
      if (line.startsWith("TESK_HOME=")) home = line.substring("TESK_HOME=".length());
    }
    Check.isTrue(home != null, "teskcluster printed its client folder");
    ProcessHooks.setEnv("TESK_HOME", home);
    return process;
  }

  static void fileWrittenAndRead() {
    byte[] data = new byte[20000];
    for (int i = 0; i < data.length; ++i) data[i] = (byte) (i * 7 + 1);
    ResultHolder result = new ResultHolder();
    long file = tc.create(client, "/hello.dat", 0x10, 0644, null, false, false, (short) 1, 0,
        false, result, null);
    Check.isTrue(file != 0, "file made, error " + result.error);
    Page[] pages = new Page[3];
    for (int i = 0; i < pages.length; ++i) {
      pages[i] = new Page();
      pages[i].pageId = i;
      pages[i].validStart = 0;
      pages[i].validLen = Math.min(8192, data.length - i * 8192);
      pages[i].allocateByteBuf(8192, false, false);
      pages[i].bbuf.duplicate().put(data, i * 8192, pages[i].validLen);
    }
    Check.equal(0, tc.writeRPC(client, file, pages, 0, true, null), "written");
    Check.equal(0, tc.closeFile(client, file, true), "closed");

    InodeAttributes attrs = tc.open(client, "/hello.dat", null, result, null);
    Check.isTrue(attrs != null, "opened, error " + result.error);
    Check.equal((long) data.length, attrs.filesize, "its size");
    Page[] read = new Page[3];
    for (int i = 0; i < read.length; ++i) {
      read[i] = new Page();
      read[i].pageId = i;
      read[i].validLen = 8192;
      read[i].allocateByteBuf(8192, false, false);
    }
    Check.equal(-data.length - 1, tc.readRPC(client, attrs.filePtr, read, data.length, null,
        null, null, null, null, result, null, null), "read to the end, error " + result.error);
    byte[] back = new byte[data.length];
    for (int i = 0; i < read.length; ++i) {
      ByteBuffer view = read[i].bbuf.duplicate();
      view.get(back, i * 8192, Math.min(8192, data.length - i * 8192));
    }
    Check.equal(data, back, "the bytes written read back");
    tc.closeFile(client, attrs.filePtr, false);
    for (Page p : pages) p.releaseMemory(p.bbuf, false, false);
    for (Page p : read) p.releaseMemory(p.bbuf, false, false);
  }

  // One row of one cell, the shape every table server keeps alike.
  static void tableRowPutAndGot() {
    ResultHolder result = new ResultHolder();
    tc.createtable(client, "/greetings", null, new byte[0], new byte[0], 0644, null, false, -1,
        result, null);
    Check.equal(0, result.error, "table made");
    tc.createcolumnfamily(client, "/greetings", "cf", new byte[0], result, null);
    Check.equal(0, result.error, "family made");
    long table = tc.opentable(client, "/greetings", result, null);
    Check.isTrue(table != 0, "table opened, error " + result.error);
    int cf = TeskTableTools.GetColumnFamilyId(client, table, "cf", result);
    Check.equal(0, TeskTableTools.PutOrDeleteRPC(client, table, new Object[] {
        TableRows.put(PutConstants.TYPE_PUT_ROW, "row1", new int[] {cf},
            new TeskKeyValue[][] {{TableRows.cell("greeting", bytes("hello, table"))}})},
        true, true, false, null), "row put");
    TeskGet get = TableRows.get("row1");
    Check.equal(0, TeskTableTools.GetRPC(client, table, new Object[] {get}, false, false, null),
        "row got");
    Check.equal(new int[] {cf}, get.result.cfIds, "its family");
    Check.isTrue(TableRows.contains(get.result.bufBytes, bytes("hello, table")), "its value");
    Check.isTrue(TableRows.contains(get.result.bufBytes, bytes("greeting")), "its qualifier");
    TeskTableTools.FreeArena(client, table, get.arenaAddr);
    Check.equal(0, tc.closeFile(client, table, true), "table closed");
  }

  static void keyValueStoreMadeAndFound() {
    long kv = KvStoreClient.OpenClientWithCid(CLUSTER, 2049, null, 0, 1, null);
    Check.isTrue(kv != 0, "key-value client opened");
    Check.equal(0, KvStoreClient.create(kv, "/stores/first", 0755, 0), "store made");
    byte[] fid = KvStoreClient.lookup(kv, "/stores/first");
    Check.isTrue(fid != null, "store found");
    Check.equal(5, KvStoreClient.getfiletype(kv, fid), "a key-value store");
    Check.equal(0, KvStoreClient.rename(kv, "/stores/first", "/stores/second"), "renamed");
    Check.equal(fid, KvStoreClient.lookup(kv, "/stores/second"), "found at its new name");
    Check.equal(null, KvStoreClient.lookup(kv, "/stores/first"), "gone from the old one");
    KvStoreClient.CloseClient(kv);
  }

  static void recordProducedAndPolled() throws Exception {
    TolvanJniProducer producer = new TolvanJniProducer();
    long p = producer.OpenProducer("user", 30000, true, true, false, 33554432L, 3000L, 300000L,
        null, StreamNativesTest.ME);
    Check.isTrue(p != 0, "producer opened");
    StreamNativesTest.Batch batch = new StreamNativesTest.Batch();
    TolvanProducerResult sent = batch.add(STREAM + ":greetings", 0, "k1", "hello, stream");
    Check.equal(0, batch.send(producer, p, 1), "record sent");
    Check.equal(0, producer.Flush(p), "flushed");
    StreamNativesTest.awaitDone(sent);
    Check.equal(0, sent.error, "record written");

    TolvanJniListener listener = new TolvanJniListener();
    long l = ListenerNativesTest.open(listener, null, "earliest", null);
    Check.isTrue(l != 0, "listener opened");
    Check.equal(0, listener.AssignFeeds(l, new String[] {STREAM + ":greetings"}, new int[] {0}),
        "partition assigned");
    List<ListenerNativesTest.Msg> got = new ArrayList<>();
    ListenerNativesTest.pollUntil(listener, l, got, () -> !got.isEmpty(), "the record");
    Check.equal(1, got.size(), "one record: " + got);
    Check.equal("k1", got.get(0).key, "its key");
    Check.equal("hello, stream", got.get(0).value, "its value");
    Check.equal(sent.offset, got.get(0).offset, "at the offset the producer heard");
    listener.CloseListener(l, 30000);
    producer.CloseProducer(p);
  }
}
