// SPDX-License-Identifier: Apache-2.0
// Client of the Print Agent's WebSocket endpoint (ws://HOST:PORT/printer) for web pages.
// No dependencies; an ES module. The agent answers every message exactly once, in order, so
// replies are matched to jobs by their order on the connection. When it cannot connect, it
// asks the agent's status page and the browser why, so that a page can say what to do.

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
  /**
   * @param {string} message
   * @param {string} reason "not-running", "browser-blocked", "insecure-page",
   *   "origin-not-allowed", "agent-too-old", "connection-lost" or "closed"
   * @param {object|null} diagnosis what diagnose() found, when the client asked
   */
  constructor(message, reason, diagnosis = null) {
    super(message);
    this.name = "PrintAgentError";
    this.reason = reason;
    this.diagnosis = diagnosis;
  }
}

// Names and addresses of this computer itself (loopback); Chrome never asks before a page of
// this computer connects to another address of it.
function isLoopbackHost(host) {
  const name = host.toLowerCase().replace(/^\[(.*)\]$/, "$1");
  return (
    name === "localhost" ||
    name.endsWith(".localhost") ||
    name === "::1" ||
    /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(name)
  );
}

// Whether the page itself comes from this computer (or from a file); true outside a page.
function pageIsLocal() {
  const page = globalThis.location;
  return !page || page.protocol === "file:" || isLoopbackHost(page.hostname);
}

// The browser's Local Network Access permission for the page: "denied" when one of the names
// is denied, else "prompt" when one still asks, else "granted"; null when the browser knows
// none of them (it does not restrict such connections).
async function networkPermission(names) {
  const permissions = globalThis.navigator?.permissions;
  if (!permissions?.query) return null;
  const states = [];
  for (const name of names) {
    try {
      states.push((await permissions.query({ name })).state);
    } catch (error) {
      // a name this browser does not know
    }
  }
  return ["denied", "prompt", "granted"].find((state) => states.includes(state)) ?? null;
}

// Whether the frame the page runs in is denied the loopback feature (an iframe without
// allow="loopback-network"): the browser then refuses without asking.
function frameForbidsLoopback() {
  const policy = globalThis.document?.permissionsPolicy ?? globalThis.document?.featurePolicy;
  if (!policy?.features) return false;
  const known = policy.features();
  const names = ["loopback-network", "local-network-access"].filter((n) => known.includes(n));
  return names.length > 0 && !names.some((name) => policy.allowsFeature(name));
}

// What a pre-status agent spoke: the first version of the print protocol.
const STATUS_OF_OLDER_AGENT = { protocols: { printer: { path: "/printer", version: 1 } } };

const HELP = {
  ok: "",
  "not-running": "Start Print Agent on this computer, and check that it listens on this port.",
  "browser-blocked":
    "Allow this site in the browser's prompt \u201cAccess other apps and services on this " +
    "device\u201d, or in its site settings (the icon left of the address), then reload the " +
    "page. An administrator can allow it for everyone with print-agent browser-policy.",
  "insecure-page":
    "Serve the page over https: the browser does not let http:// pages of other computers " +
    "connect to this device (unless an administrator allows the site with print-agent " +
    "browser-policy).",
  "origin-not-allowed":
    "Add this site under Allowed web sites in Print Agent's settings " +
    "(print-agent access --allowed-origins).",
  "agent-too-old": "Update Print Agent.",
};

