// SPDX-License-Identifier: Apache-2.0
// The demo page in headless Chromium prints through the real agent (headless, on a free port)
// onto the test script's private cupsd, and shows what the agent and the client say; a page
// the browser takes for a public web site meets Local Network Access, and prints once
// "print-agent browser-policy" allows its origin.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import {
  binary, chromiumFlags, chromiumPath, cupsOut, freePort, makePdf, startAgent, startStaticServer,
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

let tmp, agent, agentPort, pageServer, context, page, pdfFile;

before(async () => {
  assert.ok(cupsOut && process.env.CUPS_SERVER, "run through scripts/test.sh (private cupsd)");
  assert.ok(fs.existsSync(binary), `${binary} is not built`);
  for (const name of fs.readdirSync(cupsOut)) fs.rmSync(path.join(cupsOut, name));
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), "print-agent-browser-"));
  pdfFile = path.join(tmp, "receipt.pdf");
  fs.writeFileSync(pdfFile, makePdf());
  agentPort = await freePort();
  const settingsFile = path.join(tmp, "settings.json");
  fs.writeFileSync(settingsFile, JSON.stringify({
    ServerPort: agentPort,
    Printers: { receipt: { Name: "Label" } },
  }));
  agent = await startAgent(settingsFile, agentPort);
  pageServer = await startStaticServer();
  context = await chromium.launchPersistentContext(path.join(tmp, "chromium-profile"), {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumFlags,
  });
  page = await context.newPage();
  await page.goto(`http://127.0.0.1:${pageServer.address().port}/examples/web/index.html`);
  await page.fill("#port", String(agentPort));
  await page.setInputFiles("#file", pdfFile);
});

