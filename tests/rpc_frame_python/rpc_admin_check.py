#!/usr/bin/python3
"""The RPC server as an independent peer sees it: a request for a program
nobody registered gets the control reply (program 1, code 2) with the
server's capability field and addresses block, and the connection keeps
serving; the administration program (3001) answers a loopback peer of the
server's own uid and refuses every other peer, and never shuts a plain
server down. Frames are built and read with frame_cross_check.py."""
import argparse
import os
import socket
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
SHUTDOWN = 6
REFUSED = 13
NOBODY = 65534


class Client:
    def __init__(self, pb, port):
        self.rpcheader, self.common, self.admin = pb
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.seq = 0

    def call(self, program, procedure, message):
        self.seq += 1
        header = self.rpcheader.RpcHeader(version=1, epoch=1, progproc=(program << 16) | procedure,
                                          seqno=self.seq, callid=self.seq, isrequest=True,
                                          connid=9, flags=0)
        self.sock.sendall(plain_frame(header.SerializeToString(), message.SerializeToString(), b""))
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

    def echo(self, text):
        reply, body = self.call(ECHO_PROGRAM, ECHO, self.common.RpcBindingRequest(text13=text))
        answer = self.common.RpcBindingRequest()
        answer.ParseFromString(body)
        assert answer.text13 == text + "!", answer
        return reply


def check_unknown_program(client):
    for program in (7777, 12345):
        reply, body = client.call(program, 3, client.common.RpcBindingRequest(text13="x"))
        assert reply.progproc == (1 << 16) | 2, reply
        assert body == b"", body
        assert reply.HasField("ctxcap"), reply
        assert reply.HasField("listenport") and reply.listenport > 0, reply
        assert len(reply.ipaddr) + len(reply.ipv6addr) > 0, reply
        # The sender's identity goes with every answer, as with requests.
        assert reply.HasField("peerid") and reply.peerid != 0, reply
        answered = client.echo("after unknown program %d" % program)
        assert answered.peerid == reply.peerid, (answered, reply)


def check_unknown_admin_procedure(client):
    reply, _ = client.call(ADMIN_PROGRAM, 4, client.admin.RpcTraceRequest(level=-1))
    assert reply.progproc == (1 << 16) | 2, reply
    client.echo("after procedure 4")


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
    refused and the server keeps running."""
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
            for procedure, request, response in (
                    (TRACE_LEVEL, admin.RpcTraceRequest(level=5), admin.RpcTraceResponse()),
                    (QUERY_BINDINGS, admin.QueryBindingsRequest(), admin.QueryBindingsResponse()),
                    (SHUTDOWN, admin.RpcShutdownRequest(serviceName=""),
                     admin.RpcShutdownResponse())):
                answer = client.admin_call(procedure, request, response)
                if answer.status != REFUSED:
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
        pb = (rpcheader_pb2, common_pb2, rpcadminserver_pb2)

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
            client = Client(pb, port)
            check_unknown_program(client)
            check_unknown_admin_procedure(client)
            check_own_user_served(client)
            if os.geteuid() == 0:
                check_other_user_refused(pb, port)
            client.echo("server still up")
            listener.close()
        finally:
            ours.stdin.close()
            assert ours.wait(timeout=60) == 0, ours.returncode
    print("rpc admin check passed")


if __name__ == "__main__":
    main()
