// Watches the tabs' requests for HLS playlists, keeps what each tab found and
// hands a playlist over to Larkspan through native messaging.
// Chromium runs this as the service worker, Firefox as a background script
// after the libraries listed in the manifest.
"use strict";

if (typeof importScripts === "function" && !globalThis.LarkspanPlaylist) {
  importScripts("lib/playlist.js", "lib/finds.js", "lib/message.js");
}

const api = globalThis.browser || globalThis.chrome;
const P = globalThis.LarkspanPlaylist;
const F = globalThis.LarkspanFinds;
const M = globalThis.LarkspanMessage;

// Playlists come as fetches, media loads, frames or plain loads; images,
// scripts and style sheets never do.
const FILTER = { urls: ["<all_urls>"], types: ["main_frame", "sub_frame", "xmlhttprequest", "media", "object", "other"] };

// ---- the headers each request in flight was sent with ----------------------
// Only Referer, Origin and User-Agent are taken; never the Cookie header.
const MAX_IN_FLIGHT = 1000;
const sentHeaders = new Map();

function sendHeadersSpec() {
  const spec = ["requestHeaders"];
  // Chromium hides Referer without "extraHeaders"; Firefox refuses that value.
  const options = api.webRequest.OnSendHeadersOptions;
  if (options && options.EXTRA_HEADERS) spec.push(options.EXTRA_HEADERS);
  return spec;
}

function onSendHeaders(d) {
  if (d.tabId < 0) return;
  sentHeaders.delete(d.requestId);
  sentHeaders.set(d.requestId, {
    referer: P.headerValue(d.requestHeaders, "referer"),
    origin: P.headerValue(d.requestHeaders, "origin"),
    user_agent: P.headerValue(d.requestHeaders, "user-agent"),
  });
  while (sentHeaders.size > MAX_IN_FLIGHT) sentHeaders.delete(sentHeaders.keys().next().value);
}

function onResponseStarted(d) {
  const sent = sentHeaders.get(d.requestId);
  sentHeaders.delete(d.requestId);
  if (d.tabId < 0 || (d.statusCode && d.statusCode >= 400)) return;
  const type = P.headerValue(d.responseHeaders, "content-type");
  if (!P.isPlaylistUrl(d.url) && !P.isPlaylistContentType(type)) return;
  recordRequest(d, sent || {}).catch((e) => console.warn("Larkspan: recording a playlist failed:", e && e.name));
}

function forget(d) {
  sentHeaders.delete(d.requestId);
}

function stripHash(url) {
  const i = url.indexOf("#");
  return i < 0 ? url : url.slice(0, i);
}

// The document that made the request: for a frame's own load, its parent.
async function frameUrlOf(d) {
  if (d.type === "main_frame") return "";
  if (typeof d.documentUrl === "string" && d.documentUrl) return d.documentUrl;
  const own = d.type !== "sub_frame";
  const documentId = own ? d.documentId : d.parentDocumentId;
  const frameId = own ? d.frameId : d.parentFrameId;
  const attempts = [];
  if (documentId) attempts.push({ documentId: documentId });
  if (frameId >= 0) attempts.push({ tabId: d.tabId, frameId: frameId });
  for (const details of attempts) {
    try {
      const frame = await api.webNavigation.getFrame(details);
      if (frame && frame.url) return frame.url;
    } catch (e) {
      // The document is gone; try the frame's id.
    }
  }
  return d.initiator || "";
}

async function recordRequest(d, sent) {
  const frameUrl = await frameUrlOf(d);
  const tab = await api.tabs.get(d.tabId).catch(() => null);
  await withTab(d.tabId, (state) => {
    // A late answer to the page that the tab has left.
    if (d.type !== "main_frame" && state.committed_at && d.timeStamp < state.committed_at) return false;
    if (!state.page_url && tab) state.page_url = tab.url || "";
    F.recordFind(state, {
      url: stripHash(d.url),
      frame_id: d.frameId,
      frame_url: frameUrl,
      // A playlist opened as the page is the page.
      page_url: d.type === "main_frame" ? stripHash(d.url) : (tab && tab.url) || state.page_url,
      title: (tab && tab.title) || "",
      referer: sent.referer,
      origin: sent.origin,
      user_agent: sent.user_agent,
      request_type: d.type,
      time: Date.now(),
    });
    return true;
  });
}

