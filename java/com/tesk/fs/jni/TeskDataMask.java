package com.tesk.fs.jni;

public class TeskDataMask {
  public int id;
  public String name;
  public String descr;
  public String[] app;

  public TeskDataMask(int id, String name, String descr, String[] app) {
    this.id = id;
    this.name = name;
    this.descr = descr;
    this.app = app;
  }
}