after(async () => {
  await context?.close();
  pageServer?.close();
  if (agent && agent.exitCode === null) {
    agent.kill("SIGTERM");
    await once(agent, "exit");
  }
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

async function printFromPage(type, title) {
  await page.fill("#type", type);
  await page.fill("#url", title);
  await page.click("#print");
  await page.waitForFunction(() => {
    const text = document.getElementById("reply").textContent;
    return text !== "" && text !== "Sending…";
  }, null, { timeout: 15000 });
  return page.textContent("#reply");
}

test("the page prints a chosen PDF and CUPS gets the job with its title", async () => {
  assert.equal(await printFromPage("receipt", "browser-test.pdf"), "Accepted");
  const job = await waitForCupsJob("browser-test.pdf");
  assert.ok(job, "no job with that title reached CUPS");
  assert.equal(job.printer, "Label");
});

test("a type without a printer shows the agent's refusal", async () => {
  assert.equal(await printFromPage("no-such-type", "x.pdf"), "No matched printer: no-such-type");
});

test("with the agent stopped the page shows the client's error", async () => {
  agent.kill("SIGTERM");
  const [code] = await once(agent, "exit");
  assert.equal(code, 0);
  assert.equal(await printFromPage("receipt", "after-stop.pdf"),
    `Print Agent is not running on 127.0.0.1:${agentPort}`);
});

// The managed policy files "browser-policy" writes, and a way to put back what was there.
const policyFiles = [
  "/etc/chromium/policies/managed/print-agent.json",
  "/etc/opt/chrome/policies/managed/print-agent.json",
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

describe("Local Network Access", () => {
  // Pages come from two servers: the one above (this computer's address space) and one the
  // browser is told is a public web site, as a page of the internet would be.
  let lnaTmp, printing, refusing, publicServer, publicOrigin, browser;

  async function agentWith(name, settings) {
    const port = await freePort();
    const settingsFile = path.join(lnaTmp, `${name}.json`);
    fs.writeFileSync(settingsFile, JSON.stringify({ ServerPort: port, ...settings }));
    return { port, process: await startAgent(settingsFile, port) };
  }

  async function launchBrowser() {
    return chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      args: [
        ...chromiumFlags,
        `--ip-address-space-overrides=127.0.0.1:${publicServer.address().port}=public`,
        // A host name for the public server, so that its http:// pages are not secure.
        "--host-resolver-rules=MAP shop.test 127.0.0.1",
      ],
    });
  }

  // The demo page of `origin` in a fresh browser context, pointed at the agent on `port`.
  async function openDemo(inBrowser, origin, port) {
    const demo = await (await inBrowser.newContext()).newPage();
    await demo.goto(`${origin}/examples/web/index.html`);
    await demo.fill("#port", String(port));
    await demo.setInputFiles("#file", pdfFile);
    return demo;
  }

  // What the client's diagnose() says in the page.
  function diagnose(demo, port) {
    return demo.evaluate(async (agentPort) => {
      const { PrintAgentClient } = await import("/clients/js/print-agent.js");
      const client = new PrintAgentClient({ port: agentPort, reconnect: false });
      return client.diagnose();
    }, port);
  }

  // Prints from the page; its reply text and the reason the page shows beside it.
  async function print(demo, title) {
    await demo.fill("#type", "receipt");
    await demo.fill("#url", title);
    await demo.click("#print");
    await demo.waitForFunction(() => {
      const text = document.getElementById("reply").textContent;
      return text !== "" && text !== "Sending…";
    }, null, { timeout: 15000 });
    const reason = await demo.evaluate(() => {
      const box = document.getElementById("diagnosis");
      return box.hidden ? null : box.dataset.reason;
    });
    return { reply: await demo.textContent("#reply"), reason };
  }

  before(async () => {
    lnaTmp = fs.mkdtempSync(path.join(os.tmpdir(), "print-agent-lna-"));
    printing = await agentWith("printing", { Printers: { receipt: { Name: "Label" } } });
    refusing = await agentWith("refusing", {
      Printers: { receipt: { Name: "Label" } },
      AllowedOrigins: ["https://shop.example.com"],
    });
    publicServer = await startStaticServer();
    publicOrigin = `http://127.0.0.1:${publicServer.address().port}`;
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    publicServer?.close();
    for (const agent of [printing, refusing]) {
      if (agent && agent.process.exitCode === null) {
        agent.process.kill("SIGTERM");
        await once(agent.process, "exit");
      }
    }
    if (lnaTmp) fs.rmSync(lnaTmp, { recursive: true, force: true });
  });

  test("a public page is kept from the agent until allowed, and the client says so", async () => {
    const demo = await openDemo(browser, publicOrigin, printing.port);
    const { reply, reason } = await print(demo, "blocked.pdf");
    assert.equal(reason, "browser-blocked");
    assert.match(reply, /^The browser (blocks|has not allowed) this page/);
    const diagnosis = await diagnose(demo, printing.port);
    assert.equal(diagnosis.reason, "browser-blocked");
    assert.ok(["prompt", "denied"].includes(diagnosis.permission), diagnosis.permission);
    assert.match(diagnosis.help, /Allow this site/);
  });

  test("an http:// page of a public web site is refused without a prompt", async () => {
    const insecureOrigin = `http://shop.test:${publicServer.address().port}`;
    const demo = await openDemo(browser, insecureOrigin, printing.port);
    const diagnosis = await diagnose(demo, printing.port);
    assert.equal(diagnosis.reason, "insecure-page");
    assert.match(diagnosis.help, /https/);
  });

  test("the policy browser-policy writes lets the same public page print", async (t) => {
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
      allowed = await launchBrowser(); // reads the policy when it starts
      const demo = await openDemo(allowed, publicOrigin, printing.port);
      assert.deepEqual(await print(demo, "allowed.pdf"), { reply: "Accepted", reason: null });
      assert.ok(await waitForCupsJob("allowed.pdf"), "no job with that title reached CUPS");
      const diagnosis = await diagnose(demo, printing.port);
      assert.equal(diagnosis.reason, "ok");
      assert.equal(diagnosis.agent.protocols.printer.version, 1);
    } finally {
      await allowed?.close();
      restore();
    }
  });

  test("an agent that does not allow the page's web site is told apart", async () => {
    const pageOrigin = `http://127.0.0.1:${pageServer.address().port}`;
    const demo = await openDemo(browser, pageOrigin, refusing.port);
    assert.deepEqual(await print(demo, "refused-origin.pdf"), {
      reply: `Print Agent does not let ${pageOrigin} print`,
      reason: "origin-not-allowed",
    });
    const diagnosis = await diagnose(demo, refusing.port);
    assert.equal(diagnosis.reason, "origin-not-allowed");
    assert.match(diagnosis.help, /Allowed web sites/);
  });

  test("with the agent stopped the diagnosis says it is not running", async () => {
    refusing.process.kill("SIGTERM");
    await once(refusing.process, "exit");
    const pageOrigin = `http://127.0.0.1:${pageServer.address().port}`;
    const demo = await openDemo(browser, pageOrigin, refusing.port);
    await demo.click("#check");
    await demo.waitForFunction(() => document.getElementById("diagnosis").dataset.reason !== "");
    assert.equal(await demo.getAttribute("#diagnosis", "data-reason"), "not-running");
    assert.equal(await demo.textContent("#diagnosis-message"),
      `Print Agent is not running on 127.0.0.1:${refusing.port}`);
    const diagnosis = await diagnose(demo, refusing.port);
    assert.deepEqual([diagnosis.reason, diagnosis.agent], ["not-running", null]);
  });
});
