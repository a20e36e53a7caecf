package com.tesk.jnitest;

// The simulated cluster of the drivers (in its own process, see Sim) and
// what the library's own process offers them: nothing here reaches into
// the library; a driver gets its handles from the public classes.
public final class TestHooks {
  static {
    Library.load();
  }

  private TestHooks() {}

  // A cluster "jni.cluster" of one node: its port.
  public static int startCluster() {
    return Sim.start("plain", false, false);
  }

  // A cluster "jni.open" whose root volume the location server of its
  // first node finds on its second, and whose location server alone knows
  // user "jni.lsonly" (uid 52525, groups 52526 and 52527) and group
  // "jni.lsgroup" (gid 52528), and user "jni.lsgroupsonly" by its groups
  // alone (52529 and 52526); TESK_HOME names its client folder. The
  // location server's port.
  public static int startLocatedCluster() {
    return Sim.start("located", false, false);
  }

  // The same cluster, secure: every call authenticated and encrypted, the
  // process user's ticket file named by TESK_TICKETFILE_LOCATION.
  public static int startSecureCluster() {
    return Sim.start("located", true, false);
  }

  public static void stopCluster() {
    Sim.stop();
  }

  // The echo program every node serves.
  public static int echoProgram() {
    return Sim.call("echo-program").integer(0);
  }

  // {build version, version id} of the library, as the Java side proves
  // them to OpenClient2.
  public static String[] nativeVersions() {
    return Library.versions();
  }

  // {requests the cluster's nodes received for (program, procedure; -1:
  // every procedure), those of them that came encrypted}.
  public static int[] callsOf(int program, int procedure) {
    Sim.Answer calls = Sim.call("calls", program, procedure);
    return new int[] {calls.integer(0), calls.integer(1)};
  }

  // Requests of the location server (program 2345) for `procedure`.
  public static int grixCalls(int procedure) {
    return requests(2345, procedure);
  }

  // The clients the library made for the cluster so far: each looks the
  // cluster's root container up at the location server (procedure 5) as
  // it is made, and only then.
  public static int clientsMade() {
    return grixCalls(5);
  }

  public static int requests(int program, int procedure) {
    return Sim.call("count", program, procedure).integer(0);
  }

  // A volume of "jni.open" whose root is container 3001.
  public static void addVolume(int volumeId, String name, boolean mounted) {
    Sim.call("add-volume", volumeId, name, mounted);
  }

  // The shared routines' fixture on "jni.open": "/x.dat" with attribute
  // "user.color" (`color`), a symbolic link "/lnk" to it, the ZooKeeper
  // text `zk` and 100 MiB of capacity with 40 MiB used. A second call
  // replaces "/x.dat" by a new file.
  public static void prepareRoutines(String color, String zk) {
    Sim.call("unlink", "/x.dat");
    Sim.call("unlink", "/lnk");
    Check.equal(0, Sim.call("make", "/x.dat", 1, 0644, "").integer(0), "/x.dat made");
    Check.equal(0, Sim.call("set-xattr", "/x.dat", "user.color", color).integer(0),
        "its color");
    Check.equal(0, Sim.call("make", "/lnk", 3, 0777, "/x.dat").integer(0), "/lnk made");
    Sim.call("zk", zk);
    Sim.call("space", 100, 40);
  }

  public static void setEnv(String name, String value) {
    ProcessHooks.setEnv(name, value);
  }

  public static void startCapture(int fd) {
    ProcessHooks.startCapture(fd);
  }

  public static String endCapture() {
    return ProcessHooks.endCapture();
  }
}
