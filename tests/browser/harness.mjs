// SPDX-License-Identifier: Apache-2.0
// What the browser tests share: the checkout's paths, Chromium's flags, a small PDF, a server
// of the demo page and the client, and the real agent started headless.
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const binary = process.env.PRINT_AGENT_BINARY ?? path.join(root, "build/print-agent");
export const cupsOut = process.env.PRINT_AGENT_CUPS_OUT;
export const chromiumPath = process.env.PRINT_AGENT_CHROMIUM ?? "/usr/bin/chromium";
export const chromiumFlags = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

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
