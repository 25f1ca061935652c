// What one tab has found: the playlists, the values sent with them and the
// texts the page received. Pure functions on a plain object, so that the state
// can live in session storage and a test page can drive it.
(function (root) {
  "use strict";

  const P = root.LarkspanPlaylist || (typeof require === "function" ? require("./playlist.js") : null);

  const MAX_FINDS = 100;
  // All texts of one tab together; session storage is small.
  const MAX_TEXT_TOTAL = 2 * 1024 * 1024;

  function newTabState(pageUrl) {
    return { page_url: pageUrl || "", finds: [] };
  }

  function findByUrl(state, url) {
    return state.finds.find((f) => f.url === url) || null;
  }

  // rec: url, frame_id, frame_url, page_url, title, referer, origin,
  // user_agent, request_type, time. A playlist requested again (a live
  // playlist reloads) updates its find.
  function recordFind(state, rec) {
    const now = typeof rec.time === "number" ? rec.time : Date.now();
    let find = findByUrl(state, rec.url);
    if (!find) {
      find = {
        url: rec.url,
        kind: "media",
        kind_known: false,
        qualities: [],
        covers: [],
        playlist_text: null,
        first_seen: now,
      };
      state.finds.push(find);
    }
    for (const key of ["frame_id", "frame_url", "page_url", "title", "referer", "origin", "user_agent", "request_type"]) {
      if (rec[key] !== undefined) find[key] = rec[key];
    }
    find.time = now;
    while (state.finds.length > MAX_FINDS) state.finds.splice(oldestIndex(state.finds), 1);
    return find;
  }

  function oldestIndex(finds) {
    let best = 0;
    for (let i = 1; i < finds.length; i++) if (finds[i].time < finds[best].time) best = i;
    return best;
  }

  // The body that a frame's page received for a playlist. A frame may supply
  // the text only of its own requests; a playlist that the requests did not
  // show (a page's service worker answered it) becomes a find of its own.
  // rec: url, frame_id, frame_url, page_url, title. Returns the find or null.
  function attachText(state, rec, text) {
    if (!P.acceptableText(text)) return null;
    let find = findByUrl(state, rec.url);
    if (find && find.frame_id !== undefined && rec.frame_id !== undefined && find.frame_id !== rec.frame_id) return null;
    if (!find) find = recordFind(state, Object.assign({ request_type: "page" }, rec));
    applyText(state, find, text);
    return find;
  }

  function applyText(state, find, text) {
    const parsed = P.parsePlaylist(text, find.url);
    if (!parsed) return;
    find.kind = parsed.kind;
    find.kind_known = true;
    find.qualities = P.qualityLabels(parsed.variants);
    find.covers = parsed.variants.map((v) => v.url).concat(parsed.others);
    find.playlist_text = text;
    keepTextsWithinBudget(state, find);
  }

  // Drops the texts of the oldest media playlists first, then of the oldest
  // masters; the text just received stays.
  function keepTextsWithinBudget(state, keep) {
    const size = (f) => (f.playlist_text ? f.playlist_text.length * 2 : 0);
    let total = state.finds.reduce((n, f) => n + size(f), 0);
    const order = state.finds
      .filter((f) => f !== keep && f.playlist_text)
      .sort((a, b) => (a.kind === b.kind ? a.time - b.time : a.kind === "media" ? -1 : 1));
    for (const f of order) {
      if (total <= MAX_TEXT_TOTAL) break;
      total -= size(f);
      f.playlist_text = null;
    }
  }

  function coveredBy(media, master) {
    const [exact, path] = P.matchKeys(media.url);
    for (const url of master.covers) {
      const keys = P.matchKeys(url);
      if (keys[0] === exact) return true;
      // Same path, other query: a token added by the player of that frame.
      if (keys[1] === path && master.frame_id === media.frame_id) return true;
    }
    return false;
  }

  // Masters first, then media playlists that no listed master names.
  function visibleFinds(state) {
    const masters = state.finds.filter((f) => f.kind === "master");
    const media = state.finds.filter((f) => f.kind !== "master" && !masters.some((m) => coveredBy(f, m)));
    const byTime = (a, b) => a.first_seen - b.first_seen;
    return masters.sort(byTime).concat(media.sort(byTime));
  }

  // A new document in the top frame: its finds start afresh. A playlist opened
  // as the page itself stays.
  function clearForNavigation(state, pageUrl) {
    state.page_url = pageUrl;
    state.finds = state.finds.filter((f) => f.request_type === "main_frame" && f.url === pageUrl);
  }

  function sameDocument(a, b) {
    const strip = (u) => (typeof u === "string" ? u.split("#")[0] : "");
    return strip(a) === strip(b);
  }

  // What the popup and other pages see of a find.
  function publicFind(find, tab) {
    const title = tab && sameDocument(tab.url, find.page_url) && tab.title ? tab.title : find.title || "";
    return {
      url: find.url,
      kind: find.kind,
      kind_known: find.kind_known,
      title: title,
      page_url: find.page_url || "",
      frame_url: find.frame_url || "",
      frame_id: find.frame_id === undefined ? null : find.frame_id,
      qualities: find.qualities.slice(),
      referer: find.referer || "",
      origin: find.origin || "",
      has_text: !!find.playlist_text,
    };
  }

  // Session storage has a quota: the same state without the texts.
  function withoutTexts(state) {
    return {
      page_url: state.page_url,
      committed_at: state.committed_at,
      finds: state.finds.map((f) => Object.assign({}, f, { playlist_text: null })),
    };
  }

  root.LarkspanFinds = {
    MAX_FINDS,
    MAX_TEXT_TOTAL,
    newTabState,
    findByUrl,
    recordFind,
    attachText,
    visibleFinds,
    clearForNavigation,
    sameDocument,
    publicFind,
    withoutTexts,
  };
  if (typeof module !== "undefined" && module.exports) module.exports = root.LarkspanFinds;
})(typeof globalThis !== "undefined" ? globalThis : this);
