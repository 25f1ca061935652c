// Lists one tab's playlists (popup.html?tab=N, else the active tab) and hands
// the chosen one to the background, which passes it to Larkspan.
"use strict";

const api = globalThis.browser || globalThis.chrome;
// Outcome per playlist URL, kept across refreshes of the list.
const outcomes = new Map();
let tabId = -1;
let refreshSkipped = false;
// A live playlist reloads every few seconds; an unchanged list is not redrawn.
let shown = null;

function text(key, substitutions) {
  return api.i18n.getMessage(key, substitutions) || key;
}

function translatePage() {
  document.documentElement.lang = api.i18n.getUILanguage();
  for (const el of document.querySelectorAll("[data-i18n]")) el.textContent = text(el.dataset.i18n);
  document.title = text("ext_name");
}

async function targetTab() {
  const wanted = new URLSearchParams(location.search).get("tab");
  if (wanted !== null && /^\d+$/.test(wanted)) return Number(wanted);
  const [tab] = await api.tabs.query({ active: true, currentWindow: true });
  return tab ? tab.id : -1;
}

function withoutHash(url) {
  return (url || "").split("#")[0];
}

function element(tag, className, content) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (content !== undefined) el.textContent = content;
  return el;
}

function kindLabel(find) {
  if (find.kind === "master") return text("kind_master");
  return find.kind_known ? text("kind_media") : text("kind_playlist");
}

function showOutcome(status, outcome) {
  status.dataset.state = outcome.state;
  status.textContent = outcome.text;
}

function outcomeOf(reply) {
  if (reply && reply.ok) return { state: "sent", text: text("status_sent") };
  const error = reply && reply.error;
  if (error === "not_installed") return { state: "not_installed", text: text("status_not_installed") };
  if (error === "no_find") return { state: "gone", text: text("status_gone") };
  return { state: "error", text: text("status_error", [String((reply && reply.message) || error || "")]) };
}

async function handOver(find, button, status) {
  button.disabled = true;
  showOutcome(status, { state: "sending", text: text("status_sending") });
  let reply;
  try {
    reply = await api.runtime.sendMessage({ type: "handover", tab: tabId, url: find.url });
  } catch (e) {
    reply = { ok: false, error: "failed", message: String(e && e.message) };
  }
  const outcome = outcomeOf(reply);
  outcomes.set(find.url, outcome);
  showOutcome(status, outcome);
  button.disabled = false;
  if (refreshSkipped) render();
}

function row(find) {
  const li = element("li", "find");
  li.dataset.kind = find.kind === "master" ? "master" : "media";
  li.dataset.url = find.url;

  const head = element("div", "head");
  head.append(element("span", "kind", kindLabel(find)));
  if (find.qualities.length > 0) head.append(element("span", "qualities", find.qualities.join(" · ")));
  if (find.has_text) {
    const tag = element("span", "tag", text("text_kept"));
    tag.title = text("text_kept_hint");
    head.append(tag);
  }
  li.append(head);

  if (find.title) li.append(element("div", "title", find.title));
  const url = element("div", "url", find.url);
  url.title = find.url;
  li.append(url);
  if (find.frame_url && withoutHash(find.frame_url) !== withoutHash(find.page_url)) {
    const frame = element("div", "frame", text("in_frame", [find.frame_url]));
    frame.title = find.frame_url;
    li.append(frame);
  }

  const actions = element("div", "actions");
  const button = element("button", "download", text("download_button"));
  button.type = "button";
  button.dataset.url = find.url;
  const status = element("span", "status");
  status.setAttribute("role", "status");
  if (outcomes.has(find.url)) showOutcome(status, outcomes.get(find.url));
  button.addEventListener("click", () => handOver(find, button, status));
  actions.append(button, status);
  li.append(actions);
  return li;
}

async function render() {
  const list = document.getElementById("finds");
  const empty = document.getElementById("empty");
  let answer = null;
  if (tabId >= 0) answer = await api.runtime.sendMessage({ type: "finds", tab: tabId }).catch(() => null);
  const finds = (answer && answer.finds) || [];
  // A refresh while a hand-over is under way would lose its row's state.
  refreshSkipped = list.querySelector("button.download:disabled") !== null;
  if (refreshSkipped) return;
  const summary = JSON.stringify(finds);
  if (summary === shown) return;
  shown = summary;
  list.replaceChildren(...finds.map(row));
  empty.hidden = finds.length > 0;
  empty.textContent = tabId >= 0 ? text("empty_state") : text("no_tab");
  document.body.dataset.ready = "true";
}

let refreshTimer = 0;
api.runtime.onMessage.addListener((msg) => {
  if (!msg || msg.type !== "finds_changed" || msg.tab !== tabId) return;
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(render, 150);
});

translatePage();
targetTab().then((id) => {
  tabId = id;
  return render();
});
