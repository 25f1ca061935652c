// The message handed to the native host, built from a find, its tab and the
// browser's cookies for the playlist. The host checks the same limits; keeping
// within them here means an oversized optional value is dropped, not the whole
// hand-over.
(function (root) {
  "use strict";

  const P = root.LarkspanPlaylist || (typeof require === "function" ? require("./playlist.js") : null);

  const HOST_NAME = "io.larkspan.larkspan";
  const LIMITS = {
    url: 16 * 1024,
    title: 4 * 1024,
    user_agent: 2 * 1024,
    cookies_bytes: 256 * 1024,
    cookies_count: 300,
    playlist_text: 512 * 1024,
    message: 1024 * 1024,
  };

  function isHttpUrl(value) {
    if (typeof value !== "string" || value === "") return false;
    try {
      const u = new URL(value);
      return u.protocol === "http:" || u.protocol === "https:";
    } catch (e) {
      return false;
    }
  }

  // Control characters would be refused by the host.
  function cleanText(value) {
    return typeof value === "string" ? value.replace(/[\u0000-\u001f\u007f]+/g, " ").trim() : "";
  }

  function truncateUtf8(text, maxBytes) {
    if (P.utf8Length(text) <= maxBytes) return text;
    let out = "";
    let n = 0;
    for (const ch of text) {
      const len = P.utf8Length(ch);
      if (n + len > maxBytes) break;
      out += ch;
      n += len;
    }
    return out;
  }

  function optionalUrl(value) {
    return isHttpUrl(value) && P.utf8Length(value) <= LIMITS.url ? value : undefined;
  }

  function mapCookie(c) {
    const domain = typeof c.domain === "string" ? c.domain : "";
    const hostOnly = typeof c.hostOnly === "boolean" ? c.hostOnly : !domain.startsWith(".");
    const expires = c.session || typeof c.expirationDate !== "number" ? 0 : Math.max(1, Math.floor(c.expirationDate));
    return {
      name: String(c.name || ""),
      value: String(c.value || ""),
      domain: domain,
      host_only: hostOnly,
      path: typeof c.path === "string" && c.path !== "" ? c.path : "/",
      secure: !!c.secure,
      http_only: !!c.httpOnly,
      expires: expires,
    };
  }

  // What a Cookie header can carry; the host refuses the whole hand-over for
  // one cookie that breaks these, so such a cookie stays behind.
  function sendable(c) {
    const controls = /[\u0000-\u001f\u007f]/;
    return (
      !/[;=]/.test(c.name) &&
      !c.value.includes(";") &&
      /^[A-Za-z0-9._:\[\]-]+$/.test(c.domain) &&
      c.path.startsWith("/") &&
      ![c.name, c.value, c.path].some((t) => controls.test(t))
    );
  }

  function cookieBytes(c) {
    return P.utf8Length(JSON.stringify(c)) + 1;
  }

  // The browser's cookies, deduplicated (a cookie may come back from the
  // unpartitioned and a partitioned query), kept within the host's limits.
  function mapCookies(list) {
    const seen = new Set();
    const out = [];
    let bytes = 0;
    for (const c of list || []) {
      const m = mapCookie(c);
      if (!sendable(m)) continue;
      const key = [m.name, m.domain, m.path, c.partitionKey ? JSON.stringify(c.partitionKey) : ""].join("\u0001");
      if (seen.has(key)) continue;
      seen.add(key);
      const size = cookieBytes(m);
      if (out.length >= LIMITS.cookies_count) break;
      if (bytes + size > LIMITS.cookies_bytes) continue;
      bytes += size;
      out.push(m);
    }
    return out;
  }

  // find: url, frame_url, referer, origin, user_agent, playlist_text;
  // tab: title, url; cookies: as the cookies API gives them.
  function buildNativeMessage(find, tab, cookies, fallbackUserAgent) {
    const msg = { type: "download", url: find.url };
    msg.title = truncateUtf8(cleanText(tab && tab.title), LIMITS.title);
    const pageUrl = optionalUrl(tab && tab.url) || optionalUrl(find.page_url);
    if (pageUrl) msg.page_url = pageUrl;
    const frameUrl = optionalUrl(find.frame_url);
    if (frameUrl) msg.frame_url = frameUrl;
    const referer = optionalUrl(find.referer);
    if (referer) msg.referer = referer;
    // An opaque origin is sent as "null": no origin to repeat.
    const origin = optionalUrl(find.origin);
    if (origin) msg.origin = origin;
    const ua = cleanText(find.user_agent || fallbackUserAgent || "");
    if (ua && P.utf8Length(ua) <= LIMITS.user_agent) msg.user_agent = ua;
    msg.cookies = mapCookies(cookies);
    const text = find.playlist_text;
    if (typeof text === "string" && P.looksLikePlaylist(text) && P.utf8Length(text) <= LIMITS.playlist_text) {
      msg.playlist_text = text;
    }
    if (P.utf8Length(JSON.stringify(msg)) > LIMITS.message - 1024) delete msg.playlist_text;
    return msg;
  }

  // The host's reply, or the failure of the call, as the popup shows it:
  // {ok: true, version} or {ok: false, error, message}.
  function replyFromHost(reply) {
    if (reply && typeof reply === "object" && typeof reply.ok === "boolean") return reply;
    return { ok: false, error: "bad_reply", message: "The native host gave no usable answer." };
  }

  function replyFromError(err) {
    const text = err && err.message ? String(err.message) : String(err);
    // Chromium: "Specified native messaging host not found."; Firefox: "No such native application ...".
    if (/not found|no such native application|forbidden|not allowed/i.test(text)) {
      return { ok: false, error: "not_installed", message: text };
    }
    return { ok: false, error: "host_failed", message: text };
  }

  root.LarkspanMessage = {
    HOST_NAME,
    LIMITS,
    isHttpUrl,
    mapCookie,
    mapCookies,
    buildNativeMessage,
    replyFromHost,
    replyFromError,
  };
  if (typeof module !== "undefined" && module.exports) module.exports = root.LarkspanMessage;
})(typeof globalThis !== "undefined" ? globalThis : this);
