// SPDX-License-Identifier: Apache-2.0
// The JavaScript client's images and cash drawer against a fake agent in node (run with
// --experimental-websocket on node 20): what goes on the wire.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { PrintAgentClient } from "../../clients/js/print-agent.js";
import { startFakeAgent } from "./fake-agent.mjs";

const STATUS = {
  product: "Print Agent",
  version: "0.2.0",
  protocols: { printer: { path: "/printer", version: 1 }, jobs: { path: "/jobs", version: 1 } },
  acceptsJobs: true,
};
const HELLO = { event: "hello", protocol: 1, product: "Print Agent", version: "0.2.0" };

let agent, client;

afterEach(async () => {
  client?.close();
  await agent?.close();
  client = agent = undefined;
});

async function jobsConnection() {
  agent = await startFakeAgent({
    status: STATUS,
    endpoints: { "/jobs": (connection) => connection.send(HELLO) },
  });
  client = new PrintAgentClient({ port: agent.port, minRetryDelay: 10 });
  return async () => {
    while (agent.connections.length === 0) await new Promise((resolve) => setTimeout(resolve, 5));
    return agent.connections[0];
  };
}

test("an image goes as a document; the drawer opens after a job or on its own", { timeout: 20000 }, async () => {
  const connection = await jobsConnection();
  const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00]);
  const receipt = client.submit({ type: "receipt", image: png, kickDrawer: true });
  const jobs = await connection();
  assert.deepEqual(await jobs.nextJson(), {
    op: "submit", id: receipt.id, type: "receipt", url: "", kickDrawer: true, binary: true,
  });
  assert.deepEqual([...(await jobs.next()).bytes], [...png]);

  const drawer = client.kickDrawer("receipt");
  assert.deepEqual(await jobs.nextJson(), { op: "kickDrawer", id: drawer.id, type: "receipt" });
  jobs.send({ event: "job", id: drawer.id, state: "refused", message: "Not a raw ESC/POS printer: receipt" });
  await assert.rejects(drawer.accepted, /Not a raw ESC\/POS printer: receipt/);

  assert.throws(() => client.submit({ type: "receipt", pdf: png, image: png }), TypeError);
});