// ---- per-tab state, kept in session storage across service worker restarts ----
const states = new Map();
const queues = new Map();

function storageKey(tabId) {
  return "tab:" + tabId;
}

async function loadState(tabId) {
  if (states.has(tabId)) return states.get(tabId);
  const key = storageKey(tabId);
  const got = await api.storage.session.get(key).catch(() => ({}));
  const state = got[key] && Array.isArray(got[key].finds) ? got[key] : F.newTabState("");
  states.set(tabId, state);
  return state;
}

function persist(tabId, state) {
  const key = storageKey(tabId);
  return api.storage.session.set({ [key]: state }).catch(() => {
    console.warn("Larkspan: session storage is full; keeping the playlist texts in memory only");
    return api.storage.session.set({ [key]: F.withoutTexts(state) }).catch(() => {});
  });
}

// Runs fn(state) for one tab after the tab's earlier changes; when fn returns
// true the state changed and is stored, counted and announced.
function withTab(tabId, fn) {
  const previous = queues.get(tabId) || Promise.resolve();
  const next = previous.then(async () => {
    const state = await loadState(tabId);
    if (!fn(state)) return state;
    await persist(tabId, state);
    updateBadge(tabId, state);
    api.runtime.sendMessage({ type: "finds_changed", tab: tabId }).catch(() => {});
    return state;
  });
  const settled = next.catch(() => {});
  queues.set(tabId, settled);
  settled.then(() => {
    if (queues.get(tabId) === settled) queues.delete(tabId);
  });
  return next;
}

function readTab(tabId) {
  return withTab(tabId, () => false);
}

function updateBadge(tabId, state) {
  const count = F.visibleFinds(state).length;
  api.action.setBadgeText({ tabId: tabId, text: count > 0 ? String(count) : "" }).catch(() => {});
}

function dropTab(tabId) {
  states.delete(tabId);
  api.storage.session.remove(storageKey(tabId)).catch(() => {});
}

function onCommitted(d) {
  if (d.frameId !== 0 || d.tabId < 0) return;
  withTab(d.tabId, (state) => {
    F.clearForNavigation(state, stripHash(d.url));
    state.committed_at = d.timeStamp;
    return true;
  }).catch(() => {});
}

// ---- texts the content scripts captured ---------------------------------------
function onPlaylistText(msg, sender) {
  if (!sender.tab || typeof msg.url !== "string" || typeof msg.text !== "string") return;
  if (!/^https?:/i.test(msg.url) || !P.acceptableText(msg.text)) return;
  const rec = {
    url: stripHash(msg.url),
    frame_id: sender.frameId,
    frame_url: sender.url || "",
    page_url: sender.tab.url || "",
    title: sender.tab.title || "",
    time: Date.now(),
  };
  withTab(sender.tab.id, (state) => F.attachText(state, rec, msg.text) !== null).catch(() => {});
}

// ---- hand-over --------------------------------------------------------------
// A tab's cookies may also sit in a partition: Chromium names the frame's
// partition; Firefox lists them all, of which the tab's top site counts.
function inPartitionOf(partitionKey, pageUrl) {
  try {
    const site = new URL(partitionKey.topLevelSite);
    const page = new URL(pageUrl);
    return (
      site.protocol === page.protocol && (page.hostname === site.hostname || page.hostname.endsWith("." + site.hostname))
    );
  } catch (e) {
    return false;
  }
}