export class PrintAgentClient {
  /**
   * @param {{host?: string, port?: number, reconnect?: boolean, minRetryDelay?: number,
   *          maxRetryDelay?: number, requires?: Object<string, number>,
   *          WebSocket?: typeof WebSocket}} options requires: the least version of each agent
   *          protocol the page needs (diagnose() calls a lesser agent too old)
   */
  constructor({
    host = "127.0.0.1",
    port = 12212,
    reconnect = true,
    minRetryDelay = 500,
    maxRetryDelay = 30000,
    requires = { printer: 1 },
    WebSocket: WebSocketClass = globalThis.WebSocket,
  } = {}) {
    this.host = host;
    this.port = port;
    const address = `${host.includes(":") ? `[${host}]` : host}:${port}`;
    this.url = `ws://${address}/printer`;
    this._statusUrl = `http://${address}/status`;
    this._requires = requires;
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

  /**
   * Opens the connection (print() does this itself). Rejects with a PrintAgentError whose
   * reason says why it cannot connect (diagnose() is asked only after the failure).
   */
  async connect() {
    this._closed = false;
    try {
      return await this._open();
    } catch (error) {
      if (error.reason !== "not-running") throw error;
      const diagnosis = await this.diagnose().catch(() => null);
      if (diagnosis?.reason === "ok") return this._open(); // the agent has just started
      if (diagnosis && diagnosis.reason !== "not-running") {
        throw new PrintAgentError(diagnosis.message, diagnosis.reason, diagnosis);
      }
      // Not running: the same error (pages match its message), with the diagnosis.
      error.diagnosis = diagnosis;
      throw error;
    }
  }

  /**
   * Why the page can or cannot print through the agent, as
   * {reason, message, help, permission, agent}: reason "ok", "not-running", "browser-blocked",
   * "insecure-page", "origin-not-allowed" or "agent-too-old"; help what the user can do;
   * permission the browser's Local Network Access state ("granted", "prompt", "denied", or
   * null where the browser has none); agent the agent's status page, when it let this page
   * read it. Makes a few requests to the agent; print() never needs it.
   * @param {{requires?: Object<string, number>}} options the least protocol versions needed
   */
  async diagnose({ requires = this._requires } = {}) {
    const loopback = isLoopbackHost(this.host);
    const seen = await this._probe(loopback);
    // Asked after the requests, which may have shown the browser's prompt.
    const permission = await networkPermission(
      loopback
        ? ["loopback-network", "local-network-access"]
        : ["local-network", "local-network-access"],
    );
    const result = (reason, message, agent = null, help = HELP[reason]) => ({
      reason,
      message,
      help,
      permission,
      agent,
    });
    if (seen.readable || seen.opens) return this._judgeAgent(seen.status, requires, result);
    if (seen.answers) {
      const origin = globalThis.location?.origin;
      const site = origin && origin !== "null" ? origin : "this page";
      return result("origin-not-allowed", `Print Agent does not let ${site} print`);
    }
    if (permission !== null) {
      if (frameForbidsLoopback()) {
        return result(
          "browser-blocked",
          "The browser does not let this frame connect to Print Agent",
          null,
          "The page that embeds this one must give its iframe " +
            'allow="loopback-network; local-network-access".',
        );
      }
      if (globalThis.location?.protocol === "http:" && !pageIsLocal()) {
        return result(
          "insecure-page",
          "The browser does not let this http:// page connect to Print Agent",
        );
      }
      // "prompt" after a failed request: the prompt was dismissed. A page of this computer is
      // never asked about, so there nothing answered.
      if (permission === "denied" || (permission === "prompt" && !pageIsLocal())) {
        return result(
          "browser-blocked",
          permission === "denied"
            ? "The browser blocks this page from connecting to Print Agent"
            : "The browser has not allowed this page to connect to Print Agent",
        );
      }
    }
    return result("not-running", this._notRunning().message);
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
    this._dropped(new PrintAgentError("The Print Agent connection was closed", "closed"));
  }

  _notRunning() {
    return new PrintAgentError(
      `Print Agent is not running on ${this.host}:${this.port}`,
      "not-running",
    );
  }

  // The agent seen through its status (null: one from before the status page): "agent-too-old"
  // when it lacks a protocol version the page needs, else "ok".
  _judgeAgent(status, requires, result) {
    const facts = status ?? STATUS_OF_OLDER_AGENT;
    const missing = Object.entries(requires).filter(
      ([name, version]) => !((facts.protocols?.[name]?.version ?? 0) >= version),
    );
    const named = status?.version ? `Print Agent ${status.version}` : "Print Agent";
    if (missing.length > 0) {
      const needed = missing.map(([name, version]) => `${name} ${version}`).join(", ");
      return result(
        "agent-too-old",
        `${named} is too old for this page (it needs ${needed})`,
        status,
      );
    }
    if (status && status.acceptsJobs === false) {
      return result(
        "ok",
        `${named} is running, but no printer is set up in it yet`,
        status,
        "Add a printer in Print Agent's settings.",
      );
    }
    return result("ok", `${named} is running and lets this page print`, status);
  }

  // What the agent's address answers, with as few requests as it takes: the status page read
  // (status null for an agent from before it), else whether anything answers at all (an
  // opaque request) and then whether a print connection opens.
  async _probe(loopback) {
    // The address space tells Chrome to ask the user before the request, where it would fail.
    const request = { cache: "no-store", ...(loopback ? { targetAddressSpace: "loopback" } : {}) };
    try {
      const response = await fetch(this._statusUrl, request);
      const status = response.ok ? await response.json().catch(() => null) : null;
      return { readable: true, status };
    } catch (error) {
      // not readable by this page, or nothing answered: told apart below
    }
    try {
      await fetch(this._statusUrl, { ...request, mode: "no-cors" });
    } catch (error) {
      return { answers: false };
    }
    // The agent answers but does not let this page read: an origin it refuses (the print
    // connection is refused too), or an agent from before the status page (it opens).
    return { answers: true, opens: await this._socketOpens(), status: null };
  }

  // Whether a print connection opens (closed again at once).
  _socketOpens() {
    return new Promise((resolve) => {
      let socket;
      try {
        socket = new this._WebSocket(this.url);
      } catch (error) {
        resolve(false);
        return;
      }
      socket.onopen = () => {
        socket.onclose = null;
        socket.close(1000);
        resolve(true);
      };
      socket.onclose = () => resolve(false);
      socket.onerror = () => {};
    });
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
        // The browser refuses the address outright (e.g. ws:// of another host from https).
        const reason = error.name === "SecurityError" ? "browser-blocked" : "not-running";
        reject(new PrintAgentError(`Cannot connect to Print Agent: ${error.message}`, reason));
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
          new PrintAgentError(
            "The connection to Print Agent was lost before it replied",
            "connection-lost",
          ),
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
