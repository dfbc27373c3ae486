// SPDX-License-Identifier: Apache-2.0
// Jobs followed to their end in headless Chromium and headless Firefox ESR: the demo page and
// the client in it, against the real agent (headless, on a free port) and the test script's
// private cupsd, whose queue Office is stopped and started again with cupsdisable/cupsenable
// to hold jobs back. An agent without /jobs is a fake one in node.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startFakeAgent } from "./fake-agent.mjs";
import {
  binary, browserNames, cupsOut, freePort, launchBrowser, makePdf, startAgent, startStaticServer,
} from "./harness.mjs";

const limit = { timeout: 60000 };
const ENDS = ["completed", "refused", "failed", "canceled", "expired", "lost"];
let tmp, agent, agentPort, pageServer, browser, page;

function cups(command, ...args) {
  const run = spawnSync(command, args, { encoding: "utf8" });
  assert.equal(run.status, 0, `${command} ${args.join(" ")}: ${run.stderr}`);
  return run.stdout;
}

// CUPS job ids of the queue, among the jobs not yet completed or among the ended ones.
function cupsJobIds(queue, which) {
  return cups("lpstat", "-W", which, "-o", queue)
    .split("\n")
    .map((line) => line.match(new RegExp(`^${queue}-(\\d+) `))?.[1])
    .filter(Boolean)
    .map(Number);
}

// Runs body with the queue stopped (jobs wait at CUPS); started again however body ends.
async function withQueueStopped(queue, body) {
  cups("cupsdisable", queue);
  try {
    return await body();
  } finally {
    cups("cupsenable", queue);
  }
}

before(async () => {
  assert.ok(cupsOut && process.env.CUPS_SERVER, "run through scripts/test.sh (private cupsd)");
  assert.ok(fs.existsSync(binary), `${binary} is not built`);
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), "print-agent-jobs-"));
  agentPort = await freePort();
  const settingsFile = path.join(tmp, "settings.json");
  fs.writeFileSync(settingsFile, JSON.stringify({
    ServerPort: agentPort,
    Printers: {
      office: { Name: "Office" },
      label: { Name: "Label" },
      zpl: { Name: "Label", Raw: true },
    },
  }));
  agent = await startAgent(settingsFile, agentPort);
  const status = await (await fetch(`http://127.0.0.1:${agentPort}/status`)).json();
  assert.equal(status.protocols.jobs?.version, 1, `${binary} does not serve /jobs`);
  pageServer = await startStaticServer();
});

