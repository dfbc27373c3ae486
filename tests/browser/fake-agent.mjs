// SPDX-License-Identifier: Apache-2.0
// A stand-in for the agent in tests of the client: GET /status answers what the test says, and
// WebSocket endpoints hand each connection to the test, which reads the client's messages and
// writes the agent's. Just enough of WebSocket for that: no extensions, frames up to 2^53.
import crypto from "node:crypto";
import http from "node:http";
import { once } from "node:events";

const GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

function frame(opcode, payload) {
  const length = payload.length;
  const header =
    length < 126
      ? Buffer.from([0x80 | opcode, length])
      : length < 0x10000
        ? Buffer.from([0x80 | opcode, 126, length >> 8, length & 0xff])
        : Buffer.concat([Buffer.from([0x80 | opcode, 127]), bigEndian64(length)]);
  return Buffer.concat([header, payload]);
}

function bigEndian64(value) {
  const bytes = Buffer.alloc(8);
  bytes.writeBigUInt64BE(BigInt(value));
  return bytes;
}

/** One client connection: next() resolves with its next message, {text} or {bytes}. */
class FakeConnection {
  constructor(socket, path) {
    this.path = path;
    this.closed = false;
    this._socket = socket;
    this._buffer = Buffer.alloc(0);
    this._fragments = null; // {opcode, parts} of a message arriving in pieces
    this._messages = [];
    this._waiters = [];
    socket.on("data", (chunk) => this._read(chunk));
    socket.on("close", () => {
      this.closed = true;
      for (const waiter of this._waiters.splice(0)) waiter.reject(new Error("connection closed"));
    });
    socket.on("error", () => {});
  }

  next() {
    if (this._messages.length > 0) return Promise.resolve(this._messages.shift());
    if (this.closed) return Promise.reject(new Error("connection closed"));
    return new Promise((resolve, reject) => this._waiters.push({ resolve, reject }));
  }

  /** The next message as JSON (fails the test on anything else). */
  async nextJson() {
    const message = await this.next();
    if (message.text === undefined) throw new Error("expected a text message");
    return JSON.parse(message.text);
  }

  send(value) {
    const text = typeof value === "string" ? value : JSON.stringify(value);
    this._socket.write(frame(1, Buffer.from(text, "utf8")));
  }

  close(code = 1001) {
    const payload = Buffer.from([code >> 8, code & 0xff]);
    this._socket.end(frame(8, payload));
  }

  _read(chunk) {
    this._buffer = Buffer.concat([this._buffer, chunk]);
    for (;;) {
      const b = this._buffer;
      if (b.length < 2) return;
      const fin = (b[0] & 0x80) !== 0;
      const opcode = b[0] & 0x0f;
      let length = b[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (b.length < 4) return;
        length = b.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (b.length < 10) return;
        length = Number(b.readBigUInt64BE(2));
        offset = 10;
      }
      const masked = (b[1] & 0x80) !== 0;
      const end = offset + (masked ? 4 : 0) + length;
      if (b.length < end) return;
      const payload = Buffer.from(b.subarray(end - length, end));
      if (masked) {
        for (let i = 0; i < length; ++i) payload[i] ^= b[offset + (i & 3)];
      }
      this._buffer = b.subarray(end);
      this._frame(fin, opcode, payload);
    }
  }

  _frame(fin, opcode, payload) {
    if (opcode === 8) {
      if (!this._socket.writableEnded) this._socket.end(frame(8, payload.subarray(0, 2)));
      return;
    }
    if (opcode === 9) {
      this._socket.write(frame(10, payload));
      return;
    }
    if (opcode === 10) return;
    if (opcode !== 0) this._fragments = { opcode, parts: [] };
    this._fragments.parts.push(payload);
    if (!fin) return;
    const { opcode: kind, parts } = this._fragments;
    this._fragments = null;
    const data = Buffer.concat(parts);
    const message = kind === 1 ? { text: data.toString("utf8") } : { bytes: data };
    const waiter = this._waiters.shift();
    if (waiter) waiter.resolve(message);
    else this._messages.push(message);
  }
}

/**
 * Starts the fake agent on a free port of 127.0.0.1.
 * @param {{status?: object|null, endpoints?: Object<string, (c: FakeConnection) => void>}} o
 *   status: GET /status's JSON (null: 404, as agents before it; "held": never answered, as a
 *   browser holds a request while it asks the user); endpoints: the WebSocket paths served,
 *   each called with every new connection (other paths are refused with 404)
 * @returns {Promise<{port: number, connections: FakeConnection[], close: () => Promise<void>}>}
 */
export async function startFakeAgent({ status = null, endpoints = {} } = {}) {
  const connections = [];
  const server = http.createServer((request, response) => {
    if (request.url === "/status" && status === "held") return;
    if (request.url === "/status" && status) {
      response.writeHead(200, {
        "Content-Type": "application/json",
        "Access-Control-Allow-Origin": "*",
      });
      response.end(JSON.stringify(status));
      return;
    }
    response.writeHead(404).end();
  });
  server.on("upgrade", (request, socket) => {
    const handler = endpoints[request.url];
    if (!handler) {
      socket.end("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const accept = crypto
      .createHash("sha1")
      .update(request.headers["sec-websocket-key"] + GUID)
      .digest("base64");
    socket.write(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    const connection = new FakeConnection(socket, request.url);
    connections.push(connection);
    handler(connection);
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return {
    port: server.address().port,
    connections,
    async close() {
      for (const connection of connections) connection._socket.destroy();
      server.close();
      server.closeAllConnections();
      await once(server, "close");
    },
  };
}
