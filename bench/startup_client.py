#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# Start-up timing for bench/startup.sh, standard library only:
#   startup_client.py PORT TYPE PDF TITLE COMMAND...
# runs COMMAND (the agent), and prints the milliseconds from its exec to the first TCP connect
# to PORT that succeeds, and to the moment the CUPS server (CUPS_SERVER, a socket path) lists
# a job titled TITLE, after one job with PDF was sent to /printer as type TYPE.
#   startup_client.py lp PDF TITLE QUEUE: the same for `lp` of that file (the floor).
import base64, getpass, json, os, socket, struct, subprocess, sys, time

sys.path.insert(0, os.path.dirname(__file__))
from jobs_client import Connection  # noqa: E402


def ipp_get_jobs():
    """Raw answer of an IPP Get-Jobs (all jobs) to the CUPS server's socket."""
    def attr(tag, name, value):
        return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value
    body = (struct.pack(">BBHI", 2, 0, 0x000A, 1) + b"\x01" +
            attr(0x47, b"attributes-charset", b"utf-8") +
            attr(0x48, b"attributes-natural-language", b"en") +
            attr(0x45, b"printer-uri", b"ipp://localhost/") +
            # Job names are private to their owner: ask as the user who submits them.
            attr(0x42, b"requesting-user-name", getpass.getuser().encode()) +
            attr(0x44, b"which-jobs", b"all") +
            attr(0x44, b"requested-attributes", b"job-name") + b"\x03")
    sock = socket.socket(socket.AF_UNIX)
    sock.connect(os.environ["CUPS_SERVER"])
    sock.sendall(b"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
                 b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    answer = b""
    while chunk := sock.recv(65536):
        answer += chunk
    sock.close()
    return answer


def wait_for_job(title, started):
    while title.encode() not in ipp_get_jobs():
        time.sleep(0.001)
    return (time.monotonic() - started) * 1000


def agent(port, type_, pdf, title, command):
    document = base64.b64encode(open(pdf, "rb").read()).decode()
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            break
        except OSError:
            time.sleep(0.0005)
    accepting = (time.monotonic() - started) * 1000
    conn = Connection(port, "/printer")
    conn.send(json.dumps({"type": type_, "url": title, "fileContent": document}))
    reply = conn.read()
    replied = (time.monotonic() - started) * 1000
    at_cups = wait_for_job(title, started)
    process.terminate()
    process.wait()
    print(f"agent: accepting {accepting:.1f} ms, reply {replied:.1f} ms "
          f"(status {reply.get('status')}), job at CUPS {at_cups:.1f} ms")


def lp(pdf, title, queue):
    started = time.monotonic()
    subprocess.run(["lp", "-d", queue, "-t", title, pdf], stdout=subprocess.DEVNULL, check=True)
    print(f"lp:    job at CUPS {wait_for_job(title, started):.1f} ms")


if sys.argv[1] == "lp":
    lp(*sys.argv[2:5])
else:
    agent(int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
