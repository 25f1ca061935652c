#include "browser/player_site.h"

#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <sstream>

namespace larkspan::test {
namespace {

constexpr const char* HTML = "text/html; charset=utf-8";

HlsStreamSpec spec_of(int variant, const std::string& size)
{
    HlsStreamSpec spec;
    spec.total_seconds = 4;
    spec.segment_seconds = 2;
    spec.keyframe_seconds = 2;
    spec.variant = variant;
    spec.size = size;
    return spec;
}

std::string media_playlist(const HlsStream& stream, const std::string& prefix)
{
    std::ostringstream text;
    double longest = 0;
    for (double d : stream.durations) {
        longest = std::max(longest, d);
    }
    text << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" << static_cast<int>(std::ceil(longest))
         << "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (std::size_t i = 0; i < stream.segments.size(); ++i) {
        text << "#EXTINF:" << stream.durations[i] << ",\n" << prefix << "seg_" << i << ".ts\n";
    }
    text << "#EXT-X-ENDLIST\n";
    return text.str();
}

// The player: fetches with the frame's cookie (a player's fetch) what it
// plays before the video (a preroll), then the playlist, then, for a master,
// the first variant's playlist, as players start low; tells the top page
// when it is done.
std::string player_page(const std::vector<std::string>& before, const std::string& playlist, bool follow_variant)
{
    const nlohmann::json config{{"before", before}, {"playlist", playlist}, {"follow", follow_variant}};
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Player</title></head><body>"
           "<video></video><script>\n"
           "const config = " +
           config.dump() +
           ";\n"
           "const get = async (url) => {\n"
           "  const r = await fetch(url, {credentials: 'include'});\n"
           "  if (!r.ok) throw new Error(r.status + ' ' + url);\n"
           "  return r.text();\n"
           "};\n"
           "(async () => {\n"
           "  for (const url of config.before) await get(new URL(url, location.href));\n"
           "  const base = new URL(config.playlist, location.href);\n"
           "  const text = await get(base);\n"
           "  if (config.follow) {\n"
           "    const first = text.split('\\n').find(l => l && !l.startsWith('#'));\n"
           "    await get(new URL(first, base));\n"
           "  }\n"
           "  parent.postMessage('played', '*');\n"
           "})().catch(e => parent.postMessage('failed: ' + e.message, '*'));\n"
           "</script></body></html>";
}

std::string top_page(const std::string& title, const std::string& frame)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><h1>" + title +
           "</h1><script>window.played = null;"
           "addEventListener('message', e => { window.played = String(e.data); });</script>"
           "<iframe width=\"640\" height=\"360\" src=\"" +
           frame + "\"></iframe></body></html>";
}

bool has_cookie(const std::string& header, const std::string& name, const std::string& value)
{
    const std::string wanted = name + "=" + value;
    std::size_t start = 0;
    while (start <= header.size()) {
        const std::size_t end = std::min(header.find(';', start), header.size());
        std::string part = header.substr(start, end - start);
        part.erase(0, part.find_first_not_of(' '));
        if (part == wanted) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

PlayerSite::PlayerSite() : low_(hls_stream(spec_of(0, "160x120"))), high_(hls_stream(spec_of(1, "320x240")))
{
    std::random_device rd;
    cookie_value_ = "s" + std::to_string(rd()) + std::to_string(rd());
    _serve_top();
    _serve_player();
    top_.start();
    player_.start();
}

std::vector<std::string> PlayerSite::segment_paths(const std::string& variant) const
{
    const HlsStream& stream = variant == "low" || variant == "once" ? low_ : high_;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < stream.segments.size(); ++i) {
        paths.push_back("/hls/" + variant + "/seg_" + std::to_string(i) + ".ts");
    }
    return paths;
}

std::vector<SiteRequest> PlayerSite::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void PlayerSite::_serve_top()
{
    top_.server().set_logger(
        [this](const httplib::Request& req, const httplib::Response& res) { _log(top_.port(), req, res); });
    top_.server().Get("/watch.html", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(top_page(TITLE, player_url("/embed.html")), HTML);
    });
    top_.server().Get("/watch-once.html", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(top_page(ONCE_TITLE, player_url("/embed-once.html")), HTML);
    });
}

