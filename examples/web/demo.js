// SPDX-License-Identifier: Apache-2.0
import { PrintAgentClient, PrintAgentError } from "../../clients/js/print-agent.js";

const $ = (id) => document.getElementById(id);
const reply = $("reply");
let client = null;

// One client per agent address; a changed host or port makes a new one, whose printers the
// panel shows from then on. The panel shows the printers only while the job connection is open:
// once it closes (the agent stopped) or cannot open, their state is not known.
function clientFor(host, port) {
  if (!client || client.host !== host || client.port !== port) {
    if (client) client.close();
    client = new PrintAgentClient({ host, port });
    const own = client;
    showPrintersUnknown();
    client.on("printers", (printers) => own === client && showPrinters(printers));
    client.on("printer", (printer) => own === client && showPrinter(printer));
    client.onstatechange = (connected) => {
      if (own === client && !connected) showPrintersUnknown();
    };
  }
  return client;
}

// The reply box: the text, its look ("pending", "ok", "refused", "error") and the state it is
// of (a job's, "sending" or "lost").
function show(text, kind, state = "") {
  reply.textContent = text;
  reply.className = kind;
  reply.dataset.state = state;
}

// Why the page can or cannot print and what to do about it; nothing hides the box.
function showDiagnosis(diagnosis) {
  const box = $("diagnosis");
  box.hidden = !diagnosis;
  if (!diagnosis) return;
  box.dataset.reason = diagnosis.reason;
  $("diagnosis-message").textContent = diagnosis.message;
  $("diagnosis-help").textContent = diagnosis.help;
}

// One line per state a job reaches.
function describe(job, event) {
  switch (event.state) {
    case "accepted":
      return "accepted";
    case "laidOut":
      return `laid out (${event.pages} ${event.pages === 1 ? "page" : "pages"})`;
    case "queued": {
      const queued = `queued (CUPS job ${event.cupsJobId})`;
      return event.reason ? `${queued}, held back: ${event.message || event.reason}` : queued;
    }
    case "printing":
      return `printing (CUPS job ${job.cupsJobId})`;
    case "completed":
      return "completed";
    case "refused":
    case "failed":
      return `${event.state}: ${event.message}`;
    default:
      return event.state; // canceled, expired
  }
}

// A line in the jobs list that follows the job to its end, with a button to cancel it.
function follow(job, title) {
  const item = document.createElement("li");
  item.dataset.jobId = job.id;
  item.dataset.state = job.state;
  const name = document.createElement("span");
  name.className = "title";
  name.textContent = title;
  const state = document.createElement("span");
  state.className = "state";
  state.textContent = "sending…";
  const cancel = document.createElement("button");
  cancel.type = "button";
  cancel.className = "cancel";
  cancel.textContent = "Cancel";
  cancel.addEventListener("click", () => job.cancel());
  item.append(name, state, cancel);
  $("jobs").prepend(item);

  job.on("state", (event) => {
    item.dataset.state = event.state;
    if (job.cupsJobId !== null) item.dataset.cupsJobId = String(job.cupsJobId);
    if (event.reason) item.dataset.reason = event.reason;
    else delete item.dataset.reason;
    state.textContent = describe(job, event);
  });
  job.done.then(
    (result) => {
      // From an agent without /jobs nothing is known after "accepted".
      if (result.state === "accepted") state.textContent = "accepted (this agent tells no more)";
    },
    (error) => {
      if (error.state === null) {
        item.dataset.state = "lost";
        const lost = error.reason === "connection-lost";
        state.textContent = lost ? "connection lost: it may still print" : error.message;
      }
    },
  ).finally(() => cancel.remove());
}

function printerLine(printer) {
  const why = printer.reasons.length > 0 ? `, ${printer.reasons.join(", ")}` : "";
  return `${printer.type}: ${printer.ready ? "ready" : "not ready"} (${printer.state}${why})`;
}

function showPrinter(printer) {
  let item = [...$("printers").children].find((li) => li.dataset.type === printer.type);
  if (!item) {
    item = document.createElement("li");
    item.dataset.type = printer.type;
    $("printers").append(item);
  }
  item.dataset.ready = String(printer.ready);
  item.textContent = printerLine(printer);
}

function showPrinters(printers) {
  $("printers").replaceChildren();
  for (const printer of printers) showPrinter(printer);
}

// The types last seen stay listed, their readiness unknown.
function showPrintersUnknown() {
  const items = [...$("printers").children].filter((li) => li.dataset.type);
  if (items.length === 0) {
    const item = document.createElement("li");
    item.id = "printers-unknown";
    item.textContent =
      "Not connected to Print Agent: print or check the connection to see the printers.";
    $("printers").replaceChildren(item);
    return;
  }
  for (const item of items) {
    item.dataset.ready = "unknown";
    item.textContent = `${item.dataset.type}: unknown (not connected to Print Agent)`;
  }
}

// What the reply box says of the page's latest job in each state; a refusal is the agent's.
function replyOf(job, event) {
  if (event.state === "refused") return event.message;
  const text = describe(job, event);
  return text.charAt(0).toUpperCase() + text.slice(1);
}

const REPLY_KINDS = {
  completed: "ok",
  refused: "refused",
  failed: "error",
  canceled: "error",
  expired: "error",
};
let latestJob = null;

$("job").addEventListener("submit", async (event) => {
  event.preventDefault();
  const file = $("file").files[0];
  if (!file) return show("Choose a PDF or an image first.", "error");
  const url = $("url").value || file.name;
  show("Sending…", "pending", "sending");
  showDiagnosis(null);
  // The agent tells a PDF from an image (PNG, JPEG, GIF) by its bytes.
  const request = { type: $("type").value, url, pdf: file };
  // Left out when not asked for, so that agents without /jobs take the job too.
  const copies = Number($("copies").value || 1);
  if (copies !== 1) request.copies = copies;
  if ($("sides").value) request.sides = $("sides").value;
  const job = clientFor($("host").value, Number($("port").value)).submit(request);
  latestJob = job;
  follow(job, url);
  // The reply box follows the page's latest job to its end.
  job.on("state", (event) => {
    if (latestJob !== job) return;
    show(replyOf(job, event), REPLY_KINDS[event.state] ?? "pending", event.state);
  });
  try {
    await job.done;
  } catch (error) {
    // A job that ended without printing shows so above; here the connection could not open
    // (it comes with the reason and what to do about it), or it closed before the job ended.
    if (latestJob !== job || error.state !== null) return;
    show(error.message, "error", "lost");
    if (error instanceof PrintAgentError) showDiagnosis(error.diagnosis);
  }
});

$("check").addEventListener("click", async () => {
  const box = $("diagnosis");
  box.hidden = false;
  box.dataset.reason = "";
  $("diagnosis-message").textContent = "Checking…";
  $("diagnosis-help").textContent = "";
  const agent = clientFor($("host").value, Number($("port").value));
  showDiagnosis(await agent.diagnose());
});
