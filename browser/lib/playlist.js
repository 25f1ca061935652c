// Recognising HLS playlists and reading what a master playlist offers.
// Plain script: the service worker imports it, Firefox lists it among the
// background scripts, and a test page or node can load it as it is.
(function (root) {
  "use strict";

  const PLAYLIST_TYPES = new Set([
    "application/vnd.apple.mpegurl",
    "application/x-mpegurl",
    "audio/mpegurl",
    "audio/x-mpegurl",
    // Not registered, but servers send it.
    "application/mpegurl",
  ]);

  // Largest playlist text that is kept and handed over.
  const MAX_TEXT_BYTES = 512 * 1024;

  function parseUrl(url, base) {
    try {
      return base === undefined ? new URL(url) : new URL(url, base);
    } catch (e) {
      return null;
    }
  }

  function isPlaylistUrl(url) {
    const u = parseUrl(url);
    if (!u || (u.protocol !== "http:" && u.protocol !== "https:")) return false;
    return /\.m3u8$/i.test(u.pathname);
  }

  function isPlaylistContentType(value) {
    if (typeof value !== "string") return false;
    const type = value.split(";")[0].trim().toLowerCase();
    return PLAYLIST_TYPES.has(type);
  }

  function headerValue(headers, name) {
    if (!Array.isArray(headers)) return undefined;
    const wanted = name.toLowerCase();
    for (const h of headers) {
      if (h && typeof h.name === "string" && h.name.toLowerCase() === wanted) {
        if (typeof h.value === "string") return h.value;
        if (h.binaryValue) return String.fromCharCode.apply(null, h.binaryValue);
        return "";
      }
    }
    return undefined;
  }

  function stripBom(text) {
    return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  }

  function looksLikePlaylist(text) {
    return typeof text === "string" && /^\s*#EXTM3U/.test(stripBom(text));
  }

  function utf8Length(text) {
    let n = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xd800 && c <= 0xdbff) {
        n += 4;
        i++;
      } else n += 3;
    }
    return n;
  }

  // The text is worth keeping: a playlist, within the size limit.
  function acceptableText(text) {
    return looksLikePlaylist(text) && (text.length <= MAX_TEXT_BYTES && utf8Length(text) <= MAX_TEXT_BYTES);
  }

  // Attribute list of a tag: NAME=value pairs, quoted values may hold commas.
  function parseAttributes(list) {
    const attrs = {};
    const re = /([A-Z0-9-]+)=("[^"]*"|[^,]*)/g;
    let m;
    while ((m = re.exec(list)) !== null) {
      let value = m[2];
      if (value.length >= 2 && value[0] === '"' && value[value.length - 1] === '"') value = value.slice(1, -1);
      attrs[m[1]] = value;
    }
    return attrs;
  }

  function resolveUri(uri, base) {
    const u = parseUrl(uri, base);
    if (!u) return null;
    u.hash = "";
    return u.href;
  }

  // kind "master" or "media"; for a master its variants (sorted best first)
  // and every other playlist it names (renditions, I-frame playlists).
  function parsePlaylist(text, baseUrl) {
    const result = { kind: "media", variants: [], others: [] };
    if (!looksLikePlaylist(text)) return null;
    const lines = stripBom(text).split(/\r\n|\r|\n/);
    let pending = null;
    let master = false;
    for (const raw of lines) {
      const line = raw.trim();
      if (line === "") continue;
      if (line.startsWith("#EXT-X-STREAM-INF:")) {
        master = true;
        pending = parseAttributes(line.slice("#EXT-X-STREAM-INF:".length));
      } else if (line.startsWith("#EXT-X-I-FRAME-STREAM-INF:") || line.startsWith("#EXT-X-MEDIA:")) {
        master = true;
        const attrs = parseAttributes(line.slice(line.indexOf(":") + 1));
        const url = attrs.URI ? resolveUri(attrs.URI, baseUrl) : null;
        if (url) result.others.push(url);
      } else if (line.startsWith("#")) {
        continue;
      } else if (pending) {
        const url = resolveUri(line, baseUrl);
        if (url) result.variants.push(variantOf(pending, url));
        pending = null;
      }
    }
    if (master) result.kind = "master";
    result.variants.sort((a, b) => b.height - a.height || b.bandwidth - a.bandwidth);
    return result;
  }

  function variantOf(attrs, url) {
    const bandwidth = parseInt(attrs.BANDWIDTH, 10) || 0;
    const m = /^(\d+)x(\d+)$/i.exec(attrs.RESOLUTION || "");
    return {
      url: url,
      bandwidth: bandwidth,
      width: m ? parseInt(m[1], 10) : 0,
      height: m ? parseInt(m[2], 10) : 0,
    };
  }

  function qualityLabel(v) {
    if (v.height > 0) return v.height + "p";
    if (v.bandwidth >= 1000000) return (v.bandwidth / 1000000).toFixed(1) + " Mbit/s";
    if (v.bandwidth > 0) return Math.round(v.bandwidth / 1000) + " kbit/s";
    return "";
  }

  // Distinct labels, best first ("1080p", "720p", ...).
  function qualityLabels(variants) {
    const labels = [];
    for (const v of variants) {
      const label = qualityLabel(v);
      if (label && !labels.includes(label)) labels.push(label);
    }
    return labels;
  }

  // Keys under which a playlist counts as the same one: the exact address, and
  // the address without its query (players often add tokens to variant URLs).
  function matchKeys(url) {
    const u = parseUrl(url);
    if (!u) return [url];
    u.hash = "";
    const exact = u.href;
    return [exact, u.origin + u.pathname];
  }

  root.LarkspanPlaylist = {
    MAX_TEXT_BYTES,
    isPlaylistUrl,
    isPlaylistContentType,
    headerValue,
    looksLikePlaylist,
    acceptableText,
    utf8Length,
    parseAttributes,
    parsePlaylist,
    qualityLabels,
    matchKeys,
  };
  if (typeof module !== "undefined" && module.exports) module.exports = root.LarkspanPlaylist;
})(typeof globalThis !== "undefined" ? globalThis : this);
