#!/usr/bin/python3
"""Calls between our RPC layer and an independent Python peer over loopback
sockets: Python makes a plain and a secure call (ticket in the first frame,
challenge + 1, then the session key) to our echo servers, and answers one
plain call of our client. Frames are built and read with the code of
frame_cross_check.py."""
import argparse
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_cross_check import plain_frame, read_frame, sealed_ticket, secure_frame  # noqa: E402

SERVER_KEY = bytes(range(0xA0, 0xC0))
USER_KEY = bytes(range(0x10, 0x30))
ECHO_PROGRAM = 5001
ECHO = 1
SECURE_SERVER_PROGRAM = 4001
CHALLENGE_RESPONSE = 1


def recv_exact(sock, n):
    out = b""
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        assert chunk, "connection closed after %d of %d bytes" % (len(out), n)
        out += chunk
    return out


def read_wire(sock):
    length = recv_exact(sock, 4)
    return length + recv_exact(sock, struct.unpack(">I", length)[0])


def check_header_fields(header, request=None):
    """The header fields a frame writer fills, for a request (`request`
    None) or for the reply to `request`: the fixed fields, `flags` always,
    the sender's addresses block, no session key in plain frames, and
    never the unused fields 8, 9, 16, 19 and 24."""
    assert header.version == 1, header
    for name in ("epoch", "progproc", "seqno", "callid", "isrequest", "connid", "flags",
                 "listenport", "peerid", "rdmaport"):
        assert header.HasField(name), (name, header)
    for name in ("spare8", "spare9", "spare16", "spare19", "sessionkey", "nextsessionkey",
                 "nextsessionkeygen", "rdmainfo", "rdmapayload"):
        assert not header.HasField(name), (name, header)
    assert len(header.spare24) == 0, header
    assert header.peerid != 0, header
    if request is None:
        assert header.isrequest, header
        # The first call of a new binding, on its first connection, before
        # the peer's capabilities are known.
        assert (header.seqno, header.callid, header.ctxcap) == (1, 1, 1), header
        assert header.connid >= 1, header
        assert not header.HasField("notimeout"), header
        return
    assert not header.isrequest, header
    assert (header.epoch, header.progproc, header.seqno, header.callid, header.connid) == (
        request.epoch, request.progproc, request.seqno, request.callid, request.connid), header
    # The request's no-time-out wish comes back only when it was made.
    assert header.HasField("notimeout") == request.notimeout, (header, request)
    assert not header.HasField("notimeout") or header.notimeout, header
    # This side announces its capabilities until it knows the peer's.
    assert header.ctxcap != 0, header


