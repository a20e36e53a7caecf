package com.tesk.jnitest;

import com.tesk.fs.jni.InodeAttributes;
import com.tesk.fs.jni.Page;
import com.tesk.fs.jni.TeskClient;
import java.util.Arrays;

// Run by hand (not a test): the Java file natives beside the C API in the
// same run, against the simulated cluster's process. writeRPC and
// readRPC move the file in calls of 64 pages (512 KiB) beside hdfsWrite and
// hdfsRead of 512 KiB calls; getattr beside hdfsGetPathInfo, the two taking
// turns in slices of 2000 calls so that a change of the machine's load
// falls on both; and the bare cost of a call into a native that does no
// work. Each figure is the median of `rounds` rounds.
//   python3 tests/jni/run_jvm.py --java java --classpath <classes> \
//       --library build/src/libTeskClient.so --hooks build/tests/jni/libtesk_jni_hooks.so \
//       --cluster build/tests/jni/tesk_jni_cluster --protos proto \
//       com.tesk.jnitest.FileNativesBench [MiB]
public final class FileNativesBench {
  static final int PAGE = 8192;
  static final int PAGES_PER_CALL = 64;
  static final int CHUNK = PAGE * PAGES_PER_CALL;
  static final int GETATTR_SLICE = 2000;
  static final int BARE_CALLS = 10000000;
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    final long bytes = (args.length > 0 ? Long.parseLong(args[0]) : 1024) << 20;
    final int rounds = 5;
    final int getattrs = 40000;
    client = FileHooks.openClientOnCluster(tc, "text");
    Check.equal(0, FileHooks.cMkdir("/bench"), "directory");
    Page[] pages = new Page[PAGES_PER_CALL];
    for (int i = 0; i < pages.length; ++i) {
      pages[i] = new Page();
      pages[i].allocateByteBuf(PAGE, false, false);
      while (pages[i].bbuf.hasRemaining()) pages[i].bbuf.put((byte) 'j');
      pages[i].bbuf.clear();
    }
    // Warm both roads.
    oneRound(pages, 64L << 20, GETATTR_SLICE);

    long[][] figures = new long[rounds][];
    for (int r = 0; r < rounds; ++r) figures[r] = oneRound(pages, bytes, getattrs);
    String[] names = {"C write", "Java write", "C read", "Java read", "C getattr", "Java getattr",
        "bare native"};
    long[] median = new long[names.length];
    for (int i = 0; i < names.length; ++i) {
      long[] column = new long[rounds];
      for (int r = 0; r < rounds; ++r) column[r] = figures[r][i];
      Arrays.sort(column);
      median[i] = column[rounds / 2];
    }
    double mib = bytes / (double) (1 << 20);
    System.out.printf("%d MiB in %d KiB calls, %d getattr calls, median of %d rounds%n",
        bytes >> 20, CHUNK >> 10, getattrs, rounds);
    System.out.printf("hdfsWrite:  %7.0f MiB/s%n", mib * 1e9 / median[0]);
    System.out.printf("writeRPC:   %7.0f MiB/s  (%.2fx hdfsWrite)%n", mib * 1e9 / median[1],
        (double) median[0] / median[1]);
    System.out.printf("hdfsRead:   %7.0f MiB/s%n", mib * 1e9 / median[2]);
    System.out.printf("readRPC:    %7.0f MiB/s  (%.2fx hdfsRead)%n", mib * 1e9 / median[3],
        (double) median[2] / median[3]);
    double cCall = median[4] / (double) getattrs, javaCall = median[5] / (double) getattrs;
    System.out.printf("C getattr:    %8.0f calls/s (%.2f us a call)%n", 1e9 / cCall, cCall / 1e3);
    System.out.printf("Java getattr: %8.0f calls/s (%.2f us a call, %.2f us more)%n",
        1e9 / javaCall, javaCall / 1e3, (javaCall - cCall) / 1e3);
    System.out.printf("A native call doing nothing: %.1f ns%n", median[6] / (double) BARE_CALLS);
    for (Page p : pages) p.releaseMemory(p.bbuf, false, false);
    tc.CloseClient(client);
    TestHooks.stopCluster();
  }

  // {C write, Java write, C read, Java read, C getattr, Java getattr, bare
  // native calls} in nanoseconds.
  static long[] oneRound(Page[] pages, long bytes, int getattrs) {
    long[] out = new long[7];
    out[0] = FileHooks.cWriteTimed("/bench/c.dat", bytes, CHUNK);
    Check.isTrue(out[0] > 0, "C write, error " + -out[0]);
    out[1] = javaWrite("/bench/j.dat", pages, bytes);
    out[2] = FileHooks.cReadTimed("/bench/c.dat", CHUNK);
    Check.isTrue(out[2] > 0, "C read, error " + -out[2]);
    out[3] = javaRead("/bench/j.dat", pages, bytes);
    for (int done = 0; done < getattrs; done += GETATTR_SLICE) {
      long c = FileHooks.cGetattrTimed("/bench/c.dat", GETATTR_SLICE);
      Check.isTrue(c > 0, "C getattr, error " + -c);
      out[4] += c;
      out[5] += javaGetattr("/bench/c.dat", GETATTR_SLICE);
    }
    long start = System.nanoTime();
    for (int i = 0; i < BARE_CALLS; ++i) tc.getNumAvailRAPages();
    out[6] = System.nanoTime() - start;
    for (String path : new String[] {"/bench/c.dat", "/bench/j.dat"}) {
      Check.equal(0, tc.remove(client, path, false, null, new ResultHolder(), null), "removed");
    }
    return out;
  }

  static long javaWrite(String path, Page[] pages, long bytes) {
    long start = System.nanoTime();
    ResultHolder r = new ResultHolder();
    long file = tc.create(client, path, 0, 0644, null, false, true, (short) 1, 0, true, r, null);
    Check.isTrue(file != 0, "create, error " + r.error);
    for (long page = 0; page * PAGE < bytes; page += PAGES_PER_CALL) {
      for (int i = 0; i < pages.length; ++i) {
        pages[i].pageId = page + i;
        pages[i].validStart = 0;
        pages[i].validLen = PAGE;
      }
      Check.equal(0, tc.writeRPC(client, file, pages, 0, false, null), "writeRPC");
    }
    Check.equal(0, tc.closeFile(client, file, true), "closed");
    return System.nanoTime() - start;
  }

  static long javaRead(String path, Page[] pages, long bytes) {
    long start = System.nanoTime();
    ResultHolder r = new ResultHolder();
    InodeAttributes attrs = tc.open(client, path, null, r, null);
    Check.isTrue(attrs != null, "open, error " + r.error);
    long read = 0;
    for (long page = 0;; page += PAGES_PER_CALL) {
      for (int i = 0; i < pages.length; ++i) pages[i].pageId = page + i;
      int n = tc.readRPC(client, attrs.filePtr, pages, bytes, null, null, null, null, null, r,
          null, null);
      Check.isTrue(n != Integer.MAX_VALUE, "readRPC, error " + r.error);
      read += n >= 0 ? n : -(long) n - 1;
      if (n < 0) break;
    }
    tc.closeFile(client, attrs.filePtr, false);
    Check.equal(bytes, read, "bytes read");
    return System.nanoTime() - start;
  }

  static long javaGetattr(String path, int count) {
    ResultHolder r = new ResultHolder();
    long start = System.nanoTime();
    for (int i = 0; i < count; ++i) {
      if (tc.getattr(client, path, false, null, r, null) == null) Check.fail("getattr " + r.error);
    }
    return System.nanoTime() - start;
  }
}