void PlayerSite::_serve_player()
{
    player_.server().set_logger(
        [this](const httplib::Request& req, const httplib::Response& res) { _log(player_.port(), req, res); });
    const std::string session = std::string(COOKIE_NAME) + "=" + cookie_value_ + "; Path=/; HttpOnly; SameSite=Lax";
    player_.server().Get("/embed.html", [session](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", session);
        res.set_content(player_page({"/hls/preroll.m3u8"}, "/hls/master.m3u8", true), HTML);
    });
    player_.server().Get("/embed-once.html", [session](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", session);
        res.set_content(player_page({}, std::string("/hls/once?token=") + ONCE_TOKEN, false), HTML);
    });

    const std::string frame = "/embed.html";
    const std::string master = "#EXTM3U\n#EXT-X-VERSION:3\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x120\n"
                               "low/index.m3u8\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240\n"
                               "high/index.m3u8\n";
    player_.server().Get("/hls/master.m3u8",
                         [this, master, frame](const httplib::Request& req, httplib::Response& res) {
                             if (_admit(req, res, frame)) {
                                 res.set_content(master, "application/vnd.apple.mpegurl");
                             }
                         });
    // Not part of the master: listed on its own, after it.
    const std::string preroll = media_playlist(low_, "low/");
    player_.server().Get("/hls/preroll.m3u8",
                         [this, preroll, frame](const httplib::Request& req, httplib::Response& res) {
                             if (_admit(req, res, frame)) {
                                 res.set_content(preroll, "application/vnd.apple.mpegurl");
                             }
                         });
    _serve_stream("low", low_, frame);
    _serve_stream("high", high_, frame);

    const std::string once_frame = "/embed-once.html";
    const std::string once_text = media_playlist(low_, "once/");
    player_.server().Get("/hls/once",
                         [this, once_text, once_frame](const httplib::Request& req, httplib::Response& res) {
                             if (!_admit(req, res, once_frame)) {
                                 return;
                             }
                             std::lock_guard lock(mutex_);
                             if (once_served_ || req.get_param_value("token") != ONCE_TOKEN) {
                                 res.status = 410;
                                 return;
                             }
                             once_served_ = true;
                             // No ".m3u8" in the address: only the type tells what it is.
                             res.set_content(once_text, "audio/mpegurl");
                         });
    for (std::size_t i = 0; i < low_.segments.size(); ++i) {
        const std::string body = read_file(low_.segments[i]);
        player_.server().Get("/hls/once/seg_" + std::to_string(i) + ".ts",
                             [this, body, once_frame](const httplib::Request& req, httplib::Response& res) {
                                 if (_admit(req, res, once_frame)) {
                                     res.set_content(body, "video/mp2t");
                                 }
                             });
    }
}

void PlayerSite::_serve_stream(const std::string& variant, const HlsStream& stream, const std::string& frame)
{
    const std::string playlist = media_playlist(stream, "");
    player_.server().Get("/hls/" + variant + "/index.m3u8",
                         [this, playlist, frame](const httplib::Request& req, httplib::Response& res) {
                             if (_admit(req, res, frame)) {
                                 res.set_content(playlist, "application/x-mpegurl");
                             }
                         });
    for (std::size_t i = 0; i < stream.segments.size(); ++i) {
        const std::string body = read_file(stream.segments[i]);
        player_.server().Get("/hls/" + variant + "/seg_" + std::to_string(i) + ".ts",
                             [this, body, frame](const httplib::Request& req, httplib::Response& res) {
                                 if (_admit(req, res, frame)) {
                                     res.set_content(body, "video/mp2t");
                                 }
                             });
    }
}

bool PlayerSite::_admit(const httplib::Request& request, httplib::Response& response, const std::string& frame) const
{
    const bool admitted = has_cookie(request.get_header_value("Cookie"), COOKIE_NAME, cookie_value_) &&
                          request.get_header_value("Referer") == player_url(frame);
    if (!admitted) {
        response.status = 403;
    }
    return admitted;
}

void PlayerSite::_log(int port, const httplib::Request& request, const httplib::Response& response)
{
    SiteRequest entry{port,
                      request.path,
                      request.target,
                      request.get_header_value("Cookie"),
                      request.get_header_value("Referer"),
                      request.get_header_value("User-Agent"),
                      request.get_header_value("Sec-Fetch-Mode"),
                      response.status};
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(entry));
}

} // namespace larkspan::test
