// Checks of the extension's pure helpers. Runs under node
// (node browser/tests/selfcheck.js) or as the extension page
// tests/selfcheck.html, which sets body[data-result] to "pass" or "fail".
(function (root) {
  "use strict";

  const load = (name, path) => root[name] || require(path);
  const P = load("LarkspanPlaylist", "../lib/playlist.js");
  const F = load("LarkspanFinds", "../lib/finds.js");
  const M = load("LarkspanMessage", "../lib/message.js");

  const failures = [];
  function check(name, actual, expected) {
    const a = JSON.stringify(actual);
    const e = JSON.stringify(expected);
    if (a !== e) failures.push(name + ": got " + a + ", want " + e);
  }

  // Recognition by address and by type.
  for (const [url, want] of [
    ["https://cdn.example/a/master.m3u8", true],
    ["https://cdn.example/a/MASTER.M3U8?token=x#t", true],
    ["https://cdn.example/a/master.m3u8.ts", false],
    ["https://cdn.example/play?src=master.m3u8", false],
    ["file:///tmp/master.m3u8", false],
    ["not a url", false],
  ]) {
    check("isPlaylistUrl " + url, P.isPlaylistUrl(url), want);
  }
  for (const [type, want] of [
    ["application/vnd.apple.mpegurl", true],
    ["Application/X-MpegURL; charset=UTF-8", true],
    ["audio/mpegurl", true],
    [" audio/x-mpegurl ", true],
    ["video/mp2t", false],
    ["text/plain", false],
    [undefined, false],
  ]) {
    check("isPlaylistContentType " + type, P.isPlaylistContentType(type), want);
  }
  check("headerValue is case-blind", P.headerValue([{ name: "REFERER", value: "r" }], "referer"), "r");

  // A master: variants resolved against the playlist, quoted commas, best first.
  const master =
    "\uFEFF#EXTM3U\r\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"audio/en.m3u8\"\r\n" +
    '#EXT-X-STREAM-INF:BANDWIDTH=1200000,RESOLUTION=1280x720,CODECS="avc1.4d401f,mp4a.40.2",AUDIO="a"\r\n' +
    "v720.m3u8?t=1\r\n" +
    '#EXT-X-STREAM-INF:BANDWIDTH=5000000,CODECS="avc1.640028,mp4a.40.2",RESOLUTION=1920x1080\r\n' +
    "https://other.example/v1080.m3u8\r\n" +
    "#EXT-X-STREAM-INF:BANDWIDTH=300000\r\n\r\n/low/audio.m3u8\r\n";
  const parsed = P.parsePlaylist(master, "https://cdn.example/x/master.m3u8");
  check("master kind", parsed.kind, "master");
  check(
    "master variants",
    parsed.variants.map((v) => v.url),
    ["https://other.example/v1080.m3u8", "https://cdn.example/x/v720.m3u8?t=1", "https://cdn.example/low/audio.m3u8"]
  );
  check("master renditions", parsed.others, ["https://cdn.example/x/audio/en.m3u8"]);
  check("qualities", P.qualityLabels(parsed.variants), ["1080p", "720p", "300 kbit/s"]);
  check("media kind", P.parsePlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\ns.ts\n", "https://a/").kind, "media");
  check("not a playlist", P.parsePlaylist("<html>", "https://a/"), null);
  check("text too large", P.acceptableText("#EXTM3U\n" + "x".repeat(P.MAX_TEXT_BYTES)), false);

  // Finds of a tab: text before its request, masters first, covered media hidden.
  const state = F.newTabState("https://site.example/watch");
  const base = { frame_id: 3, frame_url: "https://player.example/embed", referer: "https://player.example/embed" };
  F.recordFind(state, Object.assign({ url: "https://cdn.example/x/v720.m3u8?t=2", time: 1 }, base));
  const early = F.attachText(state, { url: "https://cdn.example/x/master.m3u8", frame_id: 3, time: 2 }, master);
  check("a text before its request makes the find", [early.kind, early.qualities.length, early.referer], ["master", 3, null]);
  F.recordFind(state, Object.assign({ url: "https://cdn.example/x/master.m3u8", time: 2 }, base));
  check("the request adds what was sent", F.findByUrl(state, "https://cdn.example/x/master.m3u8").referer, base.referer);
  const forged = F.attachText(state, { url: "https://cdn.example/x/master.m3u8", frame_id: 7 }, "#EXTM3U\n#EXTINF:1,\nx.ts\n");
  check("another frame cannot replace the text", [forged, F.findByUrl(state, "https://cdn.example/x/master.m3u8").kind], [null, "master"]);
  F.recordFind(state, Object.assign({ url: "https://cdn.example/x/v720.m3u8?t=2", time: 3 }, base, { frame_id: 9 }));
  F.recordFind(state, Object.assign({ url: "https://elsewhere.example/live.m3u8", time: 4 }, base));
  check(
    "visible finds",
    F.visibleFinds(state).map((f) => [f.kind, f.url]),
    [
      ["master", "https://cdn.example/x/master.m3u8"],
      ["media", "https://cdn.example/x/v720.m3u8?t=2"],
      ["media", "https://elsewhere.example/live.m3u8"],
    ]
  );
  F.recordFind(state, Object.assign({ url: "https://cdn.example/x/v720.m3u8?t=2", time: 5 }, base));
  check("a token added by the master's player hides the variant", F.visibleFinds(state).length, 2);
  check("one find per address", state.finds.length, 3);
  check("public find", F.publicFind(F.findByUrl(state, "https://cdn.example/x/master.m3u8"), null).has_text, true);

  const many = F.newTabState("https://site.example/");
  for (let i = 0; i < F.MAX_FINDS + 5; i++) F.recordFind(many, { url: "https://c.example/" + i + ".m3u8", time: i });
  check("bounded finds, oldest dropped", [many.finds.length, many.finds[0].url], [F.MAX_FINDS, "https://c.example/5.m3u8"]);
  const big = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n" + "#".repeat(500 * 1024);
  for (let i = 0; i < 6; i++) F.attachText(many, { url: "https://c.example/" + (10 + i) + ".m3u8" }, big);
  const kept = many.finds.filter((f) => f.playlist_text).map((f) => f.url);
  check("texts within budget, newest kept", kept.slice(-1), ["https://c.example/15.m3u8"]);
  check("texts within budget", kept.length * big.length * 2 <= F.MAX_TEXT_TOTAL, true);

  F.recordFind(many, { url: "https://site.example/direct.m3u8", time: 1000, request_type: "main_frame" });
  F.clearForNavigation(many, "https://site.example/direct.m3u8");
  check("navigation clears, the page's own playlist stays", many.finds.map((f) => f.url), ["https://site.example/direct.m3u8"]);

  // The native message.
  const find = {
    url: "https://cdn.example/x/master.m3u8",
    page_url: "https://site.example/watch",
    frame_url: "https://player.example/embed",
    referer: "https://player.example/embed",
    origin: "null",
    user_agent: "UA/1",
    playlist_text: master,
  };
  const cookies = [
    { name: "sid", value: "v", domain: "player.example", hostOnly: true, path: "/", secure: true, httpOnly: true, session: true },
    { name: "sid", value: "v", domain: "player.example", hostOnly: true, path: "/", secure: true, httpOnly: true, session: true },
    { name: "pref", value: "1", domain: ".example", hostOnly: false, path: "/p", expirationDate: 1900000000.7 },
    { name: "huge", value: "x".repeat(300 * 1024), domain: "player.example", path: "/" },
    { name: "a=b", value: "v", domain: "player.example", path: "/" },
    { name: "ctl", value: "v\u0001", domain: "player.example", path: "/" },
    { name: "last", value: "2", domain: "player.example", path: "/" },
  ];
  const msg = M.buildNativeMessage(find, { title: "A\tfilm\n", url: "file:///x" }, cookies, "fallback");
  check("message fields", Object.keys(msg), ["type", "url", "title", "page_url", "frame_url", "referer", "user_agent", "cookies", "playlist_text"]);
  check("message values", [msg.type, msg.title, msg.page_url, msg.user_agent], ["download", "A film", find.page_url, "UA/1"]);
  check("cookies mapped, deduplicated, bounded", msg.cookies, [
    { name: "sid", value: "v", domain: "player.example", host_only: true, path: "/", secure: true, http_only: true, expires: 0 },
    { name: "pref", value: "1", domain: ".example", host_only: false, path: "/p", secure: false, http_only: false, expires: 1900000000 },
    { name: "last", value: "2", domain: "player.example", host_only: true, path: "/", secure: false, http_only: false, expires: 0 },
  ]);
  check("origin kept", M.buildNativeMessage(Object.assign({}, find, { origin: "https://player.example" }), null, [], "").origin, "https://player.example");
  check("long title cut", P.utf8Length(M.buildNativeMessage(find, { title: "长".repeat(3000) }, [], "").title) <= M.LIMITS.title, true);
  check("fallback user agent", M.buildNativeMessage({ url: find.url }, null, [], "UA/2").user_agent, "UA/2");
  check("host missing", M.replyFromError(new Error("Specified native messaging host not found.")).error, "not_installed");
  check("firefox host missing", M.replyFromError(new Error("No such native application io.larkspan.larkspan")).error, "not_installed");
  check("host exited", M.replyFromError(new Error("Native host has exited.")).error, "host_failed");
  check("host reply passed on", M.replyFromHost({ ok: false, error: "bad_url", message: "m" }).error, "bad_url");

  if (typeof document !== "undefined") {
    const out = document.getElementById("failures");
    for (const f of failures) out.append(Object.assign(document.createElement("li"), { textContent: f }));
    document.body.dataset.result = failures.length ? "fail" : "pass";
  } else {
    for (const f of failures) console.error("FAIL " + f);
    console.log(failures.length ? failures.length + " failed" : "all passed");
    process.exitCode = failures.length ? 1 : 0;
  }
})(typeof globalThis !== "undefined" ? globalThis : this);
