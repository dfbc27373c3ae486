// SPDX-License-Identifier: Apache-2.0
// What the browser tests share: the checkout's paths, the browsers (headless Chromium through
// Playwright, headless Firefox ESR through Puppeteer over WebDriver BiDi) behind one small page
// driver, a small PDF, a server of the demo page and the client, and the real agent started
// headless.
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import puppeteer from "puppeteer-core";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const binary = process.env.PRINT_AGENT_BINARY ?? path.join(root, "build/print-agent");
export const cupsOut = process.env.PRINT_AGENT_CUPS_OUT;
export const chromiumPath = process.env.PRINT_AGENT_CHROMIUM ?? "/usr/bin/chromium";
export const chromiumFlags = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];
export const firefoxPath = process.env.PRINT_AGENT_FIREFOX ?? "/usr/bin/firefox-esr";
// The browsers each test file runs its cases in (PRINT_AGENT_BROWSERS=chromium narrows it).
export const browserNames = (process.env.PRINT_AGENT_BROWSERS ?? "chromium,firefox").split(",");

// Firefox offline and quiet: nothing of its own goes out (telemetry, updates, studies, remote
// settings, captive portal and connectivity checks, safe browsing, DNS over HTTPS, prefetching)
// and no first-run pages.
const firefoxQuietPrefs = {
  "app.update.auto": false,
  "app.update.disabledForTesting": true,
  "app.normandy.enabled": false,
  "app.shield.optoutstudies.enabled": false,
  "browser.aboutwelcome.enabled": false,
  "browser.newtabpage.enabled": false,
  "browser.ping-centre.telemetry": false,
  "browser.region.network.url": "",
  "browser.region.update.enabled": false,
  "browser.safebrowsing.downloads.remote.enabled": false,
  "browser.safebrowsing.malware.enabled": false,
  "browser.safebrowsing.phishing.enabled": false,
  "browser.search.update": false,
  "browser.shell.checkDefaultBrowser": false,
  "browser.startup.homepage_override.mstone": "ignore",
  "browser.startup.page": 0,
  "datareporting.healthreport.uploadEnabled": false,
  "datareporting.policy.dataSubmissionEnabled": false,
  "extensions.getAddons.cache.enabled": false,
  "extensions.update.enabled": false,
  "geo.provider.network.url": "",
  "media.gmp-manager.url": "",
  "messaging-system.rsexperimentloader.enabled": false,
  "network.captive-portal-service.enabled": false,
  "network.connectivity-service.enabled": false,
  "network.dns.disablePrefetch": true,
  "network.http.speculative-parallel-limit": 0,
  "network.prefetch-next": false,
  "network.trr.mode": 5,
  "services.settings.server": "data:,",
  "toolkit.telemetry.enabled": false,
  "toolkit.telemetry.server": "",
  "toolkit.telemetry.unified": false,
};

/**
 * A headless browser: "chromium" or "firefox", with a fresh profile. publicPort: a port of
 * 127.0.0.1 whose pages the browser takes for a public web site (Local Network Access), and
 * alias a host name that resolves to 127.0.0.1 (its pages are not secure contexts); prefs:
 * more Firefox preferences. newPage() opens a page in a fresh browser context.
 */
export async function launchBrowser(name, { tmp, publicPort = null, alias = null, prefs = {} }) {
  if (name === "chromium") {
    const browser = await chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      args: [
        ...chromiumFlags,
        ...(publicPort ? [`--ip-address-space-overrides=127.0.0.1:${publicPort}=public`] : []),
        ...(alias ? [`--host-resolver-rules=MAP ${alias} 127.0.0.1`] : []),
      ],
    });
    return {
      name,
      newPage: async () => new PageDriver(await (await browser.newContext()).newPage(), name),
      close: () => browser.close(),
    };
  }
  if (name !== "firefox") throw new Error(`no such browser: ${name}`);
  const profile = fs.mkdtempSync(path.join(tmp, "firefox-profile-"));
  const browser = await puppeteer.launch({
    browser: "firefox",
    protocol: "webDriverBiDi",
    executablePath: firefoxPath,
    headless: true,
    userDataDir: profile,
    // As root too: a HOME of its own that it may write, no crash reporter.
    env: { ...process.env, HOME: profile, MOZ_CRASHREPORTER_DISABLE: "1" },
    extraPrefsFirefox: {
      ...firefoxQuietPrefs,
      ...(publicPort
        ? { "network.lna.address_space.public.override": `127.0.0.1:${publicPort}` }
        : {}),
      ...(alias ? { "network.dns.localDomains": alias } : {}),
      ...prefs,
    },
  });
  return {
    name,
    newPage: async () =>
      new PageDriver(await (await browser.createBrowserContext()).newPage(), name),
    close: () => browser.close(),
  };
}

