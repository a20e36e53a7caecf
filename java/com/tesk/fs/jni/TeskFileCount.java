package com.tesk.fs.jni;

// Objects under a path by type, the starting object included.
public class TeskFileCount {
  public long total;
  public long directories;
  public long files;
  public long symlinks;
  public long volumeLinks;
  public long devices;
  public long tables;
  public long reserved;

  public TeskFileCount(long total, long directories, long files, long symlinks, long volumeLinks,
                       long devices, long tables, long reserved) {
    this.total = total;
    this.directories = directories;
    this.files = files;
    this.symlinks = symlinks;
    this.volumeLinks = volumeLinks;
    this.devices = devices;
    this.tables = tables;
    this.reserved = reserved;
  }
}
