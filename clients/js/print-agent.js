// SPDX-License-Identifier: Apache-2.0
// Client of the Print Agent for web pages; no dependencies, an ES module. It speaks two
// WebSocket endpoints of the agent:
// - ws://HOST:PORT/jobs (submit(), printers()): one connection for all jobs, on which the agent
//   reports each job's states to its end and the printers' readiness;
// - ws://HOST:PORT/printer (print(), and submit() with agents without /jobs): the agent answers
//   every message exactly once, in order, so replies are matched to jobs by their order.
// When it cannot connect, it asks the agent's status page and the browser why, so that a page
// can say what to do. Browsers differ there: Chromium asks the user before a page of a web site
// connects to this device, requests and WebSockets alike, and refuses http:// pages of other
// computers outright; Firefox asks before requests once something answers (WebSockets only from
// version 154), also for http:// pages.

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

/** The job's document as bytes (to go in a binary frame), or as Base64 text when it is text. */
async function pdfDocument(pdf) {
  if (typeof pdf === "string") return { text: pdf };
  if (typeof Blob !== "undefined" && pdf instanceof Blob) {
    return { bytes: new Uint8Array(await pdf.arrayBuffer()) };
  }
  if (pdf instanceof ArrayBuffer) return { bytes: new Uint8Array(pdf) };
  if (ArrayBuffer.isView(pdf)) {
    return { bytes: new Uint8Array(pdf.buffer, pdf.byteOffset, pdf.byteLength) };
  }
  throw new TypeError("pdf must be a Blob, an ArrayBuffer, a Uint8Array or Base64 text");
}

/**
 * Text as the bytes a raw printer gets: one byte per character when every character is below
 * 256 (Latin-1, so "\xNN" escapes in ZPL or ESC/POS text stay single bytes), else UTF-8.
 */
export function textToBytes(text) {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) {
    const code = text.charCodeAt(i);
    if (code > 0xff) return new TextEncoder().encode(text);
    bytes[i] = code;
  }
  return bytes;
}

/** Data for a raw printer as bytes: text (see textToBytes) or the same kinds as a PDF. */
async function rawDocument(data) {
  if (typeof data === "string") return { bytes: textToBytes(data) };
  try {
    return await pdfDocument(data);
  } catch (error) {
    throw new TypeError("data must be a Blob, an ArrayBuffer, a Uint8Array or text");
  }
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
   *   "origin-not-allowed", "agent-too-old", "connection-lost" or "closed"; for a job that
   *   ended without printing "refused", "canceled", "expired" or the agent's failure reason
   * @param {object|null} diagnosis what diagnose() found, when the client asked
   * @param {string|null} state the job's last state, for a job's error
   */
  constructor(message, reason, diagnosis = null, state = null) {
    super(message);
    this.name = "PrintAgentError";
    this.reason = reason;
    this.diagnosis = diagnosis;
    this.state = state;
  }
}

// Calls each listener; one that throws is reported without keeping the others from the event.
function emit(listeners, name, value) {
  for (const listener of [...(listeners.get(name) ?? [])]) {
    try {
      listener(value);
    } catch (error) {
      setTimeout(() => {
        throw error;
      });
    }
  }
}

function addListener(listeners, name, listener) {
  if (typeof listener !== "function") throw new TypeError("listener must be a function");
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(listener);
}

// The states that end a job, and the reason its error carries (failed: the agent's).
const END_REASONS = {
  refused: "refused",
  failed: "failed",
  canceled: "canceled",
  expired: "expired",
};
const END_MESSAGES = {
  refused: "Print Agent refused the job",
  failed: "The job failed",
  canceled: "The job was canceled",
  expired: "The job expired before it printed",
};

/**
 * One job of submit(). Its state follows the agent's events: "pending" until the agent says
 * more, then "accepted", "laidOut", "queued", "printing" and one of "completed", "refused",
 * "failed", "canceled" or "expired".
 */
