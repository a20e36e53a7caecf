package com.tesk.jnitest;

import com.tesk.fs.jni.InodeAttributes;
import com.tesk.fs.jni.Page;
import com.tesk.fs.jni.TeskClient;
import java.nio.ByteBuffer;
import java.util.Arrays;

// The file natives (open, readRPC, writeRPC, truncate, closeFile) and the
// Page natives against the simulated cluster, with the C API reading and
// writing the same files as the second opinion.
public final class FileNativesTest {
  static final int PAGE = 8192;
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "text");

    pageMemory();
    readsAgreeWithTheCApi();
    readBatches();
    readWithoutAnOpenFile();
    writesReadBackThroughTheCApi();
    refusedHandlesAndPages();
    opens();
    truncates();

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("FileNativesTest");
  }

  static byte[] pattern(int length, int seed) {
    byte[] data = new byte[length];
    for (int i = 0; i < length; ++i) data[i] = (byte) (i * 31 + seed + (i >> 13));
    return data;
  }

  static Page page(long pageId, int validStart, int validLen) {
    Page p = new Page();
    p.pageId = pageId;
    p.validStart = validStart;
    p.validLen = validLen;
    p.allocateByteBuf(PAGE, false, false);
    return p;
  }

  static Page[] wholePages(long first, int count) {
    Page[] pages = new Page[count];
    for (int i = 0; i < count; ++i) pages[i] = page(first + i, 0, PAGE);
    return pages;
  }

  // The valid bytes of a page.
  static byte[] bytesOf(Page p, int length) {
    byte[] out = new byte[length];
    ByteBuffer view = p.bbuf.duplicate();
    view.position(p.validStart);
    view.get(out);
    return out;
  }

  static void fill(Page p, byte[] file) {
    ByteBuffer view = p.bbuf.duplicate();
    view.position(p.validStart);
    view.put(file, (int) (p.pageId * PAGE + p.validStart), p.validLen);
  }

  static void release(Page[] pages) {
    for (Page p : pages) {
      if (p != null && p.bbuf != null) p.releaseMemory(p.bbuf, false, false);
    }
  }

  static long open(String path) {
    ResultHolder result = new ResultHolder();
    InodeAttributes attrs = tc.open(client, path, null, result, null);
    Check.isTrue(attrs != null, "open " + path + ", error " + result.error);
    return attrs.filePtr;
  }

  static void pageMemory() {
    Page p = new Page();
    Check.isTrue(!p.allocateByteBuf(100000, false, false), "a cache buffer is not a pool page");
    Check.equal(PAGE, p.bbuf.capacity(), "capacity held to the page");
    ByteBuffer first = p.bbuf;
    Check.isTrue(!p.allocateByteBuf(PAGE, true, false), "a page with a buffer keeps it");
    Check.isTrue(p.bbuf == first, "buffer unchanged");
    Check.equal(0, p.releaseMemory(p.bbuf, true, false), "released to the pool");
    Check.isTrue(p.bbuf == null, "bbuf cleared with its memory");
    Check.equal(0, p.releaseMemory(first, true, false), "a second release is ignored");

    // The pool holds one page given back without read-ahead: a read-ahead
    // request may not take it, a plain pool request does.
    Page q = new Page();
    Check.isTrue(!q.allocateByteBuf(PAGE, true, true), "no read-ahead pages granted");
    q.releaseMemory(q.bbuf, false, false);
    Check.isTrue(q.allocateByteBuf(PAGE, true, false), "the pooled page");
    Check.equal(0, q.releaseMemory(q.bbuf, true, true), "back as a read-ahead page");
    Check.isTrue(q.allocateByteBuf(PAGE, true, true), "the read-ahead page");
    Check.isTrue(!new Page().allocateByteBuf(PAGE, true, true), "read-ahead grant used up");

    // A buffer the natives did not hand out is never freed.
    Page foreign = new Page();
    foreign.bbuf = ByteBuffer.allocateDirect(PAGE);
    Check.equal(0, foreign.releaseMemory(foreign.bbuf, false, false), "foreign buffer");
    Check.isTrue(foreign.bbuf != null, "a foreign buffer stays");
    foreign.bbuf.put(0, (byte) 7);
    Check.equal(0, foreign.releaseMemory(null, false, false), "null buffer");
    Check.equal(0, foreign.decompress(), "decompress");
    q.releaseMemory(q.bbuf, false, false);
  }

  static void readsAgreeWithTheCApi() {
    byte[] data = pattern(3 * PAGE + 100, 1);
    Check.equal(0, FileHooks.cWrite("/r.dat", data), "C write");
    ResultHolder result = new ResultHolder();
    InodeAttributes attrs = tc.open(client, "/r.dat", null, result, null);
    Check.isTrue(attrs != null, "open, error " + result.error);
    long[] stat = FileHooks.cStat("/r.dat");
    Check.equal((long) data.length, attrs.filesize, "open's size");
    Check.equal(stat[2], attrs.filesize, "the C API's size");

    // Four whole pages ask past the end: the bytes there and the end.
    Page[] pages = wholePages(0, 4);
    int n = tc.readRPC(client, attrs.filePtr, pages, data.length, null, null, null, null, null,
        result, null, null);
    Check.equal(-data.length - 1, n, "bytes read with the end of the file, error " + result.error);
    for (int i = 0; i < 3; ++i) {
      Check.equal(Arrays.copyOfRange(data, i * PAGE, (i + 1) * PAGE), bytesOf(pages[i], PAGE),
          "page " + i);
    }
    Check.equal(Arrays.copyOfRange(data, 3 * PAGE, data.length), bytesOf(pages[3], 100),
        "last page");
    Check.equal(data, FileHooks.cRead("/r.dat"), "the C API reads the same bytes");
    release(pages);

    // Reading at the end gives the end at once.
    Page[] past = wholePages(4, 1);
    Check.equal(-1, tc.readRPC(client, attrs.filePtr, past, 0, null, null, null, null, null,
        result, null, null), "end of file at the start");
    release(past);
    Check.equal(0, tc.closeFile(client, attrs.filePtr, false), "closed");
    Check.equal(9, tc.closeFile(client, attrs.filePtr, false), "closed twice");

    // Both front ends report a missing file alike.
    ResultHolder missing = new ResultHolder();
    Check.isTrue(tc.open(client, "/none.dat", null, missing, null) == null, "missing file");
    Check.equal(2, missing.error, "missing file's error");
    Check.equal(2L, FileHooks.cStat("/none.dat")[0], "the C API's errno");
  }

  static void readBatches() {
    byte[] data = pattern(70 * PAGE, 2);
    Check.equal(0, FileHooks.cWrite("/big.dat", data), "C write");
    long file = open("/big.dat");
    ResultHolder result = new ResultHolder();

    // 65 contiguous pages: more than one read holds.
    Page[] pages = wholePages(0, 65);
    Check.equal(65 * PAGE, tc.readRPC(client, file, pages, 0, null, null, null, null, null,
        result, null, null), "65 pages");
    for (int i = 0; i < 65; ++i) {
      Check.equal(Arrays.copyOfRange(data, i * PAGE, (i + 1) * PAGE), bytesOf(pages[i], PAGE),
          "page " + i + " of 65");
    }
    release(pages);

    // Pieces that do not continue each other: pages 3 and 5; a page
    // starting inside; a page whose next starts past its first byte; a
    // null page ends the call.
    Page[][] cases = {
        {page(3, 0, PAGE), page(5, 0, PAGE)},
        {page(7, 100, PAGE - 100), page(8, 0, 50)},
        {page(9, 0, 4000), page(10, 10, 500)},
        {page(11, 5, 10), page(11, 15, 20), page(12, 0, 7)},
    };
    for (Page[] c : cases) {
      int expected = 0;
      for (Page p : c) expected += p.validLen;
      Check.equal(expected, tc.readRPC(client, file, c, 0, null, null, null, null, null, result,
          null, null), "pages from " + c[0].pageId);
      for (Page p : c) {
        int from = (int) (p.pageId * PAGE + p.validStart);
        Check.equal(Arrays.copyOfRange(data, from, from + p.validLen), bytesOf(p, p.validLen),
            "page " + p.pageId + " at " + p.validStart);
      }
      release(c);
    }
    Page[] withNull = {page(1, 0, PAGE), null, page(3, 0, PAGE)};
    Check.equal(PAGE, tc.readRPC(client, file, withNull, 0, null, null, null, null, null, result,
        null, null), "a null page ends the read");
    release(withNull);
    Check.equal(0, tc.readRPC(client, file, new Page[0], 0, null, null, null, null, null, result,
        null, null), "no pages");
    Page[] nullFirst = {null, page(1, 0, PAGE)};
    Check.equal(0, tc.readRPC(client, file, nullFirst, 0, null, null, null, null, null, result,
        null, null), "a null first page reads nothing");
    release(nullFirst);

    // The chunk hint comes back with the chunk read.
    FidObject hint = new FidObject(0, 0, 0, -1);
    Page[] one = wholePages(2, 1);
    Check.equal(PAGE, tc.readRPC(client, file, one, 0, hint, null, null, null, null, result,
        null, null), "read with a hint");
    Check.equal(0L, hint.offset, "chunk number");
    Check.isTrue(hint.cid != 0, "chunk fid");
    release(one);
    Check.equal(0, tc.closeFile(client, file, false), "closed");
  }

  static void readWithoutAnOpenFile() {
    byte[] data = pattern(PAGE + 10, 3);
    Check.equal(0, FileHooks.cWrite("/byname.dat", data), "C write");
    ResultHolder result = new ResultHolder();
    InodeAttributes attrs = new InodeAttributes(0, 0, 0, 0, 0, false, 0);
    Page[] pages = wholePages(0, 2);
    int n = tc.readRPC(client, 0, pages, 0, null, FileHooks.rootFid(), null, null, "byname.dat",
        result, attrs, null);
    Check.equal(-(PAGE + 10) - 1, n, "read by parent and name");
    Check.equal(Arrays.copyOfRange(data, PAGE, PAGE + 10), bytesOf(pages[1], 10), "bytes");
    Check.isTrue(result.fileptr != 0, "the opened file reaches Java");
    Check.equal(result.fileptr, attrs.filePtr, "in both objects");
    Check.equal((long) data.length, attrs.filesize, "size");
    Check.equal(0, tc.closeFile(client, result.fileptr, false), "the opened file closes");

    // Failures answer the failure value alone, never a count: nothing is
    // written back into the result object.
    Object[][] bad = {
        {"x.y", "byname.dat"}, {FileHooks.rootFid(), "none.dat"}, {null, "byname.dat"},
    };
    for (Object[] c : bad) {
      ResultHolder r = new ResultHolder();
      Check.equal(Integer.MAX_VALUE, tc.readRPC(client, 0, pages, 0, null, (String) c[0], null,
          null, (String) c[1], r, null, null), "read of " + c[0] + "/" + c[1]);
      Check.equal(0, r.error, "no error written for " + c[0] + "/" + c[1]);
      Check.equal(0L, r.fileptr, "no file of " + c[0] + "/" + c[1]);
    }
    release(pages);
  }

  static void writesReadBackThroughTheCApi() {
    Check.equal(0, FileHooks.cWrite("/w.dat", new byte[0]), "C create");
    long file = open("/w.dat");
    byte[] data = pattern(17 * PAGE + 300, 4);
    // 17 whole pages, then a partial one; then a page that ends early
    // followed by its neighbour.
    Page[] pages = new Page[18];
    for (int i = 0; i < 17; ++i) pages[i] = page(i, 0, PAGE);
    pages[17] = page(17, 0, 300);
    for (Page p : pages) fill(p, data);
    Check.equal(0, tc.writeRPC(client, file, pages, 0, true, null), "write 18 pages");
    Check.equal(data, FileHooks.cRead("/w.dat"), "read back through the C API");
    release(pages);

    byte[] more = Arrays.copyOf(data, 19 * PAGE);
    byte[] patch = pattern(19 * PAGE, 5);
    System.arraycopy(patch, 17 * PAGE + 300, more, 17 * PAGE + 300, 2 * PAGE - 300);
    Page[] tail = {page(17, 300, 4000), page(17, 4300, PAGE - 4300), page(18, 0, PAGE)};
    for (Page p : tail) fill(p, more);
    Check.equal(0, tc.writeRPC(client, file, tail, 19 * PAGE, true, null), "write the tail");
    Check.equal(more, FileHooks.cRead("/w.dat"), "tail read back");
    release(tail);
    Check.equal(0, tc.closeFile(client, file, true), "closed");
  }

  static void refusedHandlesAndPages() {
    Check.equal(0, FileHooks.cWrite("/h.dat", pattern(100, 6)), "C write");
    long file = open("/h.dat");
    Page[] pages = wholePages(0, 1);
    Check.equal(-22, tc.writeRPC(client, 0, pages, 0, false, null), "no file");
    Check.equal(-22, tc.writeRPC(client, file, new Page[0], 0, false, null), "no pages");
    Check.equal(-22, tc.writeRPC(client, file, null, 0, false, null), "null pages");
    Check.equal(-22, tc.writeRPC(client, file, new Page[] {null}, 0, false, null), "null page");
    Page bare = new Page();
    bare.validLen = 10;
    Check.equal(-22, tc.writeRPC(client, file, new Page[] {bare}, 0, false, null),
        "a page without memory");
    Page over = page(0, 8000, 500);
    Check.equal(-22, tc.writeRPC(client, file, new Page[] {over}, 0, false, null),
        "bytes past the page");
    ResultHolder result = new ResultHolder();
    Check.equal(Integer.MAX_VALUE, tc.readRPC(client, file, new Page[] {bare}, 0, null, null,
        null, null, null, result, null, null), "read into a page without memory");
    Check.equal(0, result.error, "nothing written back");

    Check.equal(0, tc.closeFile(client, file, false), "closed");
    // A closed handle is refused, never used.
    Check.equal(-22, tc.writeRPC(client, file, pages, 0, false, null), "write after close");
    result = new ResultHolder();
    Check.equal(Integer.MAX_VALUE, tc.readRPC(client, file, pages, 0, null, null, null, null,
        null, result, null, null), "read after close");
    Check.equal(0, result.error, "nothing written back after close");
    release(pages);
    release(new Page[] {over});

    // A directory is no file to read.
    Check.equal(0, FileHooks.cMkdir("/d"), "C mkdir");
    ResultHolder dir = new ResultHolder();
    Check.isTrue(tc.open(client, "/d", null, dir, null) == null, "open of a directory");
    Check.isTrue(dir.error != 0, "open of a directory fails");
  }

  static void opens() {
    Check.equal(0, FileHooks.cWrite("/o.dat", pattern(5000, 7)), "C write");
    ResultHolder result = new ResultHolder();
    Check.isTrue(tc.open(client, "", null, result, null) == null, "empty path");
    Check.equal(22, result.error, "empty path's error");

    result = new ResultHolder();
    InodeAttributes byName = tc.openFid(client, FileHooks.rootFid(), "o.dat",
        new byte[][] {{127, 0, 0, 2}}, new int[] {0}, result, null);
    Check.isTrue(byName != null, "openFid, error " + result.error);
    Check.equal(5000L, byName.filesize, "openFid's size");
    String fid = byName.cid + "." + byName.cinum + "." + byName.uniq;
    Check.equal(0, tc.closeFile(client, byName.filePtr, false), "closed");

    Object[][] badFid = {{"", "o.dat"}, {FileHooks.rootFid(), ""}, {"1.2", "o.dat"},
        {FileHooks.rootFid(), "none.dat"}};
    int[] badFidErrors = {22, 22, 22, 2};
    for (int i = 0; i < badFid.length; ++i) {
      ResultHolder r = new ResultHolder();
      Check.isTrue(tc.openFid(client, (String) badFid[i][0], (String) badFid[i][1], null, null, r,
          null) == null, "openFid " + i);
      Check.equal(badFidErrors[i], r.error, "openFid error " + i);
    }

    result = new ResultHolder();
    InodeAttributes byFid = tc.openFidWithParams(client, fid, null, null, 1 << 20, 4096, result,
        null);
    Check.isTrue(byFid != null, "openFidWithParams, error " + result.error);
    Check.equal(4096L, byFid.filesize, "the caller's size");
    Check.equal(1L << 20, byFid.chunksize, "the caller's chunk size");
    Page[] pages = wholePages(0, 1);
    Check.equal(-4097, tc.readRPC(client, byFid.filePtr, pages, 0, null, null, null, null, null,
        result, null, null), "read to the caller's size");
    release(pages);
    Check.equal(0, tc.closeFile(client, byFid.filePtr, false), "closed");
    result = new ResultHolder();
    Check.isTrue(tc.openFidWithParams(client, "bad", null, null, 0, 0, result, null) == null,
        "openFidWithParams of a bad fid");
    Check.equal(22, result.error, "its error");
  }

  static void truncates() {
    Check.equal(0, FileHooks.cWrite("/t.dat", pattern(3000, 8)), "C write");
    ResultHolder result = new ResultHolder();
    Check.equal(0, tc.truncate(client, "/t.dat", 3000, result), "to its size");
    Check.equal(1, tc.truncate(client, "/t.dat", 3001, result), "growth refused");
    Check.equal(1, result.error, "growth's error");
    Check.equal(21, tc.truncate(client, "/d", 0, new ResultHolder()), "a directory");
    Check.equal(2, tc.truncate(client, "/none.dat", 0, new ResultHolder()), "missing");
    Check.equal(22, tc.truncate(client, "", 0, new ResultHolder()), "empty path");
    Check.equal(22, tc.truncate(client, null, 0, new ResultHolder()), "null path");
    long file = open("/t.dat");
    Check.equal(16, tc.truncate(client, "/t.dat", 10, new ResultHolder()), "an open file");
    Check.equal(0, tc.closeFile(client, file, false), "closed");
    Check.equal(0, tc.truncate(client, "/t.dat", 10, new ResultHolder()), "cut");
    Check.equal(10L, FileHooks.cStat("/t.dat")[2], "the C API sees the new size");
    Check.equal(Arrays.copyOf(pattern(3000, 8), 10), FileHooks.cRead("/t.dat"), "bytes kept");
  }
}
