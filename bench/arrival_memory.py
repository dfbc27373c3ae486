#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# For bench/arrival_memory.sh: opens CONNECTIONS WebSocket connections to /printer on PORT and
# sends on each all but the last byte of one SIZE-byte text message, as fast as the agent reads;
# prints "sent N" per connection as it finishes (or stops being read), then holds them until
# killed. Standard library only.
import os, socket, struct, sys, threading

port, connections, size = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
CHUNK = b"A" * (1 << 20)


def hold(index):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.sendall(b"GET /printer HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 b"Sec-WebSocket-Version: 13\r\n\r\n")
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += sock.recv(4096)
    # Mask 0: the payload goes as it is.
    sock.sendall(bytes([0x81, 0x80 | 127]) + struct.pack(">Q", size) + b"\0\0\0\0")
    sock.settimeout(5)
    sent = 0
    try:
        while sent < size - 1:
            sent += sock.send(CHUNK[: min(len(CHUNK), size - 1 - sent)])
    except socket.timeout:
        pass  # the agent reads no more: its arrival budget is full
    print(f"sent {index} {sent}", flush=True)
    threading.Event().wait()


for i in range(connections):
    threading.Thread(target=hold, args=(i,), daemon=True).start()
threading.Event().wait()
