// Forwards the playlist texts that page_hook.js saw in the page to the
// background. Runs in the extension's isolated world of every frame.
(function () {
  "use strict";

  const api = globalThis.browser || globalThis.chrome;
  const MAX_BYTES = 512 * 1024;

  document.addEventListener("larkspan-playlist-text", (event) => {
    let data;
    try {
      data = typeof event.detail === "string" ? JSON.parse(event.detail) : null;
    } catch (e) {
      return;
    }
    if (!data || typeof data.url !== "string" || typeof data.text !== "string") return;
    if (!/^https?:/i.test(data.url) || data.text.length > MAX_BYTES) return;
    try {
      api.runtime.sendMessage({ type: "playlist_text", url: data.url, text: data.text }).catch(() => {});
    } catch (e) {
      // The extension was reloaded; this page's copy of the script is orphaned.
    }
  });
})();
