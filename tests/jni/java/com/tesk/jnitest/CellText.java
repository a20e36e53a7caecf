package com.tesk.jnitest;

import com.tesk.fs.jni.TeskResult;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

// The cells of a row read through the table natives as text, read with
// this test's own code of a family's cell stream: items of a type byte
// (bit 7: the last cell of its column; 4 starts a column, 16, 17 and 18
// are values with a 1-, 2- or 4-byte length), each value with its 8-byte
// time, a qualifier (2-byte length) after every last cell unless the
// family ends; numbers little-endian. Anything else (a delete marker, a
// cut item) fails the driver: a served row holds values only.
// A cell reads "family:qualifier@time=value", a time in [since, now + 1 s]
// as "now", a value that is not printable ASCII as "0x" and hex.
final class CellText {
  private final Map<Integer, String> families;
  private final long since;

  CellText(Map<Integer, String> families, long since) {
    this.families = families;
    this.since = since;
  }

  // Every cell of a get's or a scan's row, family after family.
  String of(TeskResult row) {
    if (row.bufBytes == null || row.cfIds == null) return "";
    List<String> cells = new ArrayList<>();
    for (int i = 0; i < row.cfIds.length; ++i) {
      int end = i + 1 < row.familyOffsets.length ? row.familyOffsets[i + 1] : row.bufSize;
      String family = families.get(row.cfIds[i]);
      Check.isTrue(family != null, "a known family id " + row.cfIds[i]);
      read(family, row.bufBytes, row.familyOffsets[i], end, cells);
    }
    return String.join(" ", cells);
  }

  // "family:qualifier@time=value" texts ("0x"-shown values as they are).
  String of(String[] cells) {
    Check.isTrue(cells != null, "cells read");
    List<String> out = new ArrayList<>();
    for (String cell : cells) {
      int at = cell.indexOf('@'), equals = cell.indexOf('=', at);
      out.add(cell.substring(0, at + 1) + time(Long.parseLong(cell.substring(at + 1, equals)))
          + cell.substring(equals));
    }
    return String.join(" ", out);
  }

  String time(long time) {
    // A new version written within the millisecond of the one before it
    // runs a little ahead of the clock.
    return time >= since && time <= System.currentTimeMillis() + 1000 ? "now"
                                                                       : Long.toString(time);
  }

  static String shown(byte[] value) {
    boolean printable = true;
    for (byte b : value) printable &= b >= 0x20 && b < 0x7f;
    if (printable) return new String(value, StandardCharsets.US_ASCII);
    StringBuilder hex = new StringBuilder("0x");
    for (byte b : value) hex.append(String.format("%02x", b & 0xff));
    return hex.toString();
  }

  private void read(String family, byte[] bytes, int at, int end, List<String> out) {
    String qualifier = null;
    boolean qualifierNext = false;
    while (at < end) {
      if (qualifierNext) {
        int length = (int) little(bytes, at, 2, end);
        at += 2;
        Check.isTrue(at + length <= end, family + ": a qualifier inside its family");
        qualifier = new String(bytes, at, length, StandardCharsets.UTF_8);
        at += length;
        qualifierNext = false;
        continue;
      }
      int type = bytes[at++] & 0xff;
      boolean last = (type & 0x80) != 0;
      type &= 0x7f;
      if (type == 4) {
        qualifierNext = last;
        continue;
      }
      Check.isTrue(type >= 16 && type <= 18, family + ": a value item, not type " + type);
      Check.isTrue(qualifier != null, family + ": a value after its qualifier");
      long time = little(bytes, at, 8, end);
      at += 8;
      int width = type == 16 ? 1 : type == 17 ? 2 : 4;
      int length = (int) little(bytes, at, width, end);
      at += width;
      Check.isTrue(length >= 0 && at + length <= end, family + ": a value inside its family");
      byte[] value = java.util.Arrays.copyOfRange(bytes, at, at + length);
      at += length;
      out.add(family + ":" + qualifier + "@" + time(time) + "=" + shown(value));
      qualifierNext = last;
    }
    Check.isTrue(at == end, family + ": the family ends with its last item");
  }

  private static long little(byte[] bytes, int at, int width, int end) {
    Check.isTrue(at + width <= end, "a " + width + "-byte number inside its family");
    long n = 0;
    for (int i = 0; i < width; ++i) n |= (long) (bytes[at + i] & 0xff) << (8 * i);
    return n;
  }
}