// One page of either browser, driven through the page's own DOM so that both behave alike.
class PageDriver {
  constructor(page, browser) {
    this.page = page;
    this.browser = browser;
  }

  goto(url) {
    return this.page.goto(url);
  }

  /** fn(arg) in the page; its result. */
  evaluate(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  /** Waits until fn(arg) in the page is truthy; that value. */
  async waitFor(fn, arg, timeout = 15000) {
    const handle = this.browser === "chromium"
      ? await this.page.waitForFunction(fn, arg, { timeout })
      : await this.page.waitForFunction(fn, { timeout, polling: 100 }, arg);
    return handle.jsonValue();
  }

  /** Sets an input's or a select's value as typing or choosing would. */
  fill(selector, value) {
    return this.evaluate(([selector, value]) => {
      const field = document.querySelector(selector);
      field.value = value;
      field.dispatchEvent(new Event("input", { bubbles: true }));
      field.dispatchEvent(new Event("change", { bubbles: true }));
    }, [selector, String(value)]);
  }

  /** Chooses a file for a file input: its name and bytes. */
  setFile(selector, name, bytes) {
    return this.evaluate(([selector, name, base64]) => {
      const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const files = new DataTransfer();
      files.items.add(new File([data], name, { type: "application/pdf" }));
      document.querySelector(selector).files = files.files;
    }, [selector, name, Buffer.from(bytes).toString("base64")]);
  }

  click(selector) {
    return this.evaluate((selector) => document.querySelector(selector).click(), selector);
  }

  text(selector) {
    return this.evaluate((selector) => document.querySelector(selector).textContent, selector);
  }

  attribute(selector, name) {
    return this.evaluate(
      ([selector, name]) => document.querySelector(selector).getAttribute(name),
      [selector, name],
    );
  }
}

// A one-page PDF with a correct cross-reference table.
export function makePdf() {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] /Contents 4 0 R >>",
    "<< /Length 26 >>\nstream\n0 0 1 rg 36 36 72 72 re f\nendstream",
  ];
  let pdf = "%PDF-1.4\n";
  const offsets = objects.map((body, i) => {
    const offset = pdf.length;
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return offset;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) pdf += `${String(offset).padStart(10, "0")} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, "latin1");
}

export async function freePort() {
  const server = net.createServer().listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}

// Serves the demo page and the client module from the checkout, nothing outside it.
export function startStaticServer() {
  const types = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript" };
  const server = http.createServer((request, response) => {
    const file = path.normalize(path.join(root, decodeURIComponent(new URL(request.url, "http://x").pathname)));
    const allowed = [path.join(root, "examples") + path.sep, path.join(root, "clients") + path.sep];
    if (!allowed.some((prefix) => file.startsWith(prefix)) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream" });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Starts the headless agent; resolves once it says its server runs.
export async function startAgent(settingsFile, port) {
  const agent = spawn(binary, ["--headless", "--settings", settingsFile], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  let output = "";
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`agent did not start: ${output}`)), 10000);
    agent.stdout.on("data", (chunk) => {
      output += chunk;
      if (output.includes(`Print server running on port ${port}`)) {
        clearTimeout(timer);
        resolve();
      }
    });
    agent.on("exit", (code) => reject(new Error(`agent exited (${code}): ${output}`)));
  });
  agent.stdout.resume();
  return agent;
}
