#!/usr/bin/python3
"""The RPC server as an independent peer sees it: a request for a program
nobody registered gets the control reply (program 1, code 2) with the
server's capability field and addresses block, and the connection keeps
serving; the administration program (3001) answers a loopback peer of the
server's own uid and refuses every other peer, and never shuts a plain
server down. On a server whose slot holds many bindings the program lists
them in pages of 1000 held until a timer of 2000 ms of the library's clock
drops them (busy 11 meanwhile), reports failed connections once, withdraws an address and pages
the receive contexts in flight. Frames are built and read with
frame_cross_check.py."""
import argparse
import os
import socket
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_cross_check import plain_frame, read_frame  # noqa: E402
from rpc_call_check import read_wire  # noqa: E402

ECHO_PROGRAM = 5001
ECHO = 1
ADMIN_PROGRAM = 3001
TRACE_LEVEL = 1
QUERY_BINDINGS = 2
REMOVE_ADDRESS = 3
QUERY_CONTEXTS = 5
SHUTDOWN = 6
REFUSED = 1  # not permitted
BUSY = 11
NOBODY = 65534
HOLD = 2  # echo procedure whose calls the server keeps unanswered
BINDINGS = 1500
PAGE = 1000
HOLD_MS = 2000
DISABLED = 5
BOUND_BACK = 0x80  # the flags of a binding made from a request's header


def ipv4(text):
    return struct.unpack(">I", socket.inet_aton(text))[0]


class Client:
    def __init__(self, pb, port):
        self.pb = pb
        self.rpcheader, self.common, self.admin, self.security = pb
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.seq = 0
        # Message and data bytes of the frames sent: what the server's
        # binding of this connection counts as received.
        self.payload_sent = 0

    def send(self, program, procedure, message, data=b""):
        self.seq += 1
        header = self.rpcheader.RpcHeader(version=1, epoch=1, progproc=(program << 16) | procedure,
                                          seqno=self.seq, callid=self.seq, isrequest=True,
                                          connid=9, flags=0)
        body = message.SerializeToString()
        self.payload_sent += len(body) + len(data)
        self.sock.sendall(plain_frame(header.SerializeToString(), body, data))

    def call(self, program, procedure, message, data=b""):
        self.send(program, procedure, message, data)
        header_bytes, body, _ = read_frame(read_wire(self.sock), False, None)
        reply = self.rpcheader.RpcHeader()
        reply.ParseFromString(header_bytes)
        assert not reply.isrequest and reply.callid == self.seq, reply
        return reply, body

    def admin_call(self, procedure, request, response):
        reply, body = self.call(ADMIN_PROGRAM, procedure, request)
        assert reply.progproc == (ADMIN_PROGRAM << 16) | procedure, reply
        response.ParseFromString(body)
        return response

    def echo(self, text, data=b""):
        reply, body = self.call(ECHO_PROGRAM, ECHO, self.common.RpcBindingRequest(text13=text),
                                data)
        answer = self.common.RpcBindingRequest()
        answer.ParseFromString(body)
        assert answer.text13 == text + "!", answer
        return reply


def check_unknown_program(pb, port):
    # A request for a program the server does not serve ends its
    # connection; a new one is served.
    for program in (7777, 12345):
        asking = Client(pb, port)
        asking.send(program, 3, asking.common.RpcBindingRequest(text13="x"))
        assert asking.sock.recv(1) == b"", "the connection stays after program %d" % program
        asking.sock.close()
        answered = Client(pb, port).echo("after unknown program %d" % program)
        # The sender's identity goes with every answer.
        assert answered.HasField("peerid") and answered.peerid != 0, answered
        assert answered.HasField("ctxcap"), answered
        assert answered.HasField("listenport") and answered.listenport > 0, answered


def check_unknown_admin_procedure(client):
    reply, body = client.call(ADMIN_PROGRAM, 4, client.admin.RpcTraceRequest(level=-1))
    assert reply.progproc == (1 << 16) | 2, reply
    assert body == b"", body
    # A control reply carries what every answer carries, the flags of the
    # binding the server made back to us among them: our word with 0x80.
    assert reply.HasField("ctxcap"), reply
    assert reply.HasField("listenport") and reply.listenport > 0, reply
    assert reply.HasField("peerid") and reply.peerid != 0, reply
    assert reply.HasField("flags") and reply.flags == BOUND_BACK, reply
    answered = client.echo("after procedure 4")
    assert answered.peerid == reply.peerid, (answered, reply)
    assert answered.flags == BOUND_BACK, answered


