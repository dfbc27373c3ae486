// SPDX-License-Identifier: Apache-2.0
// Client of the Print Agent's WebSocket endpoint (ws://HOST:PORT/printer) for web pages.
// No dependencies; an ES module. The agent answers every message exactly once, in order, so
// replies are matched to jobs by their order on the connection.

const FALLBACK_REPLY = '{status:1,message:"ERROR"}';
const BASE64_CHUNK = 0x6000; // bytes per step: a multiple of 3, small enough for fromCharCode

/** Standard Base64 with "=" padding and no line breaks, of the bytes. */
export function bytesToBase64(bytes) {
  let text = "";
  for (let start = 0; start < bytes.length; start += BASE64_CHUNK) {
    text += btoa(String.fromCharCode.apply(null, bytes.subarray(start, start + BASE64_CHUNK)));
  }
  return text;
}

/** The job's document as Base64 text: from a Blob, an ArrayBuffer, a typed array or text. */
async function documentToBase64(pdf) {
  if (typeof pdf === "string") return pdf;
  if (typeof Blob !== "undefined" && pdf instanceof Blob) {
    return bytesToBase64(new Uint8Array(await pdf.arrayBuffer()));
  }
  if (pdf instanceof ArrayBuffer) return bytesToBase64(new Uint8Array(pdf));
  if (ArrayBuffer.isView(pdf)) {
    return bytesToBase64(new Uint8Array(pdf.buffer, pdf.byteOffset, pdf.byteLength));
  }
  throw new TypeError("pdf must be a Blob, an ArrayBuffer, a Uint8Array or Base64 text");
}

/** A reply's text as {status, message}; the agent's fallback text is not JSON. */
function parseReply(text) {
  if (text === FALLBACK_REPLY) return { status: 1, message: "ERROR" };
  try {
    const reply = JSON.parse(text);
    if (reply && typeof reply.status === "number" && typeof reply.message === "string") {
      return { status: reply.status, message: reply.message };
    }
  } catch (error) {
    // falls through
  }
  return { status: 1, message: `Unexpected reply from Print Agent: ${text}` };
}

export class PrintAgentError extends Error {
  constructor(message) {
    super(message);
    this.name = "PrintAgentError";
  }
}

export class PrintAgentClient {
  /**
   * @param {{host?: string, port?: number, reconnect?: boolean, minRetryDelay?: number,
   *          maxRetryDelay?: number, WebSocket?: typeof WebSocket}} options
   */
  constructor({
    host = "127.0.0.1",
    port = 12212,
    reconnect = true,
    minRetryDelay = 500,
    maxRetryDelay = 30000,
    WebSocket: WebSocketClass = globalThis.WebSocket,
  } = {}) {
    this.host = host;
    this.port = port;
    this.url = `ws://${host.includes(":") ? `[${host}]` : host}:${port}/printer`;
    this._reconnect = reconnect;
    this._minRetryDelay = minRetryDelay;
    this._maxRetryDelay = maxRetryDelay;
    this._retryDelay = minRetryDelay;
    this._WebSocket = WebSocketClass;
    this._socket = null;
    this._opening = null; // promise of the open socket while connecting
    this._pending = []; // {resolve, reject} per job sent, in order
    this._retryTimer = null;
    this._closed = false;
    this.onstatechange = null; // (connected: boolean) => void
  }

  /** Whether a connection to the agent is open. */
  get connected() {
    return this._socket !== null && this._socket.readyState === 1;
  }

  /** Opens the connection (print() does this itself). Rejects when the agent is not running. */
  connect() {
    this._closed = false;
    return this._open();
  }

  /**
   * Sends one job; resolves with the agent's reply {status, message} (status 0: accepted and
   * scheduled). Rejects with a PrintAgentError when the agent cannot be reached or the
   * connection drops before the reply; such a job is not sent again, since it may have printed.
   * @param {{type: string, url?: string, pdf: Blob|ArrayBuffer|ArrayBufferView|string}} job
   */
  async print({ type, url = "", pdf }) {
    if (typeof type !== "string") throw new TypeError("type must be text");
    if (typeof url !== "string") throw new TypeError("url must be text");
    const fileContent = await documentToBase64(pdf);
    const socket = await this.connect();
    if (socket.readyState !== 1) throw this._notRunning();
    return new Promise((resolve, reject) => {
      this._pending.push({ resolve, reject });
      socket.send(JSON.stringify({ type, url, fileContent }));
    });
  }

  /** Closes the connection and stops reconnecting; jobs waiting for a reply are rejected. */
  close() {
    this._closed = true;
    clearTimeout(this._retryTimer);
    this._retryTimer = null;
    if (this._socket) this._socket.close(1000);
    this._dropped(new PrintAgentError("The Print Agent connection was closed"));
  }

  _notRunning() {
    return new PrintAgentError(`Print Agent is not running on ${this.host}:${this.port}`);
  }

  _open() {
    if (this.connected) return Promise.resolve(this._socket);
    if (this._opening) return this._opening;
    clearTimeout(this._retryTimer);
    this._retryTimer = null;
    this._opening = new Promise((resolve, reject) => {
      let socket;
      try {
        socket = new this._WebSocket(this.url);
      } catch (error) {
        this._opening = null;
        reject(new PrintAgentError(`Cannot connect to Print Agent: ${error.message}`));
        return;
      }
      let opened = false;
      socket.onopen = () => {
        opened = true;
        this._socket = socket;
        this._opening = null;
        this._retryDelay = this._minRetryDelay;
        if (this.onstatechange) this.onstatechange(true);
        resolve(socket);
      };
      socket.onmessage = (event) => this._received(event.data);
      socket.onclose = () => {
        if (!opened) {
          this._opening = null;
          reject(this._notRunning());
          this._scheduleReconnect();
          return;
        }
        if (this._socket === socket) this._socket = null;
        this._dropped(
          new PrintAgentError("The connection to Print Agent was lost before it replied"),
        );
        if (this.onstatechange) this.onstatechange(false);
        this._scheduleReconnect();
      };
      socket.onerror = () => {}; // onclose follows and says what happened
    });
    return this._opening;
  }

  _received(data) {
    const job = this._pending.shift();
    if (!job) return;
    if (typeof data === "string") {
      job.resolve(parseReply(data));
    } else {
      new Blob([data]).text().then((text) => job.resolve(parseReply(text)));
    }
  }

  _dropped(error) {
    const pending = this._pending;
    this._pending = [];
    for (const job of pending) job.reject(error);
  }

  // Reconnects in the background, waiting longer after each failure (up to maxRetryDelay).
  _scheduleReconnect() {
    if (!this._reconnect || this._closed || this._retryTimer) return;
    const delay = this._retryDelay;
    this._retryDelay = Math.min(this._retryDelay * 2, this._maxRetryDelay);
    this._retryTimer = setTimeout(() => {
      this._retryTimer = null;
      if (!this._closed && !this.connected) this._open().catch(() => {});
    }, delay);
  }
}

export default PrintAgentClient;
