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
  /** The WebSocket class to use. Default globalThis.WebSocket. */
  WebSocket?: typeof WebSocket;
}

/** Why a job got no reply: the agent is not running, or the connection dropped. */
export class PrintAgentError extends Error {
  name: "PrintAgentError";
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
  /** Opens the connection; rejects with a PrintAgentError when the agent is not running. */
  connect(): Promise<WebSocket>;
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