def check_own_user_served(client):
    trace = client.admin_call(TRACE_LEVEL, client.admin.RpcTraceRequest(level=-1),
                              client.admin.RpcTraceResponse())
    assert trace.status == 0 and trace.HasField("level"), trace
    bindings = client.admin_call(QUERY_BINDINGS, client.admin.QueryBindingsRequest(),
                                 client.admin.QueryBindingsResponse())
    assert bindings.status == 0, bindings
    ours = client.sock.getsockname()[1]
    assert any(c.sock >= 0 for c in bindings.connections), bindings
    assert len(bindings.connections) >= 1, (bindings, ours)
    # A plain server is never stopped from outside.
    stop = client.admin_call(SHUTDOWN, client.admin.RpcShutdownRequest(serviceName=""),
                             client.admin.RpcShutdownResponse())
    assert stop.status == 22, stop


def check_other_user_refused(pb, port):
    """A child process running as another user asks; every procedure is
    refused and the server keeps running. The shutdown judges its caller
    itself: on a plain cluster it is refused as not secure (22)."""
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(read_end)
        verdict = b"ok"
        try:
            os.setgid(NOBODY)
            os.setuid(NOBODY)
            client = Client(pb, port)
            admin = client.admin
            for procedure, request, response, refused in (
                    (TRACE_LEVEL, admin.RpcTraceRequest(level=5), admin.RpcTraceResponse(),
                     REFUSED),
                    (QUERY_BINDINGS, admin.QueryBindingsRequest(), admin.QueryBindingsResponse(),
                     REFUSED),
                    (SHUTDOWN, admin.RpcShutdownRequest(serviceName=""),
                     admin.RpcShutdownResponse(), 22)):
                answer = client.admin_call(procedure, request, response)
                if answer.status != refused:
                    verdict = ("proc %d status %d" % (procedure, answer.status)).encode()
                    break
                if procedure == QUERY_BINDINGS and len(answer.connections):
                    verdict = b"listing given to another user"
                    break
            client.echo("other user still served by ordinary programs")
        except Exception as error:  # reported to the parent
            verdict = repr(error).encode()
        os.write(write_end, verdict)
        os._exit(0)
    os.close(write_end)
    verdict = os.read(read_end, 4096)
    os.waitpid(child, 0)
    assert verdict == b"ok", verdict


