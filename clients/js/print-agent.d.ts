// SPDX-License-Identifier: Apache-2.0
/** The agent's reply to one job: status 0 "Success" (accepted and scheduled), or status 1. */
export interface PrintAgentReply {
  status: number;
  message: string;
}

export interface PrintJob {
  /** A printer type configured in the agent (matched exactly, case-sensitively). */
  type: string;
  /** Shown as the print job's title. Default "". */
  url?: string;
  /** The PDF: bytes, or standard Base64 text with "=" padding and no line breaks. */
  pdf: Blob | ArrayBuffer | ArrayBufferView | string;
}

export interface PrintAgentClientOptions {
  /** Default "127.0.0.1". */
  host?: string;
  /** Default 12212. */
  port?: number;
  /** Reconnect in the background after a failure or a drop. Default true. */
  reconnect?: boolean;
  /** First wait before reconnecting, doubled after each failure. Default 500 ms. */
  minRetryDelay?: number;
  /** Longest wait before reconnecting. Default 30000 ms. */
  maxRetryDelay?: number;
  /**
   * The least version of each agent protocol the page needs, e.g. { printer: 2 }; diagnose()
   * reports an agent without it as "agent-too-old". Default { printer: 1 }.
   */
  requires?: Record<string, number>;
  /** The WebSocket class to use. Default globalThis.WebSocket. */
  WebSocket?: typeof WebSocket;
}

/** Why the page can or cannot print (see PrintAgentDiagnosis). */
export type PrintAgentReason =
  | "ok"
  | "not-running"
  | "browser-blocked"
  | "insecure-page"
  | "origin-not-allowed"
  | "agent-too-old";

/** The browser's Local Network Access permission for the page; null: the browser has none. */
export type NetworkPermission = "granted" | "prompt" | "denied" | null;

/** What the agent's GET /status says. */
export interface PrintAgentStatus {
  product: string;
  version: string;
  /** Each protocol the agent speaks: its path and version, e.g. printer: /printer, 1. */
  protocols: Record<string, { path: string; version: number }>;
  /** Whether at least one printer type can take jobs. */
  acceptsJobs: boolean;
}

export interface PrintAgentDiagnosis {
  /**
   * "ok": the agent answers and lets this page print; "not-running": nothing answers;
   * "browser-blocked": the browser keeps the page from this device (its permission is "denied",
   * or "prompt" when the user dismissed the prompt, or an iframe lacks
   * allow="loopback-network"); "insecure-page": an http:// page of another computer, which the
   * browser refuses without asking; "origin-not-allowed": the agent answers but does not let
   * this web site print; "agent-too-old": the agent lacks a protocol version the page requires.
   */
  reason: PrintAgentReason;
  /** One sentence for the user; for "not-running" "Print Agent is not running on HOST:PORT". */
  message: string;
  /** What the user can do about it ("" when nothing). */
  help: string;
  permission: NetworkPermission;
  /** The agent's status page when this page may read it, else null (also for older agents). */
  agent: PrintAgentStatus | null;
}

/** Why a job got no reply: the agent cannot be reached (and why), or the connection dropped. */
export class PrintAgentError extends Error {
  name: "PrintAgentError";
  /** A diagnosis reason other than "ok"; "connection-lost" or "closed" for a drop. */
  readonly reason: Exclude<PrintAgentReason, "ok"> | "connection-lost" | "closed";
  /** What diagnose() found when the connection could not open for a reason it tells apart. */
  readonly diagnosis: PrintAgentDiagnosis | null;
}

export class PrintAgentClient {
  constructor(options?: PrintAgentClientOptions);
  readonly host: string;
  readonly port: number;
  /** ws://host:port/printer */
  readonly url: string;
  readonly connected: boolean;
  /** Called when the connection opens (true) or drops (false). */
  onstatechange: ((connected: boolean) => void) | null;
  /**
   * Opens the connection; rejects with a PrintAgentError whose reason says why it cannot (asked
   * of diagnose() only after a failure).
   */
  connect(): Promise<WebSocket>;
  /**
   * Why the page can or cannot print: asks the agent's status page, whether anything answers
   * and the browser's permission. A few requests; call it after a failure or on demand.
   */
  diagnose(options?: { requires?: Record<string, number> }): Promise<PrintAgentDiagnosis>;
  /**
   * Sends one job and resolves with its reply. Rejects with a PrintAgentError when the agent
   * cannot be reached or the connection drops before the reply (the job is not resent).
   */
  print(job: PrintJob): Promise<PrintAgentReply>;
  /** Closes the connection and stops reconnecting; jobs waiting for a reply are rejected. */
  close(): void;
}

/** Standard Base64 with "=" padding and no line breaks. */
export function bytesToBase64(bytes: Uint8Array): string;

export default PrintAgentClient;
