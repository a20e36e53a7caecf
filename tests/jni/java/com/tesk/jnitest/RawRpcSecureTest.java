package com.tesk.jnitest;

import com.tesk.fs.jni.RpcNative;
import com.tesk.security.JNISecurity;
import com.tesk.security.JNISecurity.MutableErr;
import com.tesk.security.TeskSecurityException;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;

// Raw RPC on a secure cluster: a Java server on slot 1 sees who calls (the
// ticket the peer presented, calls from another cluster, the right to act
// for others once granted); a secure binding without a ticket is refused
// naming its server.
public final class RawRpcSecureTest {
  private static final byte[] LOOPBACK = {127, 0, 0, 1};
  private static final byte[] LOOPBACK6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  private static final String CLUSTER = "jni.secure";
  private static final String TICKETLESS = "jni.none";
  private static final int SERVER_KEY = 1;
  private static final int CLUSTER_KEY = 3;
  private static final int SERVER_SLOT = 1;
  private static final int PROGRAM = 6126;
  private static final int NO_LOCAL_BINDING = 0x200;
  private static final long NEVER = 922337203685477L;

  static byte[] key(int fill) {
    byte[] key = new byte[32];
    java.util.Arrays.fill(key, (byte) fill);
    return key;
  }

  static byte[] ticketOf(int keyType, String user, int uid) {
    MutableErr err = new MutableErr();
    byte[] ticket = JNISecurity.GenerateTicketAndKeyInternal(keyType, user, uid, new int[] {100},
        null, NEVER, 0, false, false, false, false, null, null, null, false, 0, err);
    Check.equal(0, err.GetValue(), "ticket of " + user);
    return ticket;
  }

  public static void main(String[] args) throws Exception {
    Library.load();
    Check.equal(0, JNISecurity.SetKeyInternal(SERVER_KEY, key(0x31)), "server key");
    Check.equal(0, JNISecurity.SetKeyInternal(CLUSTER_KEY, key(0x53)), "cluster key");
    Check.equal(0, JNISecurity.SetTicketAndKeyInternal(SERVER_KEY, CLUSTER,
        ticketOf(SERVER_KEY, "alice", 5000)), "ticket of this cluster");
    Check.equal(0, JNISecurity.SetTicketAndKeyInternal(CLUSTER_KEY, CLUSTER,
        ticketOf(CLUSTER_KEY, "bob", 6000)), "ticket of another cluster");
    Check.equal(0, JNISecurity.SetClusterOption(CLUSTER, "secure", "true"), "secure cluster");
    Check.equal(0, JNISecurity.SetClusterOption(TICKETLESS, "secure", "true"),
        "a secure cluster we hold no ticket for");
    JNISecurity.SetParsingDone();
    int port = RpcNative.initServer(SERVER_SLOT, 0, CLUSTER);
    Check.isTrue(port > 0, "secure server on slot 1");
    Check.isTrue(RpcNative.init(0, CLUSTER) > 0, "slot 0 for the calls");
    Check.isTrue(RpcNative.registerProgramId(PROGRAM, SERVER_SLOT), "program");

    BlockingQueue<RpcNative> seen = new LinkedBlockingQueue<>();
    BlockingQueue<byte[]> tickets = new LinkedBlockingQueue<>();
    Thread server = new Thread(() -> {
      for (int i = 0; i < 3; ++i) {
        RpcNative call = new RpcNative();
        byte[] request = RpcNative.waitForRequest(call, SERVER_SLOT);
        tickets.add(RpcNative.getTicketFromContext(call.binding));
        // The first call's binding may act for others from now on.
        if (i == 0) RpcNative.setAllowImpersonation(call.binding);
        seen.add(call);
        RpcNative.sendReply(call.binding, call.context, request);
      }
    });
    server.start();

    long own = RpcNative.createBindingFor2(LOOPBACK, port, CLUSTER, SERVER_KEY, NO_LOCAL_BINDING);
    long other = RpcNative.createBindingForIpsWithSrcPort2(new byte[][] {LOOPBACK}, port, 7005,
        CLUSTER, CLUSTER_KEY, NO_LOCAL_BINDING);
    byte[] hello = "hello".getBytes("UTF-8");
    Check.equal(hello, RpcNative.sendRequest(own, PROGRAM, 1, hello), "call of this cluster");
    RpcNative first = seen.take();
    Check.isTrue(!first.isCrossClusterCall, "this cluster's ticket");
    Check.isTrue(!first.allowsImpersonation, "alice may not act for others");
    Check.equal(5000L, Tickets.uid(tickets.take()), "ticket alice presented");
    Check.isTrue(first.credsArray != null, "the caller's credentials");
    Check.equal(5000L, Tickets.credentialsUid(first.credsArray), "alice's credentials");
    Check.equal(hello, RpcNative.sendRequest(own, PROGRAM, 1, hello), "second call");
    RpcNative second = seen.take();
    Check.equal(first.binding, second.binding, "same binding");
    Check.isTrue(second.allowsImpersonation, "granted by setAllowImpersonation");
    tickets.take();

    Check.equal(hello, RpcNative.sendRequest(other, PROGRAM, 1, hello), "call from afar");
    RpcNative third = seen.take();
    Check.isTrue(third.isCrossClusterCall, "a ticket of the cluster key");
    Check.isTrue(third.allowsImpersonation, "a call from another cluster acts for its users");
    Check.equal(6000L, Tickets.uid(tickets.take()), "ticket bob presented");
    Check.equal(6000L, Tickets.credentialsUid(third.credsArray), "bob's credentials");
    server.join();

    // No ticket for the cluster: refused before anything is sent, naming
    // the server as the peer. (A source port of its own keeps the IPv4
    // binding apart from the one above to the same server.)
    long[] ticketless = {
        RpcNative.createBindingForIpsWithSrcPort2(new byte[][] {LOOPBACK}, port, 7006, TICKETLESS,
            SERVER_KEY, NO_LOCAL_BINDING),
        RpcNative.createBindingFor2(LOOPBACK6, port, TICKETLESS, SERVER_KEY, NO_LOCAL_BINDING)};
    String[] peers = {"127.0.0.1:" + port, "[::1]:" + port};
    for (int i = 0; i < 2; ++i) {
      long binding = ticketless[i];
      Check.throwsWith(TeskSecurityException.class, "You do not have a ticket to communicate with "
          + peers[i] + ". Retry after obtaining a new ticket using tesklogin",
          () -> RpcNative.sendRequest(binding, PROGRAM, 1, hello));
    }
    Check.done("RawRpcSecureTest");
  }
}
