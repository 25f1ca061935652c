#pragma once
// A video site as the browser tests need it, on two ports of 127.0.0.1: the
// top page (port A) embeds a player frame of another origin (port B, the
// same site, so the browser keeps the frame's cookie as first-party). The
// frame sets an HttpOnly session cookie and fetches, as an HLS player does,
// the playlist it plays; every playlist and segment on B answers 403 unless
// the request carries that cookie and the frame's own address as Referer.
// Every request is logged with its headers.
//
//   /watch.html      -> frame /embed.html      -> /hls/preroll.m3u8 (a media playlist),
//                                                 /hls/master.m3u8 (two variants),
//                                                 then the low variant's playlist
//   /watch-once.html -> frame /embed-once.html -> /hls/once?token=T, a media playlist
//                       served as audio/mpegurl that answers only once
#include "support/ffmpeg_fixtures.h"
#include "support/local_http_server.h"
#include "support/media_check.h"

#include <mutex>
#include <string>
#include <vector>

namespace larkspan::test {

struct SiteRequest {
    int port = 0;
    std::string path;
    std::string target; // path and query
    std::string cookie;
    std::string referer;
    std::string user_agent;
    // Sent by the browser on every request it makes; our program never sends it.
    std::string sec_fetch_mode;
    int status = 0;
};

class PlayerSite {
public:
    static constexpr const char* TITLE = "Lark Test Video 一";
    static constexpr const char* ONCE_TITLE = "Lark Once 二";
    static constexpr const char* COOKIE_NAME = "lark_session";
    static constexpr const char* ONCE_TOKEN = "t0k3n-9f2c";

    PlayerSite();
    PlayerSite(const PlayerSite&) = delete;
    PlayerSite& operator=(const PlayerSite&) = delete;

    std::string top_url(const std::string& path) const { return top_.url(path); }
    std::string player_url(const std::string& path) const { return player_.url(path); }
    std::string master_url() const { return player_url("/hls/master.m3u8"); }
    std::string preroll_url() const { return player_url("/hls/preroll.m3u8"); }
    std::string once_url() const { return player_url(std::string("/hls/once?token=") + ONCE_TOKEN); }
    const std::string& cookie_value() const { return cookie_value_; }

    // What the chosen variant (the higher) and the one-time playlist hold.
    const HlsStream& high() const { return high_; }
    const HlsStream& low() const { return low_; }
    std::vector<std::string> segment_paths(const std::string& variant) const;

    std::vector<SiteRequest> requests() const;

private:
    void _serve_top();
    void _serve_player();
    void _serve_stream(const std::string& variant, const HlsStream& stream, const std::string& frame);
    // 403 unless the request carries the session cookie and `frame` as Referer.
    bool _admit(const httplib::Request& request, httplib::Response& response, const std::string& frame) const;
    void _log(int port, const httplib::Request& request, const httplib::Response& response);

    const HlsStream& low_;
    const HlsStream& high_;
    std::string cookie_value_;
    LocalHttpServer top_;
    LocalHttpServer player_;
    mutable std::mutex mutex_;
    std::vector<SiteRequest> requests_;
    bool once_served_ = false;
};

} // namespace larkspan::test