after(async () => {
  pageServer?.close();
  if (agent && agent.exitCode === null) {
    agent.kill("SIGTERM");
    await once(agent, "exit");
  }
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// The demo page in a fresh browser, pointed at the agent, recording every text a job line
// shows, in order, by title (window.shown).
async function openDemo(browserName) {
  browser = await launchBrowser(browserName, { tmp });
  page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${pageServer.address().port}/examples/web/index.html`);
  await page.fill("#port", agentPort);
  await page.setFile("#file", "two-pages.pdf", makePdf());
  await page.evaluate(() => {
    window.shown = {};
    new MutationObserver((records) => {
      for (const record of records) {
        const line = record.target.closest?.("li");
        if (!line || !record.target.classList?.contains("state")) continue;
        const title = line.querySelector(".title").textContent;
        (window.shown[title] ??= []).push(record.target.textContent);
      }
    }).observe(document.getElementById("jobs"), { childList: true, subtree: true });
  });
}

// Prints the chosen PDF from the demo page's form.
async function printFromPage({ type, title, copies = 1, sides = "" }) {
  await page.fill("#type", type);
  await page.fill("#url", title);
  await page.fill("#copies", copies);
  await page.fill("#sides", sides);
  await page.click("#print");
}

// The page's line of the job titled so, once `ready(line)` holds for it.
async function jobLine(title, ready = (line) => line.ended) {
  return page.waitFor(
    ([wanted, readySource, ends]) => {
      const item = [...document.querySelectorAll("#jobs li")].find(
        (li) => li.querySelector(".title").textContent === wanted,
      );
      if (!item) return null;
      const line = {
        state: item.dataset.state,
        text: item.querySelector(".state").textContent,
        cupsJobId: item.dataset.cupsJobId ? Number(item.dataset.cupsJobId) : null,
        reason: item.dataset.reason ?? null,
        cancelable: item.querySelector("button.cancel") !== null,
        ended: ends.includes(item.dataset.state),
      };
      return new Function("line", `return (${readySource})(line)`)(line) ? line : null;
    },
    [title, ready.toString(), ENDS],
    30000,
  );
}

// Submits with the client in the page; resolves with the states seen and how the job ended.
function submitInPage(request, { cancelWhen = null } = {}) {
  return page.evaluate(
    async ([port, request, cancelWhen]) => {
      const { PrintAgentClient } = await import("/clients/js/print-agent.js");
      window.jobClients ??= {};
      const client = (window.jobClients[port] ??= new PrintAgentClient({ port }));
      if (request.data?.bytes) request.data = new Uint8Array(request.data.bytes);
      const job = client.submit(request);
      const states = [];
      job.on("state", (event) => {
        states.push(event.state);
        if (event.state === cancelWhen) job.cancel();
      });
      try {
        return { states, result: await job.done };
      } catch (error) {
        const { reason, state, message } = error;
        return { states, error: { reason, state, message }, cupsJobId: job.cupsJobId };
      }
    },
    [agentPort, request, cancelWhen],
  );
}

const outputFile = (queue, cupsJobId, ext) => path.join(cupsOut, `${queue}-${cupsJobId}.${ext}`);

for (const browserName of browserNames) {
  describe(`jobs in ${browserName}`, () => {
    before(() => openDemo(browserName));
    after(() => browser?.close());

    test("the page shows a job accepted, laid out, queued, completed; CUPS has it", limit,
      async () => {
        await printFromPage({ type: "office", title: "life.pdf" });
        const line = await jobLine("life.pdf");
        assert.equal(line.state, "completed", line.text);
        assert.equal(await page.text("#reply"), "Completed");
        const shown = (await page.evaluate(() => window.shown["life.pdf"])).filter(
          (text) => !text.startsWith("printing"),
        );
        assert.deepEqual(shown, [
          "accepted",
          "laid out (1 page)",
          `queued (CUPS job ${line.cupsJobId})`,
          "completed",
        ]);
        assert.ok(fs.existsSync(outputFile("Office", line.cupsJobId, "pdf")), "no output at CUPS");
        assert.equal(line.cancelable, false);
      });

    // The demo page's printers panel shows the type "office" ready or not.
    function officeShown(ready) {
      return page.waitFor(
        (wanted) =>
          document.querySelector("#printers li[data-type=office]")?.dataset.ready === wanted,
        String(ready),
        30000,
      );
    }

    test("a stopped queue shows not ready and holds its job back until started", limit,
      async () => {
        await page.click("#check"); // the panel follows the client of this address from then on
        await withQueueStopped("Office", async () => {
          await officeShown(false);
          assert.match(await page.text("#printers li[data-type=office]"), /not ready \(stopped/);
          const printers = await page.evaluate(async (port) => {
            const { PrintAgentClient } = await import("/clients/js/print-agent.js");
            const client = new PrintAgentClient({ port });
            try {
              return await client.printers();
            } finally {
              client.close();
            }
          }, agentPort);
          const office = printers.find((printer) => printer.type === "office");
          assert.deepEqual([office.ready, office.state], [false, "stopped"]);

          await printFromPage({ type: "office", title: "held.pdf" });
          const held = await jobLine("held.pdf", (line) => line.reason !== null);
          assert.deepEqual([held.state, held.reason, held.cancelable],
            ["queued", "printer-stopped", true]);
          assert.match(held.text, /^queued \(CUPS job \d+\), held back: ./);
        });
        await officeShown(true);
        const done = await jobLine("held.pdf");
        assert.equal(done.state, "completed", done.text);
        assert.ok(fs.existsSync(outputFile("Office", done.cupsJobId, "pdf")));
      });

    test("canceled and expired jobs end at CUPS too and never print", limit, async () => {
      const pdf = makePdf().toString("base64");
      const ended = await withQueueStopped("Office", async () => {
        await printFromPage({ type: "office", title: "cancel-me.pdf" });
        const queued = await jobLine("cancel-me.pdf", (line) => line.cupsJobId !== null);
        await page.evaluate(() => [...document.querySelectorAll("#jobs li")]
          .find((li) => li.querySelector(".title").textContent === "cancel-me.pdf")
          .querySelector("button.cancel").click());
        const canceled = await jobLine("cancel-me.pdf");
        assert.deepEqual([canceled.state, canceled.text], ["canceled", "canceled"]);

        const expired = await submitInPage({
          type: "office", url: "expire-me", pdf, expireAfter: 1,
        });
        assert.deepEqual(expired.states.filter((state) => state !== "queued"),
          ["accepted", "laidOut", "expired"]);
        assert.equal(expired.error.reason, "expired");
        assert.ok(expired.cupsJobId, "the job never reached CUPS");
        return [queued.cupsJobId, expired.cupsJobId];
      });
      for (const id of ended) {
        assert.ok(!cupsJobIds("Office", "not-completed").includes(id),
          `job ${id} still waits at CUPS`);
        assert.ok(cupsJobIds("Office", "completed").includes(id), `CUPS does not know job ${id}`);
      }
      // With the queue started, a later job prints; the ended ones, ahead of it, did not.
      await printFromPage({ type: "office", title: "after-cancel.pdf" });
      assert.equal((await jobLine("after-cancel.pdf")).state, "completed");
      for (const id of ended) {
        assert.ok(!fs.existsSync(outputFile("Office", id, "pdf")), `job ${id} printed`);
      }
    });

    test("copies and sides chosen in the page reach CUPS", limit, async () => {
      await printFromPage({
        type: "office", title: "duplex.pdf", copies: 2, sides: "two-sided-long-edge",
      });
      const line = await jobLine("duplex.pdf");
      assert.equal(line.state, "completed", line.text);
      const meta = fs.readFileSync(outputFile("Office", line.cupsJobId, "txt"), "utf8").split("\n");
      assert.ok(meta.includes("copies=2"), meta.join("\n"));
      const options = meta.find((entry) => entry.startsWith("options=")).slice("options=".length);
      assert.ok(options.split(" ").includes("sides=two-sided-long-edge"), options);
    });

    test("a raw printer gets the job's bytes unchanged", limit, async () => {
      const everyByte = String.fromCharCode(...Array(256).keys());
      const cases = [
        {
          data: `^XA^FD${everyByte}^FS^XZ`,
          bytes: Buffer.from(`^XA^FD${everyByte}^FS^XZ`, "latin1"),
        },
        { data: "^XA^FD5 \u20ac^FS^XZ", bytes: Buffer.from("^XA^FD5 \u20ac^FS^XZ", "utf8") },
        { data: { bytes: [0x1b, 0x40, 0x00, 0xff] }, bytes: Buffer.from([0x1b, 0x40, 0x00, 0xff]) },
      ];
      for (const [i, c] of cases.entries()) {
        const { result, error } = await submitInPage({
          type: "zpl", url: `raw-${i}`, data: c.data,
        });
        assert.equal(result?.state, "completed", `case ${i}: ${error?.message}`);
        const printed = fs.readFileSync(outputFile("Label", result.cupsJobId, "pdf"));
        assert.deepEqual(printed, c.bytes, `case ${i}`);
      }
    });

    test("options a queue cannot honour are refused with a message naming them", limit,
      async () => {
        const pdf = makePdf().toString("base64");
        const cases = [
          { options: { copies: 0 }, message: /copies/i },
          { options: { copies: 1000 }, message: /copies/i },
          { options: { copies: "2" }, message: /copies/i },
          { options: { sides: "sideways" }, message: /sides/i },
          { options: { pageRanges: "3-1" }, message: /page ?ranges/i },
          { options: { expireAfter: 0 }, message: /expire/i },
          { type: "label", options: { sides: "two-sided-long-edge" }, message: /one-sided/ },
          { type: "zpl", options: { pageRanges: "1" }, message: /page ?ranges/i },
        ];
        for (const c of cases) {
          const request = { type: c.type ?? "office", url: "refused", pdf, ...c.options };
          const { states, error } = await submitInPage(request);
          const name = JSON.stringify({ ...request, pdf: undefined });
          assert.deepEqual([states, error?.state, error?.reason],
            [["refused"], "refused", "refused"], name);
          assert.match(error.message, c.message, name);
        }
      });

    test("an agent without /jobs gets the job on /printer; the page says no more", limit,
      async () => {
        const received = [];
        const old = await startFakeAgent({
          status: { product: "Print Agent", version: "0.1.0", acceptsJobs: true,
            protocols: { printer: { path: "/printer", version: 1 } } },
          endpoints: {
            "/printer": async (connection) => {
              for (;;) {
                const message = await connection.nextJson().catch(() => null);
                if (!message) return;
                received.push(message);
                connection.send({ status: 0, message: "Success" });
              }
            },
          },
        });
        try {
          await page.fill("#port", old.port);
          await printFromPage({ type: "receipt", title: "old-agent.pdf" });
          const line = await jobLine("old-agent.pdf", (l) => l.text.startsWith("accepted ("));
          assert.equal(line.text, "accepted (this agent tells no more)");
          assert.equal(await page.text("#reply"), "Accepted");
          assert.deepEqual(received, [
            { type: "receipt", url: "old-agent.pdf", fileContent: makePdf().toString("base64") },
          ]);

          const asked = await page.evaluate(async (port) => {
            const { PrintAgentClient } = await import("/clients/js/print-agent.js");
            const client = new PrintAgentClient({ port });
            const job = client.submit({ type: "receipt", pdf: "JVBERi0=", copies: 2 });
            const error = await job.done.then(() => null, (e) => e);
            const printers = await client.printers().then(() => null, (e) => e.reason);
            client.close();
            return { reason: error?.reason, message: error?.message, printers };
          }, old.port);
          assert.equal(asked.reason, "agent-too-old");
          assert.match(asked.message, /copies/);
          assert.equal(asked.printers, "agent-too-old");

          // Such an agent takes every document for a PDF: an image would fail to print there.
          const image = await page.evaluate(async (port) => {
            const { PrintAgentClient } = await import("/clients/js/print-agent.js");
            const client = new PrintAgentClient({ port });
            const job = client.submit({ type: "receipt", image: "iVBORw0KGgo=" });
            const error = await job.done.then(() => null, (e) => e);
            client.close();
            return { reason: error?.reason, message: error?.message };
          }, old.port);
          assert.equal(image.reason, "agent-too-old");
          assert.match(image.message, /image/);
          assert.equal(received.length, 1,
            "a job with copies or an image went to an agent that cannot take it");
        } finally {
          await page.fill("#port", agentPort);
          await old.close();
        }
      });
  });
}
