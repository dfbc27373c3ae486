// SPDX-License-Identifier: Apache-2.0
import { PrintAgentClient, PrintAgentError } from "../../clients/js/print-agent.js";

const $ = (id) => document.getElementById(id);
const reply = $("reply");
let client = null;

// One client per agent address; a changed host or port makes a new one.
function clientFor(host, port) {
  if (!client || client.host !== host || client.port !== port) {
    if (client) client.close();
    client = new PrintAgentClient({ host, port });
  }
  return client;
}

function show(text, kind) {
  reply.textContent = text;
  reply.className = kind;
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

$("job").addEventListener("submit", async (event) => {
  event.preventDefault();
  const file = $("file").files[0];
  if (!file) return show("Choose a PDF file first.", "error");
  const url = $("url").value || file.name;
  show("Sending…", "");
  showDiagnosis(null);
  try {
    const agent = clientFor($("host").value, Number($("port").value));
    const answer = await agent.print({ type: $("type").value, url, pdf: file });
    show(answer.message, answer.status === 0 ? "ok" : "refused");
  } catch (error) {
    show(error.message, "error");
    // A connection that could not open comes with the reason and what to do about it.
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