export class PrintAgentJob {
  constructor(client, id) {
    this.id = id;
    this.state = "pending";
    this.pages = null; // pages laid out, once known
    this.cupsJobId = null; // the job's number at CUPS, once queued
    this.reason = null; // why it is held back (queued) or failed, from the last event
    this.message = null;
    this._client = client;
    this._listeners = new Map();
    this._sent = false; // the agent has (or may have) the job
    this._finished = false;
    this.accepted = new Promise((resolve, reject) => {
      this._accept = resolve;
      this._refuse = reject;
    });
    this.done = new Promise((resolve, reject) => {
      this._complete = resolve;
      this._fail = reject;
    });
    // A page may wait for one promise alone: the other one's rejection is not an error.
    this.accepted.catch(() => {});
    this.done.catch(() => {});
  }

  /** Whether the job has ended (its done promise is settled). */
  get finished() {
    return this._finished;
  }

  /**
   * Calls listener(event) for each job event, or for the events of one state when name is a
   * state ("queued"...); event is the agent's {id, state, pages?, cupsJobId?, reason?,
   * message?}. Returns a function that removes the listener.
   */
  on(name, listener) {
    addListener(this._listeners, name, listener);
    return () => this._listeners.get(name)?.delete(listener);
  }

  /**
   * Asks the agent to cancel the job, also at CUPS; the "canceled" event answers it (a job
   * that ends otherwise first ends so). A job not yet sent ends canceled at once. Does
   * nothing for a finished job, or for one an agent without /jobs has taken.
   */
  cancel() {
    if (this._finished) return;
    if (!this._sent) {
      this._event({ event: "job", id: this.id, state: "canceled" });
      return;
    }
    this._client._cancel(this);
  }

  // One state event of the agent (or of the client, for a job it never sent).
  _event(event) {
    if (this._finished) return;
    this.state = event.state;
    if (typeof event.pages === "number") this.pages = event.pages;
    if (typeof event.cupsJobId === "number") this.cupsJobId = event.cupsJobId;
    this.reason = event.reason ?? null;
    this.message = event.message ?? null;
    if (event.state === "accepted") this._accept();
    emit(this._listeners, "state", event);
    emit(this._listeners, event.state, event);
    if (event.state === "completed") {
      this._settle();
      const result = { state: "completed" };
      if (this.pages !== null) result.pages = this.pages;
      if (this.cupsJobId !== null) result.cupsJobId = this.cupsJobId;
      this._complete(result);
    } else if (event.state in END_REASONS) {
      const reason = (event.state === "failed" && event.reason) || END_REASONS[event.state];
      const message = event.message || END_MESSAGES[event.state];
      this._end(new PrintAgentError(message, reason, null, event.state));
    }
  }

  // Ends the job with an error, unless it has ended; accepted rejects too unless resolved.
  _end(error) {
    if (this._finished) return;
    this._settle();
    this._refuse(error);
    this._fail(error);
  }

  _settle() {
    this._finished = true;
    this._client._forget(this);
  }
}

// Names and addresses of this computer itself (loopback); no browser asks before a page of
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