class Peer:
    def __init__(self, pb):
        self.rpcheader, self.security, self.common = pb

    def request_header(self, program, procedure, seq):
        return self.rpcheader.RpcHeader(version=1, epoch=1, progproc=(program << 16) | procedure,
                                        seqno=seq, callid=seq, isrequest=True, connid=5,
                                        flags=0)

    def check_reply(self, wire, secure, key, request):
        header_bytes, message, data = read_frame(wire, secure, key)
        header = self.rpcheader.RpcHeader()
        header.ParseFromString(header_bytes)
        assert not header.isrequest, header
        assert (header.progproc, header.seqno, header.callid, header.epoch) == (
            request.progproc, request.seqno, request.callid, request.epoch), header
        assert data == b"", data
        return message

    def plain_call(self, port):
        with socket.create_connection(("127.0.0.1", port), timeout=20) as sock:
            for seq, no_timeout in ((1, False), (2, True)):
                header = self.request_header(ECHO_PROGRAM, ECHO, seq)
                if no_timeout:
                    header.notimeout = True
                text = self.common.RpcBindingRequest(text13="python plain")
                sock.sendall(plain_frame(header.SerializeToString(), text.SerializeToString(),
                                         b""))
                wire = read_wire(sock)
                reply_header = self.rpcheader.RpcHeader()
                reply_header.ParseFromString(read_frame(wire, False, None)[0])
                check_header_fields(reply_header, header)
                reply = self.common.RpcBindingRequest()
                reply.ParseFromString(self.check_reply(wire, False, None, header))
                assert reply.text13 == "python plain!", reply

    def secure_call(self, port, ticket_length_high=0):
        """`ticket_length_high` goes into the third byte of the ticket
        length, which a receiver does not read: the ticket is shorter than
        65536 bytes."""
        ticket = self.security.Ticket(expirytime=4000000000, creationtime=1000)
        ticket.usercreds.uid = 777
        ticket.usercreds.gids.append(100)
        ticket.userkey.key = USER_KEY
        with socket.create_connection(("127.0.0.1", port), timeout=20) as sock:
            # The first frame carries the ticket; it and its answer are
            # sealed with the user key.
            challenge = struct.unpack("<Q", os.urandom(8))[0]
            header = self.request_header(SECURE_SERVER_PROGRAM, CHALLENGE_RESPONSE, 1)
            auth = self.security.AuthenticationReq(challenge=challenge, peerid=1)
            first = bytearray(secure_frame(USER_KEY,
                                           sealed_ticket(self.security, ticket, SERVER_KEY),
                                           header.SerializeToString(), auth.SerializeToString(),
                                           b""))
            first[7] = ticket_length_high
            sock.sendall(bytes(first))
            answer = self.security.AuthenticationResp()
            answer.ParseFromString(self.check_reply(read_wire(sock), True, USER_KEY, header))
            assert answer.status == 0, answer
            assert answer.challengeresponse == (challenge + 1) % (1 << 64), answer
            session_key = answer.sessionkey.key
            assert len(session_key) == 32, len(session_key)
            # Later frames go sealed with the session key.
            header = self.request_header(ECHO_PROGRAM, ECHO, 2)
            text = self.common.RpcBindingRequest(text13="python secure")
            sock.sendall(secure_frame(session_key, b"", header.SerializeToString(),
                                      text.SerializeToString(), b""))
            reply = self.common.RpcBindingRequest()
            reply.ParseFromString(self.check_reply(read_wire(sock), True, session_key, header))
            assert reply.text13 == "python secure!", reply

    def serve_one(self, listener, seen):
        """Answers one echo call: text13 + " via python"."""
        sock, _ = listener.accept()
        try:
            self.answer(sock, seen)
            seen.append(sock)  # kept open until the end
        except Exception:
            sock.close()  # our call fails at once instead of timing out
            raise

    def answer(self, sock, seen):
        sock.settimeout(20)
        header_bytes, message, data = read_frame(read_wire(sock), False, None)
        request = self.rpcheader.RpcHeader()
        request.ParseFromString(header_bytes)
        seen.append(request)
        assert data == b"", data
        text = self.common.RpcBindingRequest()
        text.ParseFromString(message)
        reply = self.rpcheader.RpcHeader(version=1, epoch=request.epoch,
                                         progproc=request.progproc, seqno=request.seqno,
                                         callid=request.callid, isrequest=False,
                                         connid=request.connid, flags=0)
        answer = self.common.RpcBindingRequest(text13=text.text13 + " via python")
        sock.sendall(plain_frame(reply.SerializeToString(), answer.SerializeToString(), b""))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer", required=True)
    parser.add_argument("--proto-dir", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["protoc", "-I", args.proto_dir, "--python_out=" + tmp] +
                       [os.path.join(args.proto_dir, name) for name in
                        ("security.proto", "rpcheader.proto", "common.proto")], check=True)
        sys.path.insert(0, tmp)
        import common_pb2
        import rpcheader_pb2
        import security_pb2
        peer = Peer((rpcheader_pb2, security_pb2, common_pb2))

        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(20)
        seen = []
        server = threading.Thread(target=peer.serve_one, args=(listener, seen))
        server.start()
        plain = subprocess.Popen([args.peer, "plain", str(listener.getsockname()[1])],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        secure = subprocess.Popen([args.peer, "secure", SERVER_KEY.hex()],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            ports = []
            for ours in (plain, secure):
                words = ours.stdout.readline().split()
                assert words[:1] == ["port"], words
                ports.append(int(words[1]))
            peer.plain_call(ports[0])
            peer.secure_call(ports[1])
            peer.secure_call(ports[1], ticket_length_high=1)
            line = plain.stdout.readline().strip()
            assert line == "python result=0 text=from c++ via python", line
            server.join()
            request = seen[0]
            assert request.progproc == (ECHO_PROGRAM << 16) | ECHO, request
            check_header_fields(request)
        finally:
            for ours in (plain, secure):
                ours.stdin.close()
            for ours in (plain, secure):
                assert ours.wait(timeout=30) == 0, ours.returncode
    print("rpc call check passed")


if __name__ == "__main__":
    main()
