// SPDX-License-Identifier: Apache-2.0
// The JavaScript client's job API against a fake agent in node (run with
// --experimental-websocket on node 20): what goes on the wire, and how the agent's events
// become the job's state, events and promises.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { PrintAgentClient, PrintAgentError } from "../../clients/js/print-agent.js";
import { startFakeAgent } from "./fake-agent.mjs";

const STATUS = {
  product: "Print Agent",
  version: "0.2.0",
  protocols: { printer: { path: "/printer", version: 1 }, jobs: { path: "/jobs", version: 1 } },
  acceptsJobs: true,
};
const HELLO = { event: "hello", protocol: 1, product: "Print Agent", version: "0.2.0" };
const PRINTER = {
  type: "receipt", ready: true, state: "idle", reasons: [], raw: false,
  paper: null, margins: null, orientation: "portrait",
};

let agent, client;

// A fake agent speaking /jobs; connection(n) resolves with its n-th connection (0-based).
async function start(options = {}) {
  const waiting = [];
  agent = await startFakeAgent({
    status: STATUS,
    endpoints: {
      "/jobs": (connection) => {
        connection.send(HELLO);
        for (const waiter of waiting.splice(0)) waiter();
      },
    },
  });
  client = new PrintAgentClient({ port: agent.port, minRetryDelay: 10, ...options });
  return async (n = 0) => {
    while (agent.connections.length <= n) await new Promise((resolve) => waiting.push(resolve));
    return agent.connections[n];
  };
}

afterEach(async () => {
  client?.close();
  await agent?.close();
  client = agent = undefined;
});

const limit = { timeout: 20000 };
const job = (id, state, more = {}) => ({ event: "job", id, state, ...more });

test("a job's events make its state, events and promises; bytes go as binary", limit, async () => {
  const connection = await start();
  const pdf = new Uint8Array([0x25, 0x50, 0x44, 0x46, 0x00, 0xff, 0x0a]);
  const printJob = client.submit({
    type: "receipt", url: "order 7", pdf, copies: 2, sides: "two-sided-long-edge",
  });
  const seen = [];
  printJob.on("state", (event) => seen.push([event.state, printJob.state, printJob.reason]));
  const queued = [];
  printJob.on("queued", (event) => queued.push(event.reason ?? null));

  const jobs = await connection();
  const request = await jobs.nextJson();
  assert.deepEqual(request, {
    op: "submit", id: printJob.id, type: "receipt", url: "order 7",
    copies: 2, sides: "two-sided-long-edge", binary: true,
  });
  assert.deepEqual([...(await jobs.next()).bytes], [...pdf]);

  const id = printJob.id;
  jobs.send(job(id, "accepted"));
  await printJob.accepted;
  jobs.send(job(id, "laidOut", { pages: 3 }));
  jobs.send(job(id, "queued", { cupsJobId: 41 }));
  jobs.send(job(id, "queued", { cupsJobId: 41, reason: "printer-stopped", message: "stopped" }));
  jobs.send(job(id, "queued", { cupsJobId: 41 }));
  jobs.send(job(id, "printing"));
  jobs.send(job(id, "completed"));
  assert.deepEqual(await printJob.done, { state: "completed", pages: 3, cupsJobId: 41 });
  assert.deepEqual(seen, [
    ["accepted", "accepted", null],
    ["laidOut", "laidOut", null],
    ["queued", "queued", null],
    ["queued", "queued", "printer-stopped"],
    ["queued", "queued", null],
    ["printing", "printing", null],
    ["completed", "completed", null],
  ]);
  assert.deepEqual(queued, [null, "printer-stopped", null]);
  // Events after the end, or of other ids, change nothing.
  jobs.send(job(id, "failed", { reason: "aborted", message: "late" }));
  jobs.send(job("someone-else", "accepted"));
  const second = client.submit({ type: "receipt", pdf: "JVBERi0=" });
  assert.notEqual(second.id, id);
  assert.equal((await jobs.nextJson()).id, second.id);
  assert.equal(printJob.state, "completed");
});

test("documents: Base64 as is, text as Latin-1 or else UTF-8, bytes unchanged", limit, async () => {
  const connection = await start();
  const cases = [
    { job: { pdf: "JVBERi0xLjQK" }, document: "JVBERi0xLjQK" },
    { job: { data: "^XA\u00e9~\u00ff" }, bytes: [0x5e, 0x58, 0x41, 0xe9, 0x7e, 0xff] },
    { job: { data: "\u00e9\u20ac" }, bytes: [0xc3, 0xa9, 0xe2, 0x82, 0xac] },
    { job: { data: new Uint8Array([0x1b, 0x40, 0x00]).buffer }, bytes: [0x1b, 0x40, 0x00] },
    { job: { data: new Blob(["\x1b@"]) }, bytes: [0x1b, 0x40] },
  ];
  const jobs = await Promise.all(cases.map((c) => client.submit({ type: "label", ...c.job })));
  const wire = await connection();
  for (const [i, c] of cases.entries()) {
    const request = await wire.nextJson();
    assert.equal(request.id, jobs[i].id);
    if (c.document !== undefined) {
      assert.deepEqual([request.document, request.binary], [c.document, undefined], `case ${i}`);
    } else {
      assert.equal(request.binary, true, `case ${i}`);
      assert.deepEqual([...(await wire.next()).bytes], c.bytes, `case ${i}`);
    }
  }
});

