// SPDX-License-Identifier: Apache-2.0
// The demo page, in headless Chromium and in headless Firefox ESR, prints through the real agent
// (headless, on a free port) onto the test script's private cupsd, and shows what the agent and
// the client say: the job's states in the reply box, the printers while the agent runs and
// unknown once it stopped. A page the browser takes for a public web site meets Local Network
// Access, which the two browsers apply differently (see `lna` below); in Chromium it prints once
// "print-agent browser-policy" allows its origin.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  binary, browserNames, cupsOut, freePort, launchBrowser, makePdf, startAgent, startStaticServer,
} from "./harness.mjs";

async function waitForCupsJob(title, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    for (const name of fs.readdirSync(cupsOut)) {
      if (!name.endsWith(".txt")) continue;
      const meta = fs.readFileSync(path.join(cupsOut, name), "utf8");
      if (meta.split("\n").includes(`title=${title}`) &&
          fs.existsSync(path.join(cupsOut, name.replace(/\.txt$/, ".pdf")))) {
        return { printer: name.replace(/-\d+\.txt$/, ""), meta };
      }
    }
    if (Date.now() > deadline) return null;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const ENDS = ["completed", "refused", "failed", "canceled", "expired", "lost"];
const limit = { timeout: 60000 };

// What each browser does with a page of a public web site (served on 127.0.0.1 with an address
// space override) that connects to the agent on 127.0.0.1. Chromium (147 and later) asks before
// requests and WebSockets alike, and headless it never gets an answer; it refuses an http://
// page of another host without asking. Firefox 153 asks before requests only (WebSockets from
// 154 on, network.lna.websocket.enabled) and asks http:// pages as well, so the page prints
// while its status request waits for the user.
const lna = {
  chromium: {
    secure: { prints: false, reason: "browser-blocked", permissions: ["prompt", "denied"] },
    insecure: { prints: false, reason: "insecure-page", permissions: ["denied"] },
    policy: true,
  },
  firefox: {
    secure: { prints: true, reason: "ok", permissions: ["prompt"] },
    insecure: { prints: true, reason: "ok", permissions: ["prompt"] },
    policy: false,
    // Firefox 154 asks before WebSockets too; ESR 153 does so with this preference.
    webSocketsAsked: { "network.lna.websocket.enabled": true },
  },
};

// The managed policy files "browser-policy" writes, and a way to put back what was there.
const policyFiles = [
  "/etc/chromium/policies/managed/print-agent.json",
  "/etc/opt/chrome/policies/managed/print-agent.json",
  "/etc/opt/edge/policies/managed/print-agent.json",
  "/etc/brave/policies/managed/print-agent.json",
  "/etc/firefox/policies/policies.json",
  "/etc/firefox/policies/print-agent-added.json",
  "/etc/firefox-esr/policies/policies.json",
  "/etc/firefox-esr/policies/print-agent-added.json",
];
function savePolicyFolders() {
  const saved = policyFiles.map((file) => [file, fs.existsSync(file) ? fs.readFileSync(file) : null]);
  const missing = [];
  for (const file of policyFiles) {
    for (let dir = path.dirname(file); dir !== "/etc"; dir = path.dirname(dir)) {
      if (!fs.existsSync(dir) && !missing.includes(dir)) missing.push(dir);
    }
  }
  return () => {
    for (const [file, text] of saved) {
      if (text === null) fs.rmSync(file, { force: true });
      else fs.writeFileSync(file, text);
    }
    for (const dir of missing.sort((a, b) => b.length - a.length)) {
      try {
        fs.rmdirSync(dir); // only when empty: left as the test found it
      } catch {
        // something else was put there meanwhile
      }
    }
  };
}

let tmp, pdf, pageServer, publicServer, localOrigin, publicOrigin, insecureOrigin;

before(async () => {
  assert.ok(cupsOut && process.env.CUPS_SERVER, "run through scripts/test.sh (private cupsd)");
  assert.ok(fs.existsSync(binary), `${binary} is not built`);
  for (const name of fs.readdirSync(cupsOut)) fs.rmSync(path.join(cupsOut, name));
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), "print-agent-browser-"));
  pdf = makePdf();
  // Pages come from two servers: one of this computer's address space, and one the browsers
  // are told is a public web site, as a page of the internet would be; "shop.test" names the
  // latter, so that its http:// pages are not secure contexts.
  pageServer = await startStaticServer();
  publicServer = await startStaticServer();
  localOrigin = `http://127.0.0.1:${pageServer.address().port}`;
  publicOrigin = `http://127.0.0.1:${publicServer.address().port}`;
  insecureOrigin = `http://shop.test:${publicServer.address().port}`;
});

