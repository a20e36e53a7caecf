package com.tesk.jnitest;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

// JSON documents in their binary form, written as a Java program writes
// the records of a JSON table for the table natives, and read back as text
// ({a:1,b:{c:"s"}}, map fields by name). A document is a row header, the
// root's times, then one entry a field and a 0 byte; an entry is a type
// byte, a size byte (the key length, and the value size for types that
// carry one), the node's times, its field order and name, then the value.
// Every time a writer sets is the placeholder the server stamps.
final class JsonDocs {
  // The times of a node, a mode of 1 for each it carries.
  static final int CREATED = 0x01;
  static final int UPDATED = 0x04;
  static final int DELETED = 0x10;
  static final int WRITTEN = CREATED | UPDATED;             // set (a map merges)
  static final int REPLACED = CREATED | UPDATED | DELETED;  // set, what was there gone

  private static final int NULL = 1, BOOLEAN = 2, STRING = 3, LONG = 7, DOUBLE = 9, MAP = 16,
      ARRAY = 17;
  private static final int[] DELTA_BYTES = {0, 1, 2, 4, 6, 4, 2, 1};
  private static final int[] UNIQ_BYTES = {0, 1, 2, 4};

  private JsonDocs() {}

  static final class Field {
    final String name;
    final int type;
    final int times;
    final byte[] payload;

    Field(String name, int type, int times, byte[] payload) {
      this.name = name;
      this.type = type;
      this.times = times;
      this.payload = payload;
    }
  }

  static Field number(String name, long value, int times) {
    byte[] p = new byte[8];
    for (int i = 0; i < 8; ++i) p[i] = (byte) (value >>> (8 * i));
    return new Field(name, LONG, times, p);
  }

  static Field text(String name, String value, int times) {
    return new Field(name, STRING, times, value.getBytes(StandardCharsets.UTF_8));
  }

  // Fields set (created and updated).
  static Field number(String name, long value) {
    return number(name, value, WRITTEN);
  }

  static Field text(String name, String value) {
    return text(name, value, WRITTEN);
  }

  // A map of `fields`; only updated (not created) it is merged into the
  // stored map.
  static Field map(String name, int times, Field... fields) {
    return new Field(name, MAP, times, body(fields));
  }

  // The field deleted: a null with an update and a delete time.
  static Field deleted(String name) {
    return new Field(name, NULL, UPDATED | DELETED, new byte[0]);
  }

