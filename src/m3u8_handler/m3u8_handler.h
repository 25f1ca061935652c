#pragma once
// Fetches a playlist, follows a master playlist to its variant of highest
// bandwidth, and lists the media segments with absolute URIs, sequence
// numbers and the key in effect for each.
#include "http/http_client.h"
#include "m3u8_handler/handed_playlist.h"
#include "m3u8_handler/presentation.h"
#include "m3u8_handler/segment_info.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace larkspan {

struct Playlist;
struct PlaylistVariant;

// The segments in playlist order and the first segment's key (absent when
// there is none).
using ParseResult = std::pair<std::vector<SegmentInfo>, std::optional<KeyInfo>>;

class M3U8Handler {
public:
    // Master playlists followed at most in one chain; a deeper one fails.
    static constexpr int MAX_MASTER_DEPTH = 5;
    // The largest real playlists (a day of short segments with long signed
    // URIs) take a few MB. A body beyond this is a stream or a file that was
    // taken for a playlist, and would otherwise be held in memory whole.
    static constexpr std::uint64_t MAX_PLAYLIST_BYTES = std::uint64_t{16} << 20;

    // `stop` (may be empty), polled during every request, ends it at once
    // with http::RequestStopped when it turns true.
    explicit M3U8Handler(const std::optional<std::string>& referer = std::nullopt,
                         const std::optional<std::string>& origin = std::nullopt, std::function<bool()> stop = {});
    // Every request made as `base` says (headers, proxy, speed limit,
    // abort_if); the time-outs are the handler's own.
    explicit M3U8Handler(http::RequestOptions base);

    // The body decoded from the declared charset (UTF-8 when none), without a
    // byte-order mark. Throws http::HttpError, http::RequestStopped, and
    // PlaylistError for a body that cannot be a playlist (its first bytes are
    // no "#EXTM3U", or it passes MAX_PLAYLIST_BYTES); such a transfer is
    // ended as soon as that is known.
    std::string download_m3u8(const std::string& url) const;
    struct FetchedPlaylist {
        std::string text;
        std::string final_url; // after redirects: what relative URIs resolve against
    };
    // download_m3u8, and where the body was found. Throws as download_m3u8.
    FetchedPlaylist fetch_playlist(const std::string& url) const { return _fetch(url); }
    // Relative URIs resolve against `base_url`. Throws http::HttpError for a
    // failed nested fetch, PlaylistError for text that is no playlist.
    ParseResult parse_m3u8(const std::string& m3u8_content, const std::string& base_url) const;
    ParseResult download_and_parse(const std::string& url) const;
    // The variant's media playlist and its audio rendition's. When the chosen
    // variant's playlist fails (an HTTP failure, or no media playlist), the
    // next in the order of choice is taken, and so on; the presentation lists
    // those fallbacks. Throws as download_and_parse (the best variant's
    // failure when none works).
    Presentation download_presentation(const std::string& url) const;
    // A media playlist fetched again, to follow it while it grows. Throws
    // http::HttpError, or PlaylistError when it is no media playlist.
    MediaPlaylist download_media_playlist(const std::string& url) const;

    const http::Headers& headers() const { return base_.headers; }

    // Reads of `handed->url` take its text instead of a request (relative
    // URIs resolve against that address), except download_media_playlist:
    // a live playlist's refreshes must see it grow. A text that does not
    // begin as a playlist is ignored.
    void set_handed_playlist(HandedPlaylistPtr handed) { handed_ = std::move(handed); }

    // Decodes a response body by its charset, dropping a byte-order mark.
    static std::string decode_text(const std::string& body, const std::string& charset);
    // URIs that begin with "http:" or "https:" are used as written; every other
    // one is resolved against the base.
    static std::string absolute_uri(const std::string& base_url, const std::string& uri);

private:
    using Fetched = FetchedPlaylist;
    // The one point where playlists are fetched; `may_take_handed` lets the
    // handed text answer for its address.
    Fetched _fetch(const std::string& url, bool may_take_handed = true) const;
    Presentation _presentation(const Fetched& fetched, const std::string& url, int depth) const;
    Presentation _follow_master(const Playlist& master, const std::string& base_url, int depth) const;
    Presentation _first_working_variant(const Playlist& master, const std::string& base_url, int depth,
                                        const PlaylistVariant*& chosen) const;
    http::RequestOptions _request_options() const;
    MediaPlaylist _media_playlist(const Playlist& playlist, const std::string& url, const std::string& base_url) const;

    http::RequestOptions base_;
    HandedPlaylistPtr handed_;
};

} // namespace larkspan