// Whether the browser follows Chromium's Local Network Access rules: it asks the user before
// it connects (so a failure while the permission still says "prompt" means the prompt was
// dismissed), and it refuses pages that are not secure contexts without asking. Firefox
// instead connects first and asks only once something answers, and asks non-secure pages
// too. The two look the same to a page whose connection failed (a user's block and Chromium's
// refusal both read "denied"), so this asks the browser for the feature that comes with
// Chromium's rules, the targetAddressSpace of a request, rather than for its name.
function followsChromiumNetworkRules() {
  return typeof Request !== "undefined" && "targetAddressSpace" in Request.prototype;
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

// How long submit() waits for GET /status before it asks the job connection itself, and how
// long diagnose() waits for it. A browser may hold the request while it asks the user
// (Firefox asks before requests to this device from a web site, yet lets its WebSockets
// through); printing must not wait for that, and once a connection opened the status only
// adds the agent's version.
const STATUS_WAIT_SUBMIT_MS = 400;
const STATUS_WAIT_DIAGNOSE_MS = 1500;

// GET `url` within waitMs, its answer read by read(response): {outcome: "read", value} when
// it was in time, "held" when the browser had not settled the request by then (it is asking
// the user), "failed" when it refused the request or nothing answered.
async function fetchWithin(url, request, waitMs, read = (response) => response) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), waitMs);
  try {
    const response = await fetch(url, { ...request, signal: abort.signal });
    return { outcome: "read", value: await read(response) };
  } catch (error) {
    return { outcome: abort.signal.aborted ? "held" : "failed" };
  } finally {
    clearTimeout(timer);
  }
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
    "Allow this site in the browser's prompt about accessing apps and services on this " +
    "device, or in its site settings (the icon left of the address), then reload the page. " +
    "An administrator can allow it for everyone with print-agent browser-policy.",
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
    this.jobsUrl = `ws://${address}/jobs`;
    this._statusUrl = `http://${address}/status`;
    this._requires = requires;
    this._reconnect = reconnect;
    this._minRetryDelay = minRetryDelay;
    this._maxRetryDelay = maxRetryDelay;
    this._WebSocket = WebSocketClass;
    this._pending = []; // {resolve, reject} per job sent on /printer, in order
    this._closed = false;
    this._wasConnected = false;
    this.onstatechange = null; // (connected: boolean) => void
    this._printerLine = new AgentLine(this, this.url, {
      received: (data) => this._received(data),
      dropped: () => {
        this._protocol = null; // asked again: the agent may have been updated meanwhile
        this._dropped(
          new PrintAgentError(
            "The connection to Print Agent was lost before it replied",
            "connection-lost",
          ),
        );
      },
    });
    this._jobLine = new AgentLine(this, this.jobsUrl, {
      received: (data) => this._jobMessage(data),
      opened: (socket) => {
        if (this._watchingPrinters) socket.send(JSON.stringify({ op: "printers" }));
      },
      dropped: () =>
        this._jobsDropped(
          new PrintAgentError(
            "The connection to Print Agent was lost before the job finished; it may still print",
            "connection-lost",
          ),
        ),
    });
    this._protocol = null; // promise of "jobs" or "printer": what submit() speaks
    this._jobs = new Map(); // id -> PrintAgentJob sent on the job connection, unfinished
    this._printerWaiters = []; // {resolve, reject} per printers() call waiting for the list
    this._listeners = new Map();
    this._watchingPrinters = false;
    this._jobPrefix = randomJobPrefix();
    this._jobCount = 0;
  }

  /** Whether a connection to the agent is open. */
  get connected() {
    return this._printerLine.connected || this._jobLine.connected;
  }

  /**
   * Opens the print connection (print() does this itself). Rejects with a PrintAgentError
   * whose reason says why it cannot connect (diagnose() is asked only after the failure).
   */
  connect() {
    return this._connectLine(this._printerLine);
  }

  /**
   * Sends a job on the job connection and returns it at once, its promises and events
   * following it to its end. pdf: a PDF as bytes or Base64 text; data: a raw printer's bytes,
   * or text (see textToBytes). Bytes go in a binary frame. Agents without /jobs get the job
   * on /printer: then done resolves with {state: "accepted"}, and any member other than
   * type, url and pdf (an image too) ends the job with an "agent-too-old" error.
   * image: a PNG, JPEG or GIF, sent as pdf is (the agent tells them apart by their bytes);
   * kickDrawer: open an ESC/POS printer's cash drawer after the job.
   * @param {{type: string, url?: string, pdf?: Blob|ArrayBuffer|ArrayBufferView|string,
   *   image?: Blob|ArrayBuffer|ArrayBufferView|string,
   *   data?: Blob|ArrayBuffer|ArrayBufferView|string, copies?: number, sides?: string,
   *   pageRanges?: string, expireAfter?: number, kickDrawer?: boolean}} job
   * @returns {PrintAgentJob}
   */
  submit({ type, url = "", pdf, image, data, copies, sides, pageRanges, expireAfter, kickDrawer } = {}) {
    if (typeof type !== "string") throw new TypeError("type must be text");
    if (typeof url !== "string") throw new TypeError("url must be text");
    // An image goes as a PDF does: the agent tells them apart by their bytes. An agent without
    // /jobs cannot print one, so whether it was an image is kept.
    const isImage = image !== undefined ? true : undefined;
    if (isImage) {
      if (pdf !== undefined) throw new TypeError("a job needs either pdf or image");
      pdf = image;
    }
    if ((pdf === undefined) === (data === undefined)) {
      throw new TypeError("a job needs either pdf or data");
    }
    const job = new PrintAgentJob(this, `${this._jobPrefix}-${++this._jobCount}`);
    const options = { copies, sides, pageRanges, expireAfter, kickDrawer };
    this._sendJob(job, { type, url, pdf, data, image: isImage, options })
      .catch((error) => job._end(error));
    return job;
  }

  /**
   * Opens the cash drawer of the raw ESC/POS printer of `type`: a small job of its own,
   * followed like any (refused for other printers). Needs an agent with /jobs.
   * @param {string} type
   * @returns {PrintAgentJob}
   */
  kickDrawer(type) {
    if (typeof type !== "string") throw new TypeError("type must be text");
    const job = new PrintAgentJob(this, `${this._jobPrefix}-${++this._jobCount}`);
    this._sendDrawerKick(job, type).catch((error) => job._end(error));
    return job;
  }

  async _sendDrawerKick(job, type) {
    if ((await this._protocolOf()) !== "jobs") throw this._withoutJobs("cannot open a drawer");
    const socket = await this._connectLine(this._jobLine);
    if (job.finished) return;
    if (socket.readyState !== 1) throw this._notRunning();
    this._jobs.set(job.id, job);
    job._sent = true;
    socket.send(JSON.stringify({ op: "kickDrawer", id: job.id, type }));
  }

  /**
   * The configured printer types and their readiness:
   * [{type, ready, state, reasons, raw, paper, margins, orientation}]. Rejects with an
   * "agent-too-old" PrintAgentError for an agent without /jobs.
   */
  async printers() {
    this._closed = false;
    if ((await this._protocolOf()) !== "jobs") throw this._withoutJobs("does not report printers");
    const socket = await this._connectLine(this._jobLine);
    return new Promise((resolve, reject) => {
      this._printerWaiters.push({ resolve, reject });
      socket.send(JSON.stringify({ op: "printers" }));
    });
  }

  /**
   * Calls listener(value) on each event of the client: "printer" (a type's readiness changed:
   * its entry as in printers()), "printers" (the whole list, on each (re)connection) and
   * "error" (a message of the agent's error event). A listener of printers opens the job
   * connection. Returns a function that removes the listener.
   */
  on(name, listener) {
    addListener(this._listeners, name, listener);
    if ((name === "printer" || name === "printers") && !this._watchingPrinters) {
      this._watchingPrinters = true;
      this._watchPrinters();
    }
    return () => this._listeners.get(name)?.delete(listener);
  }

  // Opens the connection on `line` (see connect()).
  async _connectLine(line) {
    this._closed = false;
    try {
      return await line.open();
    } catch (error) {
      if (error.reason !== "not-running") throw error;
      const diagnosis = await this.diagnose().catch(() => null);
      if (diagnosis?.reason === "ok") return line.open(); // the agent has just started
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
   * read it in time. Whether a connection opens decides: a page that can print is "ok" even
   * while the browser holds its requests to ask the user. Makes a few requests to the agent;
   * print() never needs it.
   * @param {{requires?: Object<string, number>}} options the least protocol versions needed
   */
  async diagnose({ requires = this._requires } = {}) {
    const loopback = isLoopbackHost(this.host);
    // What printing needs is a connection: whether it opens decides, the rest says why not.
    // One that has not settled in time ("held") may wait for the user's answer to a prompt.
    const attempt = this._socketOpens(this.url);
    let connection = await Promise.race([
      attempt,
      new Promise((resolve) => setTimeout(() => resolve("held"), STATUS_WAIT_DIAGNOSE_MS)),
    ]);
    const seen = await this._readStatus(loopback, STATUS_WAIT_DIAGNOSE_MS);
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
    if (seen.outcome === "read") return this._judgeAgent(seen.value, requires, result);
    if (connection === "held") {
      // Neither the connection nor the request settled, and the browser has a question open:
      // it is asking the user (Chromium, Firefox from 154 on); the connection goes on once
      // allowed. Else the agent is just slow: its answer, or the browser's time-out, tells.
      if (permission === "prompt") {
        return result(
          "browser-blocked",
          "The browser is asking whether this page may connect to Print Agent",
        );
      }
      connection = await attempt;
    }
    if (connection === "open") {
      // The page can print, but not read the status: an agent from before the status page,
      // or a browser that holds the request until the user answers its prompt (Firefox 153
      // lets the connection through meanwhile). What the connections show is what is known.
      return this._judgeAgent(null, requires, result, await this._protocolsSeen(requires));
    }
    // Held: the browser asks the user about a request it has connected (Firefox connects
    // first and asks only when something answers, and Chromium holds the connection along
    // with the request), so something answers there, yet refused the connection.
    const answers =
      seen.outcome === "held" ||
      (await this._answers(loopback, STATUS_WAIT_DIAGNOSE_MS)).outcome !== "failed";
    if (answers) {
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
      const chromiumRules = followsChromiumNetworkRules();
      // Chromium refuses pages that are not secure contexts without asking, and says "denied";
      // Firefox asks them as any other page, so there "denied" is the user's choice.
      if (chromiumRules && globalThis.isSecureContext === false && !pageIsLocal()) {
        return result(
          "insecure-page",
          "The browser does not let this http:// page connect to Print Agent",
        );
      }
      // "prompt" after a failed request: where the browser asks before connecting, the prompt
      // was dismissed; where it connects first (Firefox), nothing answered. A page of this
      // computer is never asked about, so there nothing answered either.
      if (permission === "denied" || (permission === "prompt" && chromiumRules && !pageIsLocal())) {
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

  /**
   * Closes the connections and stops reconnecting; jobs waiting for a reply, or not finished,
   * are rejected ("closed": they may still print).
   */
  close() {
    this._closed = true;
    this._printerLine.close();
    this._jobLine.close();
    const error = new PrintAgentError("The Print Agent connection was closed", "closed");
    this._dropped(error);
    this._jobsDropped(error);
  }

  // Sends the job on the job connection, or on /printer to an agent without it.
  async _sendJob(job, { type, url, pdf, data, image, options }) {
    const protocol = await this._protocolOf();
    if (job.finished) return; // canceled meanwhile
    if (protocol !== "jobs") {
      return this._sendToPrinter(job, { type, url, pdf, data, image, options });
    }
    const document = pdf !== undefined ? await pdfDocument(pdf) : await rawDocument(data);
    const socket = await this._connectLine(this._jobLine);
    if (job.finished) return;
    if (socket.readyState !== 1) throw this._notRunning();
    const request = { op: "submit", id: job.id, type, url, ...options };
    this._jobs.set(job.id, job);
    job._sent = true;
    // The two frames go out together: nothing else is sent in between.
    if (document.bytes) {
      socket.send(JSON.stringify({ ...request, binary: true }));
      socket.send(document.bytes);
    } else {
      socket.send(JSON.stringify({ ...request, document: document.text }));
    }
  }

  // An agent without /jobs answers once: "accepted" is all that can be known.
  async _sendToPrinter(job, { type, url, pdf, data, image, options }) {
    const unsupported = Object.entries({ data, image, ...options })
      .filter(([, value]) => value !== undefined)
      .map(([name]) => name);
    if (unsupported.length > 0) {
      throw this._withoutJobs(`cannot take ${unsupported.join(", ")}`);
    }
    job._sent = true;
    const reply = await this.print({ type, url, pdf });
    if (reply.status === 0) {
      job._event({ event: "job", id: job.id, state: "accepted" });
      job._settle();
      job._complete({ state: "accepted" });
    } else {
      job._event({ event: "job", id: job.id, state: "refused", message: reply.message });
    }
  }

  _withoutJobs(what) {
    return new PrintAgentError(
      `This Print Agent ${what}: it needs the job protocol (jobs 1); update Print Agent`,
      "agent-too-old",
    );
  }

  _cancel(job) {
    if (this._jobs.get(job.id) === job && this._jobLine.connected) {
      this._jobLine.socket.send(JSON.stringify({ op: "cancel", id: job.id }));
    }
  }

  _forget(job) {
    if (this._jobs.get(job.id) === job) this._jobs.delete(job.id);
  }

  // Whether the agent speaks /jobs, found once per connection: its status page says so; when
  // the page cannot read it, a job connection that opens says so; else /printer is tried
  // (and its failure diagnosed).
  _protocolOf() {
    if (!this._protocol) {
      this._protocol = this._findProtocol();
      this._protocol.catch(() => {
        this._protocol = null;
      });
    }
    return this._protocol;
  }

  async _findProtocol() {
    // Time-boxed: a browser asking the user about the request would hold the job, while the
    // job connection itself may well open.
    const seen = await this._readStatus(isLoopbackHost(this.host), STATUS_WAIT_SUBMIT_MS);
    if (seen.outcome === "read" && seen.value) {
      return (seen.value.protocols?.jobs?.version ?? 0) >= 1 ? "jobs" : "printer";
    }
    // not read (in time), or nothing answers: told apart below
    try {
      await this._jobLine.open(false);
      return "jobs";
    } catch (error) {
      if (error.reason !== "not-running") throw error;
    }
    await this._connectLine(this._printerLine);
    return "printer";
  }

  _watchPrinters() {
    this._protocolOf()
      .then((protocol) => {
        if (protocol !== "jobs") return;
        // Once open, the connection asks for the printers itself (and again on each reopening).
        if (this._jobLine.connected) {
          this._jobLine.socket.send(JSON.stringify({ op: "printers" }));
        } else {
          return this._jobLine.open();
        }
      })
      .catch(() => {}); // retried in the background
  }

  _jobMessage(data) {
    if (typeof data !== "string") return;
    let message;
    try {
      message = JSON.parse(data);
    } catch (error) {
      return;
    }
    if (message?.event === "job") {
      this._jobs.get(message.id)?._event(message);
    } else if (message?.event === "printers" && Array.isArray(message.printers)) {
      const waiters = this._printerWaiters;
      this._printerWaiters = [];
      for (const waiter of waiters) waiter.resolve(message.printers);
      emit(this._listeners, "printers", message.printers);
    } else if (message?.event === "printer" && message.printer) {
      emit(this._listeners, "printer", message.printer);
    } else if (message?.event === "error") {
      emit(this._listeners, "error", message.message);
    }
  }

  // The job connection is gone: its unfinished jobs and printers() calls end with `error`,
  // and the next job asks again what the agent speaks.
  _jobsDropped(error) {
    this._protocol = null;
    const jobs = [...this._jobs.values()];
    this._jobs.clear();
    for (const job of jobs) job._end(error);
    const waiters = this._printerWaiters;
    this._printerWaiters = [];
    for (const waiter of waiters) waiter.reject(error);
  }

  _connectionChanged() {
    const connected = this.connected;
    if (connected === this._wasConnected) return;
    this._wasConnected = connected;
    if (this.onstatechange) this.onstatechange(connected);
  }

  _notRunning() {
    return new PrintAgentError(
      `Print Agent is not running on ${this.host}:${this.port}`,
      "not-running",
    );
  }

  // The agent seen through its status (null: one the page cannot read, whose protocols are
  // `facts`): "agent-too-old" when it lacks a protocol version the page needs, else "ok".
  _judgeAgent(status, requires, result, facts = status ?? STATUS_OF_OLDER_AGENT) {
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

  // The request for GET /status: the address space tells Chromium to ask the user before the
  // request, where it would fail.
  _statusRequest(loopback) {
    return { cache: "no-store", ...(loopback ? { targetAddressSpace: "loopback" } : {}) };
  }

  // GET /status within waitMs (see fetchWithin): its value is the status, or null for an
  // agent from before the status page (an answer that is not the status).
  _readStatus(loopback, waitMs) {
    return fetchWithin(this._statusUrl, this._statusRequest(loopback), waitMs, (response) =>
      response.ok ? response.json().catch(() => null) : null,
    );
  }

  // Whether anything answers at the agent's address, for a page that may not read it (an
  // opaque request): "read", "held" or "failed" (see fetchWithin).
  _answers(loopback, waitMs) {
    const request = { ...this._statusRequest(loopback), mode: "no-cors" };
    return fetchWithin(this._statusUrl, request, waitMs);
  }

  // The protocols an agent whose status the page cannot read speaks, as far as the page
  // needs to know: /printer (its connection opened), and /jobs when the page requires it and
  // its connection opens.
  async _protocolsSeen(requires) {
    const protocols = { printer: { path: "/printer", version: 1 } };
    if ((requires.jobs ?? 0) >= 1 && (await this._socketOpens(this.jobsUrl)) === "open") {
      protocols.jobs = { path: "/jobs", version: 1 };
    }
    return { protocols };
  }

  // Whether a connection to `url` opens (closed again at once): "open" or "failed".
  _socketOpens(url) {
    return new Promise((resolve) => {
      let socket;
      try {
        socket = new this._WebSocket(url);
      } catch (error) {
        resolve("failed");
        return;
      }
      socket.onopen = () => {
        socket.onclose = null;
        socket.close(1000);
        resolve("open");
      };
      // Some WebSocket classes outside browsers report a failure by the error alone.
      socket.onclose = socket.onerror = () => resolve("failed");
    });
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

}

// A prefix of job ids unique to this client, so that its ids never meet another page's.
function randomJobPrefix() {
  const bytes = new Uint8Array(6);
  globalThis.crypto.getRandomValues(bytes);
  return `job-${Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("")}`;
}

// One WebSocket to one endpoint of the agent: opened on demand, and reopened in the background
// after a drop or a failure, waiting longer after each failure (up to maxRetryDelay).
class AgentLine {
  /**
   * @param {PrintAgentClient} client
   * @param {string} url
   * @param {{received: (data) => void, opened?: (socket) => void, dropped: () => void}} on
   */
  constructor(client, url, on) {
    this.url = url;
    this.socket = null;
    this._client = client;
    this._on = on;
    this._opening = null; // promise of the open socket while connecting
    this._retryTimer = null;
    this._retryDelay = client._minRetryDelay;
  }

  get connected() {
    return this.socket !== null && this.socket.readyState === 1;
  }

  // The open socket; retry: whether a failure to connect retries in the background.
  open(retry = true) {
    if (this.connected) return Promise.resolve(this.socket);
    if (this._opening) return this._opening;
    clearTimeout(this._retryTimer);
    this._retryTimer = null;
    const client = this._client;
    this._opening = new Promise((resolve, reject) => {
      let socket;
      try {
        socket = new client._WebSocket(this.url);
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
        this.socket = socket;
        this._opening = null;
        this._retryDelay = client._minRetryDelay;
        if (this._on.opened) this._on.opened(socket);
        client._connectionChanged();
        resolve(socket);
      };
      let failed = false;
      const fail = () => {
        if (failed) return;
        failed = true;
        this._opening = null;
        reject(client._notRunning());
        if (retry) this._scheduleReconnect();
      };
      socket.onmessage = (event) => this._on.received(event.data);
      socket.onclose = () => {
        if (!opened) {
          fail();
          return;
        }
        if (this.socket === socket) this.socket = null;
        this._on.dropped();
        client._connectionChanged();
        this._scheduleReconnect();
      };
      // Browsers follow an error with close, which says the rest; some WebSocket classes
      // outside browsers report a connection that cannot open by the error alone.
      socket.onerror = () => {
        if (!opened) fail();
      };
    });
    return this._opening;
  }

  close() {
    clearTimeout(this._retryTimer);
    this._retryTimer = null;
    if (this.socket) this.socket.close(1000);
  }

  _scheduleReconnect() {
    const client = this._client;
    if (!client._reconnect || client._closed || this._retryTimer) return;
    const delay = this._retryDelay;
    this._retryDelay = Math.min(this._retryDelay * 2, client._maxRetryDelay);
    this._retryTimer = setTimeout(() => {
      this._retryTimer = null;
      if (!client._closed && !this.connected) this.open().catch(() => {});
    }, delay);
  }
}

export default PrintAgentClient;
