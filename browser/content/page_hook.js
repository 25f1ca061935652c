// Runs in the page's own world before its scripts: sees the playlists that the
// page's fetch and XMLHttpRequest receive and passes their text to relay.js,
// so that a playlist whose address works only once can still be handed over.
(function () {
  "use strict";

  const EVENT = "larkspan-playlist-text";
  const MAX_BYTES = 512 * 1024;
  const TYPES = /^\s*(application\/(vnd\.apple\.mpegurl|x-mpegurl|mpegurl)|audio\/(x-)?mpegurl)\s*(;|$)/i;

  function absolute(url) {
    try {
      return new URL(url, location.href).href;
    } catch (e) {
      return "";
    }
  }

  function isCandidate(url, type) {
    if (!url) return false;
    try {
      if (/\.m3u8$/i.test(new URL(url).pathname)) return true;
    } catch (e) {
      return false;
    }
    return TYPES.test(type || "");
  }

  function post(url, text) {
    if (typeof text !== "string" || text.length > MAX_BYTES || !/^\uFEFF?\s*#EXTM3U/.test(text)) return;
    document.dispatchEvent(new CustomEvent(EVENT, { detail: JSON.stringify({ url: url, text: text }) }));
  }

  // Reads at most MAX_BYTES; a longer body is abandoned.
  async function readBounded(body) {
    const reader = body.getReader();
    const decoder = new TextDecoder("utf-8");
    let size = 0;
    let text = "";
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      if (size > MAX_BYTES) {
        reader.cancel().catch(() => {});
        return null;
      }
      text += decoder.decode(value, { stream: true });
    }
    return text + decoder.decode();
  }

  function onFetchResponse(response) {
    try {
      if (!response || !response.url || response.type === "opaque" || !response.body) return;
      if (!isCandidate(response.url, response.headers.get("content-type"))) return;
      if (Number(response.headers.get("content-length")) > MAX_BYTES) return;
      const url = response.url;
      readBounded(response.clone().body)
        .then((text) => text !== null && post(url, text))
        .catch(() => {});
    } catch (e) {
      // Never disturb the page.
    }
  }

  const originalFetch = window.fetch;
  if (typeof originalFetch === "function") {
    window.fetch = function fetch() {
      const result = originalFetch.apply(this, arguments);
      result.then(onFetchResponse, () => {});
      return result;
    };
  }

  const XHR = window.XMLHttpRequest;
  if (typeof XHR === "function") {
    const urls = new WeakMap();
    const watched = new WeakSet();
    const open = XHR.prototype.open;
    const send = XHR.prototype.send;

    const onLoad = function () {
      try {
        const url = this.responseURL || urls.get(this) || "";
        if (!isCandidate(url, this.getResponseHeader("content-type"))) return;
        const type = this.responseType;
        if (type === "" || type === "text") post(url, this.responseText);
        else if (type === "arraybuffer" && this.response && this.response.byteLength <= MAX_BYTES)
          post(url, new TextDecoder("utf-8").decode(this.response));
        else if (type === "blob" && this.response && this.response.size <= MAX_BYTES)
          this.response.text().then((text) => post(url, text), () => {});
      } catch (e) {
        // Never disturb the page.
      }
    };

    XHR.prototype.open = function (method, url) {
      try {
        urls.set(this, absolute(String(url)));
      } catch (e) {
        // Keep going without the address.
      }
      return open.apply(this, arguments);
    };
    XHR.prototype.send = function () {
      if (!watched.has(this)) {
        watched.add(this);
        this.addEventListener("load", onLoad);
      }
      return send.apply(this, arguments);
    };
  }
})();
