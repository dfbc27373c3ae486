#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# A load client of the job endpoint (/jobs) for bench/cups_follow.sh, standard library only.
#   jobs_client.py hold PORT TYPE COUNT: submits COUNT raw jobs over as many connections as the
#       per-connection limit needs, prints "held" once each is queued at CUPS, then keeps the
#       connections (and so the jobs) until killed.
#   jobs_client.py latency PORT TYPE COUNT [PDF]: COUNT jobs one after another (the PDF file,
#       else a small raw label), each timed from sending its submit to its "queued" event (CUPS
#       lists it), the next sent once it has completed; prints p50 and p99.
#   jobs_client.py labels PORT TYPE COUNT CONNECTIONS: COUNT small raw labels, at most 60
#       unfinished per connection; prints the labels per second from the first submit to the
#       last "completed".
import base64, json, os, socket, struct, sys, threading, time

PER_CONNECTION = 60  # under the endpoint's 64 unfinished jobs
LABEL = base64.b64encode(b"^XA^FO50,50^ADN,36,20^FDPrint Agent^FS^XZ\r\n").decode()


class Connection:
    def __init__(self, port, path="/jobs"):
        self.sock = socket.create_connection(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           f"Sec-WebSocket-Version: 13\r\n\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self.sock.recv(4096)
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise SystemExit("upgrade refused: " + head.decode(errors="replace"))

    def send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        n = len(payload)
        header = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                  bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536 else
                                  bytes([0x80 | 127]) + struct.pack(">Q", n))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def _need(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk

    def read(self):
        """The next text message, as JSON."""
        while True:
            self._need(2)
            opcode, n = self.buffer[0] & 0x0F, self.buffer[1] & 0x7F
            start = 2
            if n == 126:
                self._need(4); n = struct.unpack(">H", self.buffer[2:4])[0]; start = 4
            elif n == 127:
                self._need(10); n = struct.unpack(">Q", self.buffer[2:10])[0]; start = 10
            self._need(start + n)
            payload, self.buffer = self.buffer[start:start + n], self.buffer[start + n:]
            if opcode == 1:
                return json.loads(payload)


def submit(conn, job_id, type_, url):
    conn.send(json.dumps({"op": "submit", "id": job_id, "type": type_, "url": url,
                          "document": LABEL}))


def hold(port, type_, count):
    connections = []
    left = count
    while left > 0:
        conn = Connection(port)
        n = min(left, PER_CONNECTION)
        for i in range(n):
            submit(conn, f"h{i}", type_, f"held-{len(connections)}-{i}")
        connections.append((conn, n))
        left -= n
    for conn, n in connections:
        queued = 0
        while queued < n:
            event = conn.read()
            if event.get("event") == "job" and event.get("state") == "queued":
                queued += 1
            elif event.get("event") == "job" and event.get("state") in ("failed", "refused"):
                raise SystemExit(f"job failed: {event}")
    print("held", flush=True)
    while True:
        time.sleep(3600)


def labels(port, type_, count, connections):
    shares = [count // connections + (1 if i < count % connections else 0)
              for i in range(connections)]
    conns = [Connection(port) for _ in shares]
    done = []
    errors = []

    def drive(conn, n, index):
        sent = finished = 0
        try:
            while finished < n:
                while sent < n and sent - finished < PER_CONNECTION:
                    submit(conn, f"l{sent}", type_, f"label-{index}-{sent}")
                    sent += 1
                event = conn.read()
                if event.get("event") != "job":
                    continue
                state = event.get("state")
                if state == "completed":
                    finished += 1
                elif state in ("failed", "refused", "canceled", "expired"):
                    errors.append(event)
                    finished += 1
        except Exception as error:  # reported below
            errors.append(str(error))
        done.append(finished)

    start = time.monotonic()
    threads = [threading.Thread(target=drive, args=(c, n, i))
               for i, (c, n) in enumerate(zip(conns, shares))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start
    print(f"labels: {sum(done)} of {count} ended in {elapsed:.2f} s: {count / elapsed:.1f} labels/s"
          f" over {connections} connections; {len(errors)} not completed"
          + (f" (first: {errors[0]})" if errors else ""), flush=True)


def latency(port, type_, count, pdf=None):
    document = base64.b64encode(open(pdf, "rb").read()).decode() if pdf else LABEL
    conn = Connection(port)
    times = []
    for i in range(count):
        start = time.monotonic()
        conn.send(json.dumps({"op": "submit", "id": f"t{i}", "type": type_, "url": f"latency-{i}",
                              "document": document}))
        while True:
            event = conn.read()
            if event.get("event") != "job" or event.get("id") != f"t{i}":
                continue
            if event.get("state") == "queued" and len(times) == i:
                times.append(time.monotonic() - start)
            if event.get("state") == "completed":
                break  # the next job starts on a queue with nothing before it
            if event.get("state") in ("failed", "refused"):
                raise SystemExit(f"job failed: {event}")
    times.sort()
    pick = lambda q: times[min(len(times) - 1, int(q * len(times)))] * 1000
    print(f"submit to CUPS listing the job, {count} jobs: p50 {pick(0.5):.1f} ms, "
          f"p99 {pick(0.99):.1f} ms", flush=True)


if __name__ == "__main__":
    mode, port, type_, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    if mode == "hold":
        hold(port, type_, count)
    elif mode == "latency":
        latency(port, type_, count, sys.argv[5] if len(sys.argv) > 5 else None)
    else:
        labels(port, type_, count, int(sys.argv[5]) if len(sys.argv) > 5 else 4)
