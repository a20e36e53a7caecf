#!/usr/bin/python3
"""HTTPS token endpoint of the simulated cluster's location servers.

Usage: sso_token_server.py ADDRESS PORT CERT KEY MODE LOG
MODE: ok (ticket and a renewed token), ticket-only, refuse (error code 13),
forbidden (HTTP 403), or file:PATH (the ticket text is the content of PATH,
a ticket the cluster minted). Every token received is appended to LOG.
Prints "ready" once it listens. Reads and writes its messages with its own
small wire code.
"""
import base64
import http.server
import ssl
import sys


def varint(value):
    out = bytearray()
    value &= (1 << 64) - 1
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def read_varint(data, at):
    result, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        result |= (byte & 0x7F) << shift
        if not byte & 0x80:
            return result, at
        shift += 7


def fields(data):
    at = 0
    while at < len(data):
        tag, at = read_varint(data, at)
        number, kind = tag >> 3, tag & 7
        if kind == 0:
            value, at = read_varint(data, at)
        elif kind == 2:
            length, at = read_varint(data, at)
            value = data[at:at + length]
            at += length
        else:
            raise ValueError("unexpected wire type")
        yield number, value


def text_field(number, text):
    raw = text.encode()
    return varint((number << 3) | 2) + varint(len(raw)) + raw


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        token = ""
        for number, value in fields(base64.b64decode(body)):
            if number == 2:
                token = value.decode()
        with open(LOG, "a") as log:
            log.write(self.path + " " + token + "\n")
        if MODE == "forbidden":
            self.send_response(403)
            self.end_headers()
            return
        if MODE == "refuse":
            reply = text_field(1, "token refused") + varint(2 << 3) + varint(13)
        elif MODE.startswith("file:"):
            with open(MODE[5:]) as ticket:
                reply = varint(2 << 3) + varint(0) + text_field(3, ticket.read().strip())
        else:
            reply = varint(2 << 3) + varint(0) + text_field(3, "TICKET-" + token)
            if MODE == "ok":
                reply += text_field(4, token + "-renewed")
        encoded = base64.b64encode(reply)
        self.send_response(200)
        self.send_header("Content-Length", str(len(encoded)))
        self.end_headers()
        self.wfile.write(encoded)


ADDRESS, PORT, CERT, KEY, MODE, LOG = sys.argv[1:7]
server = http.server.HTTPServer((ADDRESS, int(PORT)), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