class Administered:
    """The C++ peer in its administered mode: a server whose slot holds
    BINDINGS idle bindings and one whose call failed, with the library's
    clock under our control."""

    def __init__(self, peer):
        self.process = subprocess.Popen([peer, "admin", str(BINDINGS)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        words = self.process.stdout.readline().split()
        assert words[:1] == ["port"], words
        self.port = int(words[1])
        failed = dict(word.split("=") for word in self.process.stdout.readline().split()[1:])
        self.failed_port = int(failed["port"])
        assert int(failed["result"]) != 0, failed

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def advance(self, ms):
        assert self.command("advance %d" % ms) == "advanced"

    def close(self):
        self.process.stdin.close()
        assert self.process.wait(timeout=60) == 0, self.process.returncode


def query(client, **fields):
    return client.admin_call(QUERY_BINDINGS, client.admin.QueryBindingsRequest(**fields),
                             client.admin.QueryBindingsResponse())


def check_failed_only(client, failed_port):
    """A failed connection is reported once, on its binding's current peer;
    the binding's state, error closes and history go into every entry of
    its current peer; the listing resets the count."""
    plain = [c for c in query(client, ip=ipv4("127.0.0.1")).connections if c.port == failed_port]
    assert plain and all(c.HasField("natIndex") for c in plain), plain
    current = [c for c in plain if c.HasField("connectState")]
    assert len(current) == 1, plain
    assert current[0].errorCloses >= 1 and len(current[0].history) > 0, current
    failed = query(client, errorsOnly=True, detailed=True)
    assert failed.status == 0 and len(failed.connections) == 1, failed
    info = failed.connections[0]
    assert info.port == failed_port and info.ip == ipv4("127.0.0.1"), info
    assert info.errorCloses >= 1 and info.sock == -1 and len(info.history) > 0, info
    assert info.HasField("connectState") and info.natIndex >= 1, info
    again = query(client, errorsOnly=True)
    assert again.status == 0 and len(again.connections) == 0, again


def check_detailed(client):
    """Traffic figures only in a detailed listing; the binding's state,
    error closes and history on its current peer in every listing; a filter
    keeps the peers at its address. The bytes received are the message and
    data bytes of the frames taken, the listing's own request among them."""
    client.echo("with data", b"d" * 100)
    ip = ipv4("127.0.0.1")
    plain = query(client, ip=ip)
    detailed = query(client, ip=ip, detailed=True)
    detailed_payload = client.payload_sent
    assert plain.status == 0 and detailed.status == 0, (plain, detailed)
    assert all(c.ip == ip for c in detailed.connections), detailed
    figures = ("num33", "num34", "num28", "flag29")
    assert not any(c.HasField(name) for c in plain.connections for name in figures), plain
    for listing in (plain, detailed):
        current = {}
        for c in listing.connections:
            if c.HasField("connectState"):
                assert c.HasField("errorCloses") and len(c.history) > 0, c
                current[c.bindingId] = current.get(c.bindingId, 0) + 1
        assert current and all(n == 1 for n in current.values()), current
        # Every binding listed names its current peer.
        assert set(current) == {c.bindingId for c in listing.connections}, listing
    for c in detailed.connections:
        assert c.HasField("num33") and c.HasField("num34") and c.HasField("flag29"), c
    # Our connection is the one incoming connection that was answered (the
    # server's own wake-up connection gets no answers).
    ours = [c for c in detailed.connections if c.flag10 and c.num34 > 0]
    assert len(ours) == 1, detailed
    assert ours[0].isAnon and ours[0].sock >= 0, ours
    # A binding made for an incoming connection knows no port of its
    # sender: it lists 0, not the port it was accepted on.
    assert ours[0].port == 0, ours
    # The listing came before the filtered one below.
    assert ours[0].num33 == detailed_payload, (ours[0].num33, detailed_payload)
    assert ours[0].HasField("connectState"), ours
    # The same address given as an address message.
    by_message = query(client, hostipaddr=client.security.IpAddrMsg(
        ipv4=client.security.Ipv4AddrMsg(ip=ip)))
    assert len(by_message.connections) == len(plain.connections), (by_message, plain)


def check_remove(client, port):
    """Withdrawing an address closes its connections (the caller's own is
    answered and kept) and leaves its peers Disabled."""
    idle = ipv4("10.77.0.5")
    removed = client.admin_call(REMOVE_ADDRESS, client.admin.RemoveBindingRequest(ip=idle),
                                client.admin.RemoveBindingResponse())
    assert removed.status == 0, removed
    listed = query(client, ip=idle)
    assert [(c.state, c.sock) for c in listed.connections] == [(DISABLED, -1)], listed
    unknown = client.admin_call(REMOVE_ADDRESS,
                                client.admin.RemoveBindingRequest(ip=ipv4("10.99.0.1")),
                                client.admin.RemoveBindingResponse())
    assert unknown.status == 2, unknown

    other = Client(client.pb, port)
    other.echo("before the address is withdrawn")
    loopback = client.security.IpAddrMsg(ipv4=client.security.Ipv4AddrMsg(ip=ipv4("127.0.0.1")))
    removed = client.admin_call(REMOVE_ADDRESS,
                                client.admin.RemoveBindingRequest(hostipaddr=loopback),
                                client.admin.RemoveBindingResponse())
    assert removed.status == 0, removed
    other.sock.settimeout(20)
    assert other.sock.recv(1) == b"", "the other connection to 127.0.0.1 stays open"
    client.echo("the caller's own connection is kept")


def check_contexts(client, peer, port):
    """Receive contexts in flight, paged: three held calls and the query."""
    holders = [Client(client.pb, port) for _ in range(3)]
    for holder in holders:
        holder.send(ECHO_PROGRAM, HOLD, holder.common.RpcBindingRequest(text13="held"))
    assert peer.command("held 3") == "held 3"
    admin = client.admin

    def contexts(start, count):
        return client.admin_call(QUERY_CONTEXTS, admin.QueryContextsRequest(start=start,
                                                                            count=count),
                                 admin.QueryContextsResponse())
    everything = contexts(0, 0)
    assert everything.status == 0 and everything.count == 4 and not everything.more, everything
    first, second = contexts(0, 2), contexts(2, 2)
    assert (first.count, first.more, second.count, second.more) == (2, True, 2, False), (
        first, second)
    pages = [c.contextId for c in first.contexts] + [c.contextId for c in second.contexts]
    # Oldest first: the held calls, then the query itself.
    assert pages[:3] == [c.contextId for c in everything.contexts[:3]], pages
    assert [c.proc for c in everything.contexts] == [HOLD, HOLD, HOLD, QUERY_CONTEXTS]
    # Each call names its peer: our loopback address and source port.
    held = [c for c in everything.contexts if c.proc == HOLD]
    # and the epoch of the server's binding it came on, not the one its
    # header names (epoch 1 from this client).
    assert all(c.epoch >= 2 for c in held), held
    assert sorted(c.num12 for c in held) == sorted(h.sock.getsockname()[1] for h in holders), held
    assert all(c.peeripaddr.ipv4.ip == ipv4("127.0.0.1") for c in held), held
    beyond = contexts(10, 0)
    assert beyond.status == 0 and beyond.count == 0 and not beyond.more, beyond
    for holder in holders:
        holder.sock.close()


def check_pages_and_hold(client, peer):
    """More than a page: the rest is held for continuations, a new listing
    is busy until 2000 ms of the library's clock have passed."""
    first = query(client)
    assert first.status == 0 and len(first.connections) == PAGE, first.status
    assert first.more and first.next == PAGE, (first.more, first.next)
    busy = query(client)
    assert busy.status == BUSY and len(busy.connections) == 0, busy
    # A continuation from before the listing's start is an invalid request.
    for start in (-1, -PAGE, -2 ** 31):
        refused = query(client, start=start)
        assert refused.status == 22 and len(refused.connections) == 0, (start, refused)
    rest = query(client, start=PAGE)
    assert rest.status == 0 and not rest.more and not rest.HasField("next"), rest.status
    listed = [(c.bindingId, c.ip) for c in list(first.connections) + list(rest.connections)]
    assert len(set(listed)) == len(listed), "a peer listed twice"
    idle = {ip for _, ip in listed if ip >> 16 == ipv4("10.77.0.0") >> 16}
    assert len(idle) == BINDINGS, len(idle)
    beyond = query(client, start=len(listed) + 5)
    assert beyond.status == 0 and not beyond.more and len(beyond.connections) == 0, beyond
    peer.advance(HOLD_MS - 1)
    assert query(client).status == BUSY
    assert query(client, start=PAGE).status == 0
    # The server's timer drops the listing once its 2000 ms are past, with
    # no query needed to notice.
    peer.advance(2)
    expired = query(client, start=PAGE)
    assert expired.status == 22 and len(expired.connections) == 0, expired
    again = query(client)
    assert again.status == 0 and len(again.connections) == PAGE, again.status


def check_administered(pb, peer_path):
    peer = Administered(peer_path)
    try:
        client = Client(pb, peer.port)
        client.echo("first call")
        check_failed_only(client, peer.failed_port)
        check_detailed(client)
        check_contexts(client, peer, peer.port)
        check_remove(client, peer.port)
        check_pages_and_hold(client, peer)
    finally:
        peer.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer", required=True)
    parser.add_argument("--proto-dir", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["protoc", "-I", args.proto_dir, "--python_out=" + tmp] +
                       [os.path.join(args.proto_dir, name) for name in
                        ("security.proto", "rpcheader.proto", "common.proto",
                         "rpcadminserver.proto")], check=True)
        sys.path.insert(0, tmp)
        import common_pb2
        import rpcadminserver_pb2
        import rpcheader_pb2
        import security_pb2
        pb = (rpcheader_pb2, common_pb2, rpcadminserver_pb2, security_pb2)

        # The server's own call to a Python listener is not part of this
        # check: nobody answers it and it fails by itself.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        ours = subprocess.Popen([args.peer, "plain", str(listener.getsockname()[1])],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            words = ours.stdout.readline().split()
            assert words[:1] == ["port"], words
            port = int(words[1])
            check_unknown_program(pb, port)
            client = Client(pb, port)
            check_unknown_admin_procedure(client)
            check_own_user_served(client)
            if os.geteuid() == 0:
                check_other_user_refused(pb, port)
            client.echo("server still up")
            listener.close()
        finally:
            ours.stdin.close()
            assert ours.wait(timeout=60) == 0, ours.returncode
        check_administered(pb, args.peer)
    print("rpc admin check passed")


if __name__ == "__main__":
    main()
