#!/usr/bin/python3
"""Cross-check of the RPC frame codec with an independent Python reading of
the wire layout: frames built here must decode in C++, and frames the C++
encoder made must decode here. Python classes of the schemas are generated
with protoc into a temporary folder."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

SESSION_KEY = bytes(range(0x40, 0x60))
SERVER_KEY = bytes(range(0xA0, 0xC0))
USER_KEY = bytes(range(0x10, 0x30))


def seal(key, plain, iv):
    """IV16 | cipher text | tag16, no additional data."""
    if not plain:
        return b""
    return iv + AESGCM(key).encrypt(iv, plain, None)


def open_block(key, block):
    if not block:
        return b""
    return AESGCM(key).decrypt(block[:16], block[16:], None)


def xor(data):
    x = 0
    for b in data:
        x ^= b
    return x


def plain_frame(header, message, data):
    total = 7 + len(header) + len(message) + len(data)
    prefix = struct.pack(">IH", total, len(header)) + struct.pack("<I", len(message))[:3]
    return prefix + bytes([xor(header), xor(message)]) + header + message + data


def secure_frame(key, ticket, header, message, data):
    sealed_header = seal(key, header, os.urandom(16))
    sealed_message = seal(key, message, os.urandom(16))
    total = 11 + len(ticket) + len(sealed_header) + len(sealed_message) + len(data)
    prefix = (struct.pack(">IB", total, 1) + struct.pack("<I", len(ticket))[:3] +
              struct.pack(">H", len(sealed_header)) +
              struct.pack("<I", len(sealed_message))[:3] + bytes([0, 0]))
    return prefix + ticket + sealed_header + sealed_message + data


def sealed_ticket(security_pb2, ticket, server_key):
    """A ticket as it travels: descriptor length, descriptor, sealed ticket."""
    descriptor = security_pb2.TicketDescriptor(keytype=security_pb2.ServerKey)
    descriptor_bytes = descriptor.SerializeToString()
    return (bytes([len(descriptor_bytes)]) + descriptor_bytes +
            seal(server_key, ticket.SerializeToString(), os.urandom(16)))


def read_frame(wire, secure, key):
    """Returns (header, message, data) of one frame."""
    if secure:
        total, flag = struct.unpack(">IB", wire[:5])
        ticket_len = int.from_bytes(wire[5:8], "little")
        header_len = struct.unpack(">H", wire[8:10])[0]
        message_len = int.from_bytes(wire[10:13], "little")
        hcheck, mcheck = wire[13], wire[14]
        at = 15
        assert flag == 1, "secure-call bit"
        assert hcheck == 0 and mcheck == 0, "check bytes of encrypted parts"
    else:
        total, header_len = struct.unpack(">IH", wire[:6])
        ticket_len = 0
        message_len = int.from_bytes(wire[6:9], "little")
        hcheck, mcheck = wire[9], wire[10]
        at = 11
    assert total == len(wire) - 4, "total length"
    at += ticket_len
    header = wire[at:at + header_len]
    message = wire[at + header_len:at + header_len + message_len]
    data = wire[at + header_len + message_len:]
    if secure:
        header, message = open_block(key, header), open_block(key, message)
    else:
        assert xor(header) == hcheck and xor(message) == mcheck, "check bytes"
    return header, message, data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer", required=True)
    parser.add_argument("--proto-dir", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["protoc", "-I", args.proto_dir, "--python_out=" + tmp,
                        os.path.join(args.proto_dir, "security.proto"),
                        os.path.join(args.proto_dir, "rpcheader.proto")], check=True)
        sys.path.insert(0, tmp)
        import rpcheader_pb2
        import security_pb2

        def peer(*argv):
            return subprocess.run([args.peer] + list(argv), capture_output=True, text=True)

        # Frames of our encoder, read here.
        for secure in (False, True):
            path = os.path.join(tmp, "ours.bin")
            result = peer("encode", "secure" if secure else "plain", path, SESSION_KEY.hex())
            assert result.returncode == 0, result.stderr
            wire = open(path, "rb").read()
            header_bytes, message, data = read_frame(wire, secure, SESSION_KEY)
            header = rpcheader_pb2.RpcHeader()
            header.ParseFromString(header_bytes)
            assert header.version == 1 and header.isrequest
            assert header.progproc == (28 << 16) | 1, header.progproc
            assert (header.seqno, header.callid, header.epoch, header.connid) == (6, 41, 2, 99)
            expected = b"secure message from c++" if secure else b"plain message from c++"
            assert message == expected, message
            assert data == b"bulk data from c++", data

        # Frames built here, read by our decoder.
        header = rpcheader_pb2.RpcHeader(version=1, epoch=3, progproc=(35 << 16) | 4,
                                         seqno=12, callid=8, isrequest=True, connid=5,
                                         flags=0)
        wire = plain_frame(header.SerializeToString(), b"python plain", b"python data")
        path = os.path.join(tmp, "theirs.bin")
        open(path, "wb").write(wire)
        result = peer("decode", "plain", path)
        assert result.returncode == 0, result.stdout + result.stderr
        assert result.stdout.strip() == "progproc=%d seqno=12 message=%s data=%s" % (
            (35 << 16) | 4, b"python plain".hex(), b"python data".hex()), result.stdout

        # A secure first request: the ticket sealed with the server key, the
        # header (with the session key) and message with the ticket's user key.
        ticket = security_pb2.Ticket(expirytime=4000000000, creationtime=1000)
        ticket.usercreds.uid = 777
        ticket.userkey.key = USER_KEY
        header.sessionkey.key = SESSION_KEY
        wire = secure_frame(USER_KEY, sealed_ticket(security_pb2, ticket, SERVER_KEY),
                            header.SerializeToString(), b"python secure", b"")
        open(path, "wb").write(wire)
        result = peer("decode", "secure", path, SESSION_KEY.hex(), SERVER_KEY.hex())
        assert result.returncode == 0, result.stdout + result.stderr
        assert result.stdout.strip() == "progproc=%d seqno=12 message=%s data=" % (
            (35 << 16) | 4, b"python secure".hex()), result.stdout

        # One altered byte of the sealed message is refused.
        tampered = wire[:-1] + bytes([wire[-1] ^ 1])
        open(path, "wb").write(tampered)
        result = peer("decode", "secure", path, SESSION_KEY.hex(), SERVER_KEY.hex())
        assert result.returncode == 1 and "error=message undecryptable" in result.stdout, \
            result.stdout
    print("frame cross-check passed")


if __name__ == "__main__":
    main()
