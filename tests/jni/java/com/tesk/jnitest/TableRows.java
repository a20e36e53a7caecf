package com.tesk.jnitest;

import com.tesk.fs.jni.TeskGet;
import com.tesk.fs.jni.TeskKeyValue;
import com.tesk.fs.jni.TeskPut;
import com.tesk.fs.jni.TeskResult;
import com.tesk.fs.jni.TeskRowConstraint;
import java.nio.charset.StandardCharsets;

// Row objects of the table drivers, filled as the Java table tools fill
// them.
final class TableRows {
  private TableRows() {}

  static byte[] bytes(String text) {
    return text.getBytes(StandardCharsets.UTF_8);
  }

  // A cell with separate qualifier and value arrays.
  static TeskKeyValue cell(String qualifier, byte[] value) {
    TeskKeyValue kv = new TeskKeyValue();
    kv.qualifier = bytes(qualifier);
    kv.value = value;
    return kv;
  }

  // A cell as a slice of one serialised array: junk, qualifier, junk, value.
  static TeskKeyValue serializedCell(String qualifier, byte[] value) {
    byte[] q = bytes(qualifier);
    byte[] all = new byte[3 + q.length + 2 + value.length + 1];
    System.arraycopy(q, 0, all, 3, q.length);
    System.arraycopy(value, 0, all, 3 + q.length + 2, value.length);
    TeskKeyValue kv = new TeskKeyValue();
    kv.serializedKeyValue = all;
    kv.columnOff = 3;
    kv.columnLen = q.length;
    kv.valueOff = 3 + q.length + 2;
    kv.valueLen = value.length;
    return kv;
  }

  // A put of `kind` with the cells of each family slot in turn.
  static TeskPut put(byte kind, String key, int[] families, TeskKeyValue[][] cells) {
    TeskPut p = new TeskPut();
    p.type = kind;
    p.key = bytes(key);
    p.families = families;
    p.numFamilies = families.length;
    p.cellsPerFamily = new int[families.length];
    int total = 0;
    for (int f = 0; f < families.length; ++f) {
      p.cellsPerFamily[f] = cells[f].length;
      total += cells[f].length;
    }
    p.keyvals = new TeskKeyValue[total];
    int i = 0;
    long bytes = p.key.length;
    for (TeskKeyValue[] family : cells) {
      for (TeskKeyValue kv : family) {
        p.keyvals[i++] = kv;
        bytes += kv.serializedKeyValue != null ? kv.columnLen + kv.valueLen
            : kv.qualifier.length + (kv.value != null ? kv.value.length : 0);
      }
    }
    p.numCells = total;
    p.rowTotalBytes = bytes;
    return p;
  }

  // A projection of whole families.
  static TeskRowConstraint families(int... ids) {
    TeskRowConstraint rc = new TeskRowConstraint();
    rc.families = ids;
    rc.numFamilies = ids.length;
    rc.columnsPerFamily = new int[ids.length];
    rc.columns = new byte[0][];
    return rc;
  }

  static TeskGet get(String key) {
    TeskGet g = new TeskGet();
    g.key = bytes(key);
    g.result = new TeskResult();
    g.rowConstraint = new TeskRowConstraint();
    return g;
  }

  // Whether `part` occurs in `whole`.
  static boolean contains(byte[] whole, byte[] part) {
    if (whole == null) return false;
    outer:
    for (int i = 0; i + part.length <= whole.length; ++i) {
      for (int j = 0; j < part.length; ++j) {
        if (whole[i + j] != part[j]) continue outer;
      }
      return true;
    }
    return false;
  }

  // Bytes that text would not survive: zeros, high bytes, a quote.
  static byte[] binary(int seed, int length) {
    byte[] data = new byte[length];
    for (int i = 0; i < length; ++i) data[i] = (byte) (i * 37 + seed);
    data[0] = 0;
    if (length > 2) data[length - 1] = (byte) 0xff;
    return data;
  }
}