after(() => {
  pageServer?.close();
  publicServer?.close();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// An agent on a free port with the settings; stopped by stopAgent.
async function agentWith(name, settings) {
  const port = await freePort();
  const settingsFile = path.join(tmp, `${name}.json`);
  fs.writeFileSync(settingsFile, JSON.stringify({ ServerPort: port, ...settings }));
  return { port, process: await startAgent(settingsFile, port) };
}

async function stopAgent(agent) {
  if (agent && agent.process.exitCode === null) {
    agent.process.kill("SIGTERM");
    const [code] = await once(agent.process, "exit");
    return code;
  }
  return agent?.process.exitCode;
}

function launch(name, prefs = {}) {
  const publicPort = publicServer.address().port;
  return launchBrowser(name, { tmp, publicPort, alias: "shop.test", prefs });
}

// The demo page of `origin` in a fresh browser context, pointed at the agent on `port`; it
// records every text and state of its reply box in window.replies.
async function openDemo(browser, origin, port) {
  const demo = await browser.newPage();
  await demo.goto(`${origin}/examples/web/index.html`);
  await demo.fill("#port", port);
  await demo.setFile("#file", "receipt.pdf", pdf);
  await demo.evaluate(() => {
    window.replies = [];
    const box = document.getElementById("reply");
    new MutationObserver(() => {
      const last = window.replies.at(-1);
      const seen = { state: box.dataset.state, text: box.textContent };
      if (!last || last.state !== seen.state || last.text !== seen.text) window.replies.push(seen);
    }).observe(box, { childList: true, subtree: true, characterData: true, attributes: true });
  });
  return demo;
}

// Prints from the page and waits until its reply box shows the job's end (or a failure to
// send it): {state, reply, reason} with the reason of the diagnosis the page shows beside it.
async function print(demo, type, title) {
  await demo.fill("#type", type);
  await demo.fill("#url", title);
  await demo.evaluate(() => {
    window.replies = [];
  });
  await demo.click("#print");
  const state = await demo.waitFor(
    (ends) => {
      const state = document.getElementById("reply").dataset.state;
      return ends.includes(state) ? state : null;
    },
    ENDS,
    30000,
  );
  const reason = await demo.evaluate(() => {
    const box = document.getElementById("diagnosis");
    return box.hidden ? null : box.dataset.reason;
  });
  return { state, reply: await demo.text("#reply"), reason };
}

// What the client's diagnose() says in the page.
function diagnose(demo, port) {
  return demo.evaluate(async (agentPort) => {
    const { PrintAgentClient } = await import("/clients/js/print-agent.js");
    const client = new PrintAgentClient({ port: agentPort, reconnect: false });
    return client.diagnose();
  }, port);
}

// The printers panel: [type, ready, text] per line.
function printersShown(demo) {
  return demo.evaluate(() =>
    [...document.querySelectorAll("#printers li[data-type]")].map((li) => [
      li.dataset.type, li.dataset.ready, li.textContent,
    ]));
}

for (const browserName of browserNames) {
  describe(`the demo page in ${browserName}`, () => {
    let agent, browser, demo;

    before(async () => {
      agent = await agentWith(`${browserName}-demo`, { Printers: { receipt: { Name: "Label" } } });
      browser = await launch(browserName);
      demo = await openDemo(browser, localOrigin, agent.port);
    });

    after(async () => {
      await browser?.close();
      await stopAgent(agent);
    });

    test("a chosen PDF prints, the reply box follows the job to completed, CUPS has it", limit,
      async () => {
        const title = `${browserName}-browser-test.pdf`;
        const printed = await print(demo, "receipt", title);
        assert.deepEqual(printed, { state: "completed", reply: "Completed", reason: null });
        const replies = await demo.evaluate(() => window.replies.map((seen) => seen.state));
        const states = replies.filter((state) => state !== "printing");
        assert.deepEqual(states, ["sending", "accepted", "laidOut", "queued", "completed"]);
        const job = await waitForCupsJob(title);
        assert.ok(job, "no job with that title reached CUPS");
        assert.equal(job.printer, "Label");
      });

    test("a type without a printer shows the agent's refusal", limit, async () => {
      assert.deepEqual(await print(demo, "no-such-type", "x.pdf"), {
        state: "refused", reply: "No matched printer: no-such-type", reason: null,
      });
    });

    test("the printers show ready while the agent runs, unknown once it stopped", limit,
      async () => {
        await demo.click("#check");
        await demo.waitFor(() => document.querySelector("#printers li[data-type=receipt]")
          ?.dataset.ready === "true");
        assert.deepEqual((await printersShown(demo)).map(([type, ready]) => [type, ready]),
          [["receipt", "true"]]);

        assert.equal(await stopAgent(agent), 0);
        await demo.waitFor(() => document.querySelector("#printers li[data-type=receipt]")
          ?.dataset.ready === "unknown");
        assert.deepEqual(await printersShown(demo),
          [["receipt", "unknown", "receipt: unknown (not connected to Print Agent)"]]);

        // The next print says why, and the printers stay unknown.
        assert.deepEqual(await print(demo, "receipt", "after-stop.pdf"), {
          state: "lost",
          reply: `Print Agent is not running on 127.0.0.1:${agent.port}`,
          reason: "not-running",
        });
        assert.equal((await printersShown(demo))[0][1], "unknown");
      });
  });

  describe(`Local Network Access in ${browserName}`, () => {
    const expected = lna[browserName];
    let printing, refusing, browser;

    before(async () => {
      printing = await agentWith(`${browserName}-printing`, {
        Printers: { receipt: { Name: "Label" } },
      });
      refusing = await agentWith(`${browserName}-refusing`, {
        Printers: { receipt: { Name: "Label" } },
        AllowedOrigins: ["https://shop.example.com"],
      });
      browser = await launch(browserName);
    });

    after(async () => {
      await browser?.close();
      await stopAgent(printing);
      await stopAgent(refusing);
    });

    const pages = [
      { kind: "secure", label: "a page of a public web site", origin: () => publicOrigin },
      {
        kind: "insecure", label: "an http:// page of a public web site",
        origin: () => insecureOrigin,
      },
    ];
    for (const { kind, label, origin } of pages) {
      const expect = expected[kind];
      test(`${label} ${expect.prints ? "prints" : "is kept from the agent"}; diagnose() says ` +
        `${expect.reason}`, limit, async () => {
        const demo = await openDemo(browser, origin(), printing.port);
        const title = `${browserName}-${kind}-public.pdf`;
        const printed = await print(demo, "receipt", title);
        if (expect.prints) {
          assert.deepEqual(printed, { state: "completed", reply: "Completed", reason: null });
          assert.ok(await waitForCupsJob(title), "no job with that title reached CUPS");
        } else {
          assert.equal(printed.state, "lost");
          assert.equal(printed.reason, expect.reason);
          assert.match(printed.reply, /^The browser (blocks|has not allowed|does not let) this/);
        }
        const diagnosis = await diagnose(demo, printing.port);
        assert.equal(diagnosis.reason, expect.reason, diagnosis.message);
        assert.ok(expect.permissions.includes(diagnosis.permission), diagnosis.permission);
        if (expect.reason === "browser-blocked") assert.match(diagnosis.help, /Allow this site/);
        if (expect.reason === "insecure-page") assert.match(diagnosis.help, /https/);
      });
    }

    // Where the browser lets the connection through while it asks the user about requests,
    // a job must not wait for the status request submit() makes to learn the agent's
    // protocols: the browser holds that request (the client gives up on it) and the job ends
    // meanwhile. Requests are watched from a wrapper of fetch; a second request of the page
    // would not do, since Firefox answers only one of two requests held for the same prompt.
    if (expected.secure.prints) {
      test("a job completes while the browser holds the client's status request", limit,
        async () => {
          const demo = await openDemo(browser, publicOrigin, printing.port);
          const seen = await demo.evaluate(async ([port, pdf]) => {
            const requests = [];
            const fetchOfPage = window.fetch;
            window.fetch = (url, init) => {
              const request = { url: String(url), outcome: "pending" };
              requests.push(request);
              const answer = fetchOfPage(url, init);
              answer.then(() => {
                request.outcome = "answered";
              }, (error) => {
                request.outcome = error.name;
              });
              return answer;
            };
            const { PrintAgentClient } = await import("/clients/js/print-agent.js");
            const client = new PrintAgentClient({ port });
            const job = client.submit({ type: "receipt", url: "held-status", pdf });
            const ended = await job.done.then((result) => result.state, (error) => error.message);
            client.close();
            window.fetch = fetchOfPage;
            return { ended, requests };
          }, [printing.port, pdf.toString("base64")]);
          assert.equal(seen.ended, "completed");
          assert.deepEqual(seen.requests, [
            { url: `http://127.0.0.1:${printing.port}/status`, outcome: "AbortError" },
          ]);
        });
    }

    if (expected.webSocketsAsked) {
      test("where WebSockets wait for the prompt too, diagnose() says the browser is asking",
        limit, async () => {
          const asking = await launch(browserName, expected.webSocketsAsked);
          try {
            const demo = await openDemo(asking, publicOrigin, printing.port);
            const diagnosis = await diagnose(demo, printing.port);
            assert.deepEqual(
              [diagnosis.reason, diagnosis.permission, diagnosis.message],
              ["browser-blocked", "prompt",
                "The browser is asking whether this page may connect to Print Agent"],
            );
            assert.match(diagnosis.help, /Allow this site/);
          } finally {
            await asking.close();
          }
        });
    }

    if (expected.policy) {
      test("the policy browser-policy writes lets the same public page print", limit, async (t) => {
        if (process.getuid() !== 0) {
          const why = "writing /etc/chromium/policies/managed needs root";
          if (process.env.CI) assert.fail(why);
          t.skip(`${why}; run the browser test as root to cover it`);
          return;
        }
        const restore = savePolicyFolders();
        let allowed;
        try {
          const command = spawnSync(binary, ["browser-policy", "--allow", publicOrigin], {
            encoding: "utf8",
          });
          assert.equal(command.status, 0, command.stderr);
          const policy = JSON.parse(fs.readFileSync(policyFiles[0], "utf8"));
          assert.deepEqual(policy.LoopbackNetworkAllowedForUrls, [publicOrigin]);
          allowed = await launch(browserName); // reads the policy when it starts
          const demo = await openDemo(allowed, publicOrigin, printing.port);
          assert.deepEqual(await print(demo, "receipt", "allowed.pdf"),
            { state: "completed", reply: "Completed", reason: null });
          assert.ok(await waitForCupsJob("allowed.pdf"), "no job with that title reached CUPS");
          const diagnosis = await diagnose(demo, printing.port);
          assert.equal(diagnosis.reason, "ok");
          assert.equal(diagnosis.agent.protocols.printer.version, 1);
        } finally {
          await allowed?.close();
          restore();
        }
      });
    }

    test("an agent that does not allow the page's web site is told apart, from any page", limit,
      async () => {
        for (const origin of [localOrigin, publicOrigin]) {
          const demo = await openDemo(browser, origin, refusing.port);
          const printed = await print(demo, "receipt", "refused-origin.pdf");
          if (origin === publicOrigin && !expected.secure.prints) {
            // Chromium keeps a public page from the agent before the agent can refuse it.
            assert.equal(printed.reason, "browser-blocked", origin);
            continue;
          }
          // Firefox holds the public page's status request to ask the user, which shows that
          // something answers there.
          assert.deepEqual(printed, {
            state: "lost", reply: `Print Agent does not let ${origin} print`,
            reason: "origin-not-allowed",
          }, origin);
          const diagnosis = await diagnose(demo, refusing.port);
          assert.equal(diagnosis.reason, "origin-not-allowed", origin);
          assert.match(diagnosis.help, /Allowed web sites/);
        }
      });

    test("with the agent stopped the diagnosis says it is not running, from any page", limit,
      async () => {
        await stopAgent(refusing);
        for (const origin of [localOrigin, publicOrigin]) {
          const demo = await openDemo(browser, origin, refusing.port);
          await demo.click("#check");
          await demo.waitFor(() => document.getElementById("diagnosis").dataset.reason !== "");
          const shown = await demo.evaluate(() => [
            document.getElementById("diagnosis").dataset.reason,
            document.getElementById("diagnosis-message").textContent,
          ]);
          if (origin === publicOrigin && !expected.secure.prints) {
            // Chromium asks before it connects: a public page cannot tell a stopped agent.
            assert.equal(shown[0], "browser-blocked", origin);
            continue;
          }
          assert.deepEqual(shown,
            ["not-running", `Print Agent is not running on 127.0.0.1:${refusing.port}`], origin);
          const diagnosis = await diagnose(demo, refusing.port);
          assert.deepEqual([diagnosis.reason, diagnosis.agent], ["not-running", null], origin);
        }
      });
  });
}