  // A root with `times` (WRITTEN or UPDATED: the fields change the stored
  // document; REPLACED: the document is replaced).
  static byte[] document(int times, Field... fields) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    out.write(0);  // no row time, uniquifier or flag
    out.write(times);
    out.writeBytes(body(fields));
    return out.toByteArray();
  }

  // The entries in name order, each with its place in `fields` as its field
  // order, then the closing 0.
  private static byte[] body(Field[] fields) {
    Integer[] order = new Integer[fields.length];
    for (int i = 0; i < order.length; ++i) order[i] = i;
    Arrays.sort(order, (a, b) -> Arrays.compareUnsigned(name(fields[a]), name(fields[b])));
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    for (int i : order) {
      Field f = fields[i];
      byte[] key = name(f);
      int valueBits = f.type == NULL || f.type == LONG ? 0 : 4;
      ByteArrayOutputStream extra = new ByteArrayOutputStream();
      int header = code(key.length, 8 - valueBits, extra);
      if (valueBits != 0) header |= code(f.payload.length, valueBits, extra) << (8 - valueBits);
      out.write(f.type);
      out.write(header);
      out.writeBytes(extra.toByteArray());
      out.write(f.times);
      out.write(i);
      out.writeBytes(key);
      out.writeBytes(f.payload);
    }
    out.write(0);
    return out.toByteArray();
  }

  private static byte[] name(Field f) {
    return f.name.getBytes(StandardCharsets.UTF_8);
  }

  // A number in a `bits`-wide field: in place up to 2^bits - 5, else the
  // code of its width, its bytes after the size byte.
  private static int code(int n, int bits, ByteArrayOutputStream extra) {
    int inPlace = (1 << bits) - 5;
    if (n <= inPlace) return n;
    int width = n < 256 ? 1 : n < 65536 ? 2 : 4;
    for (int i = 0; i < width; ++i) extra.write(n >>> (8 * i));
    return inPlace + width;
  }

  // The text of the document in bytes [from, to).
  static String text(byte[] bytes, int from, int to) {
    Reader r = new Reader(bytes, from, to);
    int flags = r.u8();
    if ((flags & 0x10) != 0) throw new IllegalArgumentException("a compressed document");
    r.skip(((flags & 1) != 0 ? 6 : 0) + UNIQ_BYTES[(flags >> 1) & 3]);
    r.skipTimes();
    String text = r.level(false);
    if (r.at != to) throw new IllegalArgumentException("bytes after the document");
    return text;
  }

  static String text(byte[] bytes) {
    return text(bytes, 0, bytes.length);
  }

  private static final class Reader {
    final byte[] b;
    int at;
    final int end;

    Reader(byte[] b, int at, int end) {
      this.b = b;
      this.at = at;
      this.end = end;
    }

    int u8() {
      if (at >= end) throw new IllegalArgumentException("the document ends early");
      return b[at++] & 0xff;
    }

    long number(int n) {
      long v = 0;
      for (int i = 0; i < n; ++i) v |= (long) u8() << (8 * i);
      return v;
    }

    void skip(int n) {
      for (int i = 0; i < n; ++i) u8();
    }

    int peek() {
      if (at >= end) throw new IllegalArgumentException("the document ends early");
      return b[at] & 0xff;
    }

    int field(int bits, int value) {
      if (bits < 2) return value;
      int inPlace = (1 << bits) - 5;
      return value <= inPlace ? value : (int) number(value - inPlace);
    }

    // A mode byte, then for coded times a size word and the times.
    void skipTimes() {
      int modes = u8();
      if ((modes & 0x2A) == 0) return;
      int sizes = (int) number(2);
      for (int i = 0; i < 3; ++i) {
        if (((modes >> (2 * i)) & 3) != 2) continue;
        int code = sizes >> (5 * i);
        skip(DELTA_BYTES[code & 7] + UNIQ_BYTES[(code >> 3) & 3]);
      }
    }

    String level(boolean array) {
      StringBuilder out = new StringBuilder(array ? "[" : "{");
      boolean first = true;
      while (peek() != 0) {
        if (!first) out.append(',');
        first = false;
        out.append(entry(array));
      }
      ++at;
      return out.append(array ? "]" : "}").toString();
    }

    String entry(boolean element) {
      int type = u8() & 0x1f;
      int header = u8();
      boolean fixed = type >= 4 && type <= 9;
      int valueBits = element ? 8 : type == NULL || fixed ? 0 : type == BOOLEAN ? 1 : 4;
      int keyBits = 8 - valueBits;
      int keyLength = field(keyBits, header & ((1 << keyBits) - 1));
      int valueSize = field(valueBits, valueBits == 0 ? 0 : header >>> keyBits);
      skipTimes();
      String name = "";
      if (element) {
        int d = u8();
        if ((d & 1) == 0) {
          skip(4);
        } else {
          skip(DELTA_BYTES[(d >> 1) & 7] + UNIQ_BYTES[(d >> 4) & 3]);
          int length = ((d >> 6) & 3) + 1;
          if (length == 4) length = (int) number(u8());
          skip(length);
        }
      } else {
        field(8, u8());
        name = new String(b, at, keyLength, StandardCharsets.UTF_8) + ":";
        skip(keyLength);
      }
      switch (type) {
        case NULL:
          return name + "null";
        case BOOLEAN:
          return name + (valueSize != 0);
        case STRING: {
          String s = new String(b, at, valueSize, StandardCharsets.UTF_8);
          skip(valueSize);
          return name + "\"" + s + "\"";
        }
        case DOUBLE:
          return name + Double.longBitsToDouble(number(8));
        case MAP:
        case ARRAY: {
          int stop = at + valueSize;
          String nested = level(type == ARRAY);
          if (at != stop) throw new IllegalArgumentException("a nested body of another size");
          return name + nested;
        }
        default:
          if (!fixed) throw new IllegalArgumentException("type " + type);
          int width = type == 4 ? 1 : type == 5 ? 2 : type == 6 || type == 8 ? 4 : 8;
          long v = number(width);
          return name + (width == 8 ? v : (v << (64 - 8 * width)) >> (64 - 8 * width));
      }
    }
  }
}