async function cookiesFor(url, find, tab) {
  const base = { url: url };
  if (tab && tab.cookieStoreId) base.storeId = tab.cookieStoreId;
  const all = [];
  try {
    all.push(...(await api.cookies.getAll(base)));
  } catch (e) {
    // Firefox with first-party isolation insists on a first-party domain.
    all.push(...(await api.cookies.getAll(Object.assign({ firstPartyDomain: null }, base)).catch(() => [])));
  }
  try {
    if (api.cookies.getPartitionKey && tab && find.frame_id >= 0) {
      const got = await api.cookies.getPartitionKey({ tabId: tab.id, frameId: find.frame_id });
      if (got && got.partitionKey) {
        all.push(...(await api.cookies.getAll(Object.assign({ partitionKey: got.partitionKey }, base))));
      }
    } else if (tab) {
      const list = await api.cookies.getAll(Object.assign({ partitionKey: {} }, base));
      all.push(...list.filter((c) => c.partitionKey && c.partitionKey.topLevelSite && inPartitionOf(c.partitionKey, tab.url)));
    }
  } catch (e) {
    // No partitioned cookies to add.
  }
  return all;
}

async function handover(tabId, url) {
  const state = await readTab(tabId);
  const find = F.findByUrl(state, url);
  if (!find) return { ok: false, error: "no_find", message: "This playlist is not among the tab's finds." };
  const tab = await api.tabs.get(tabId).catch(() => null);
  const cookies = await cookiesFor(url, find, tab);
  const msg = M.buildNativeMessage(find, tab, cookies, navigator.userAgent);
  try {
    return M.replyFromHost(await api.runtime.sendNativeMessage(M.HOST_NAME, msg));
  } catch (e) {
    const reply = M.replyFromError(e);
    console.warn("Larkspan: hand-over failed:", reply.error);
    return reply;
  }
}

async function findsOf(tabId) {
  const state = await readTab(tabId);
  const tab = await api.tabs.get(tabId).catch(() => null);
  const visible = F.visibleFinds(state);
  return {
    tab: tabId,
    page_url: (tab && tab.url) || state.page_url,
    title: (tab && tab.title) || "",
    hidden: state.finds.length - visible.length,
    finds: visible.map((f) => F.publicFind(f, tab)),
  };
}

function fromExtensionPage(sender) {
  return sender.id === api.runtime.id && typeof sender.url === "string" && sender.url.startsWith(api.runtime.getURL(""));
}

function onMessage(msg, sender, sendResponse) {
  if (!msg || typeof msg !== "object" || sender.id !== api.runtime.id) return false;
  if (msg.type === "playlist_text" && !fromExtensionPage(sender)) {
    onPlaylistText(msg, sender);
    return false;
  }
  if (!fromExtensionPage(sender) || !Number.isInteger(msg.tab)) return false;
  const work = msg.type === "finds" ? findsOf(msg.tab) : msg.type === "handover" ? handover(msg.tab, msg.url) : null;
  if (!work) return false;
  work.then(sendResponse, (e) => sendResponse({ ok: false, error: "failed", message: String(e && e.message) }));
  return true;
}

// ---- wiring (top level, so that a restarted service worker gets the events) ----
api.webRequest.onSendHeaders.addListener(onSendHeaders, FILTER, sendHeadersSpec());
api.webRequest.onResponseStarted.addListener(onResponseStarted, FILTER, ["responseHeaders"]);
api.webRequest.onCompleted.addListener(forget, FILTER);
api.webRequest.onErrorOccurred.addListener(forget, FILTER);
api.webNavigation.onCommitted.addListener(onCommitted);
api.tabs.onRemoved.addListener(dropTab);
if (api.tabs.onReplaced) api.tabs.onReplaced.addListener((added, removed) => dropTab(removed));
api.runtime.onMessage.addListener(onMessage);
api.action.setBadgeBackgroundColor({ color: "#2f6fde" }).catch(() => {});