test("each way a job ends unprinted rejects it with the reason and message", limit, async () => {
  const connection = await start();
  const cases = [
    { events: [["refused", { message: "No matched printer: x" }]], accepted: false,
      error: { reason: "refused", state: "refused", message: "No matched printer: x" } },
    { events: [["accepted"], ["failed", { reason: "media-jam", message: "Jam" }]], accepted: true,
      error: { reason: "media-jam", state: "failed", message: "Jam" } },
    { events: [["accepted"], ["queued", { cupsJobId: 3 }], ["canceled"]], accepted: true,
      error: { reason: "canceled", state: "canceled", message: "The job was canceled" } },
    { events: [["accepted"], ["expired"]], accepted: true, error: {
      reason: "expired", state: "expired", message: "The job expired before it printed" } },
  ];
  let wire;
  for (const c of cases) {
    const printJob = client.submit({ type: "receipt", pdf: "JVBERi0=" });
    wire ??= await connection();
    assert.equal((await wire.nextJson()).id, printJob.id);
    for (const [state, more] of c.events) wire.send(job(printJob.id, state, more));
    const error = await printJob.done.then(() => assert.fail("done resolved"), (e) => e);
    assert.ok(error instanceof PrintAgentError);
    assert.deepEqual({ reason: error.reason, state: error.state, message: error.message }, c.error);
    assert.equal(await printJob.accepted.then(() => true, () => false), c.accepted);
    assert.equal(printJob.state, c.error.state);
  }
});

test("cancel asks the agent for a sent job; one canceled unsent never goes", limit, async () => {
  const connection = await start();
  const early = client.submit({ type: "receipt", pdf: "JVBERi0=" });
  early.cancel();
  await assert.rejects(early.done, { reason: "canceled" });
  assert.equal(early.state, "canceled");

  const sent = client.submit({ type: "receipt", pdf: "JVBERi0=" });
  const wire = await connection();
  assert.equal((await wire.nextJson()).id, sent.id, "the early job reached the agent");
  wire.send(job(sent.id, "accepted"));
  await sent.accepted;
  sent.cancel();
  assert.deepEqual(await wire.nextJson(), { op: "cancel", id: sent.id });
  wire.send(job(sent.id, "canceled"));
  await assert.rejects(sent.done, { reason: "canceled" });
});

test("a lost connection fails unfinished jobs; printers watched on reconnecting", limit, async () => {
  const connection = await start();
  const printers = [];
  client.on("printers", (list) => printers.push(list.map((p) => p.ready)));
  const changes = [];
  client.on("printer", (printer) => changes.push([printer.type, printer.ready]));

  const first = await connection(0);
  assert.deepEqual(await first.nextJson(), { op: "printers" });
  first.send({ event: "printers", printers: [PRINTER] });
  const list = client.printers();
  assert.deepEqual(await first.nextJson(), { op: "printers" });
  first.send({ event: "printers", printers: [PRINTER] });
  assert.deepEqual(await list, [PRINTER]);
  first.send({ event: "printer", printer: { ...PRINTER, ready: false, state: "stopped" } });

  const finished = client.submit({ type: "receipt", pdf: "JVBERi0=" });
  const unfinished = client.submit({ type: "receipt", pdf: "JVBERi0=" });
  await first.nextJson();
  await first.nextJson();
  first.send(job(finished.id, "accepted"));
  first.send(job(finished.id, "completed"));
  first.send(job(unfinished.id, "accepted"));
  await finished.done;
  await unfinished.accepted;
  first.close();
  const error = await unfinished.done.then(() => assert.fail("done resolved"), (e) => e);
  assert.deepEqual([error.reason, error.state], ["connection-lost", null]);
  assert.match(error.message, /may still print/);

  const second = await connection(1);
  assert.deepEqual(await second.nextJson(), { op: "printers" });
  second.send({ event: "printers", printers: [PRINTER] });
  const next = client.submit({ type: "receipt", pdf: "JVBERi0=" });
  assert.equal((await second.nextJson()).id, next.id);
  assert.deepEqual(printers, [[true], [true], [true]]);
  assert.deepEqual(changes, [["receipt", false]]);
});

test("a status request that never settles holds neither a job nor the diagnosis", limit,
  async () => {
    agent = await startFakeAgent({
      status: "held",
      endpoints: {
        "/jobs": (connection) => connection.send(HELLO),
        "/printer": () => {},
      },
    });
    client = new PrintAgentClient({ port: agent.port });
    const printJob = client.submit({ type: "receipt", pdf: "JVBERi0=" });
    while (agent.connections.length === 0) await new Promise((resolve) => setTimeout(resolve, 10));
    const jobs = agent.connections[0];
    assert.equal(jobs.path, "/jobs");
    assert.equal((await jobs.nextJson()).id, printJob.id);
    jobs.send(job(printJob.id, "accepted"));
    jobs.send(job(printJob.id, "completed"));
    assert.deepEqual(await printJob.done, { state: "completed" });

    // The print connection opens: the page can print, though its status stays unknown.
    const cases = [
      { requires: { printer: 1 }, reason: "ok" },
      { requires: { printer: 1, jobs: 1 }, reason: "ok" },
      { requires: { printer: 2 }, reason: "agent-too-old" },
    ];
    for (const { requires, reason } of cases) {
      const diagnosis = await client.diagnose({ requires });
      assert.deepEqual([diagnosis.reason, diagnosis.agent, diagnosis.permission],
        [reason, null, null], JSON.stringify(requires));
    }
  });

test("without an agent a job fails with the reason the client found", limit, async () => {
  const { port } = await startFakeAgent().then(async (gone) => {
    await gone.close();
    return gone;
  });
  client = new PrintAgentClient({ port, reconnect: false });
  const printJob = client.submit({ type: "receipt", pdf: "JVBERi0=" });
  await assert.rejects(printJob.accepted, { reason: "not-running" });
  await assert.rejects(printJob.done, { reason: "not-running" });
  await assert.rejects(client.printers(), { reason: "not-running" });
});
