#pragma once
// Fetches a playlist, follows a master playlist to its variant of highest
// bandwidth, and lists the media segments with absolute URIs, sequence
// numbers and the key in effect for each.
#include "http/http_client.h"
#include "m3u8_handler/presentation.h"
#include "m3u8_handler/segment_info.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace larkspan {

struct Playlist;

// The segments in playlist order and the first segment's key (absent when
// there is none).
using ParseResult = std::pair<std::vector<SegmentInfo>, std::optional<KeyInfo>>;

class M3U8Handler {
public:
    // Master playlists followed at most in one chain; a deeper one fails.
    static constexpr int MAX_MASTER_DEPTH = 5;

    explicit M3U8Handler(const std::optional<std::string>& referer = std::nullopt,
                         const std::optional<std::string>& origin = std::nullopt);

    // The body decoded from the declared charset (UTF-8 when none), without a
    // byte-order mark. Throws http::HttpError.
    std::string download_m3u8(const std::string& url) const;
    // Relative URIs resolve against `base_url`. Throws http::HttpError for a
    // failed nested fetch, PlaylistError for text that is no playlist.
    ParseResult parse_m3u8(const std::string& m3u8_content, const std::string& base_url) const;
    ParseResult download_and_parse(const std::string& url) const;
    // The variant's media playlist and its audio rendition's. Throws as
    // download_and_parse.
    Presentation download_presentation(const std::string& url) const;
    // A media playlist fetched again, to follow it while it grows. Throws
    // http::HttpError, or PlaylistError when it is no media playlist.
    MediaPlaylist download_media_playlist(const std::string& url) const;

    const http::Headers& headers() const { return headers_; }

    // Decodes a response body by its charset, dropping a byte-order mark.
    static std::string decode_text(const std::string& body, const std::string& charset);
    // URIs that begin with "http:" or "https:" are used as written; every other
    // one is resolved against the base.
    static std::string absolute_uri(const std::string& base_url, const std::string& uri);

private:
    struct Fetched {
        std::string text;
        std::string final_url; // after redirects
    };
    Fetched _fetch(const std::string& url) const;
    Presentation _presentation(const Fetched& fetched, const std::string& url, int depth) const;
    Presentation _follow_master(const Playlist& master, const std::string& base_url, int depth) const;
    MediaPlaylist _media_playlist(const Playlist& playlist, const std::string& url, const std::string& base_url) const;

    http::Headers headers_;
};

} // namespace larkspan
