#pragma once
// A live stream on 127.0.0.1 that grows on a clock, as a packager serves
// one: a new segment every `segment_period`, a sliding window (or EVENT), and
// the faults real streams show (a numbering restart, a discontinuity the
// window drops, a playlist that stops answering, a segment gone for good).
// It remembers which segments it served, so a recording can be compared
// with what the source gave out before the end.
#include "support/local_http_server.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace larkspan::test {

struct LiveReply {
    int status = 200;
    std::string body;
};

struct LiveTrackSpec {
    std::string dir;                             // "/v/": the playlist is dir + "index.m3u8"
    std::vector<std::filesystem::path> segments; // in order
    std::vector<double> durations;
    std::size_t window = 3;           // 0: every segment so far (EVENT)
    bool end_list = false;            // EXT-X-ENDLIST once every segment is out
    std::size_t restart_at = 0;       // >0: numbering starts again at this segment
    std::size_t discontinuity_at = 0; // >0: EXT-X-DISCONTINUITY before this segment
    std::string target_duration = "1";
    bool signed_anew = false;      // every response gives each segment a new query ("?sig=N")
    double signature_lifetime = 0; // >0: seconds a signature is good for, then 403
};

class LiveSite {
public:
    // Faults by path: absent lets the stream answer.
    using Fault = std::function<std::optional<LiveReply>(const std::string& path, double elapsed)>;

    explicit LiveSite(std::chrono::milliseconds segment_period = std::chrono::milliseconds(1000),
                      std::size_t initial = 3)
        : period_(segment_period), initial_(initial)
    {
        server.server().Get(
            ".*", [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); });
    }
    ~LiveSite() { server.stop(); }

    void add_track(LiveTrackSpec spec) { tracks_.push_back(std::move(spec)); }
    // A fixed page, e.g. a master playlist.
    void add_page(const std::string& path, std::string body) { pages_[path] = std::move(body); }
    void set_fault(Fault fault) { fault_ = std::move(fault); }
    // How many segments are out at the start (before start()).
    void set_initial(std::size_t initial) { initial_ = initial; }
    void start()
    {
        started_ = std::chrono::steady_clock::now();
        server.start();
    }
    std::string url(const std::string& path) const { return server.url(path); }
    int count(const std::string& path) const { return server.request_count(path); }

    // Segment indexes of a track that were answered 200, in index order.
    std::vector<std::size_t> served(std::size_t track) const
    {
        std::lock_guard lock(mutex_);
        const auto it = served_.find(track);
        return it == served_.end() ? std::vector<std::size_t>()
                                   : std::vector<std::size_t>(it->second.begin(), it->second.end());
    }
    double elapsed() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }
    // How many segments are out at this moment.
    std::size_t published(const LiveTrackSpec& track) const
    {
        const auto grown = static_cast<std::size_t>(elapsed() * 1000.0 / static_cast<double>(period_.count()));
        return std::min(track.segments.size(), initial_ + grown);
    }

    LocalHttpServer server;

private:
    std::string playlist(const LiveTrackSpec& track)
    {
        const std::size_t out = published(track);
        std::size_t first = track.window > 0 && out > track.window ? out - track.window : 0;
        // After a restart the window never reaches back before it.
        if (track.restart_at > 0 && out > track.restart_at)
            first = std::max(first, track.restart_at);
        const std::size_t sequence =
            track.restart_at > 0 && first >= track.restart_at ? first - track.restart_at : first;
        std::string signature;
        if (track.signed_anew) {
            std::lock_guard lock(mutex_);
            signed_at_.push_back(elapsed());
            signature = fmt::format("?sig={}", signed_at_.size());
        }
        const bool dropped_discontinuity = track.discontinuity_at > 0 && first >= track.discontinuity_at;
        std::string text = fmt::format("#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-TARGETDURATION:{}\n{}"
                                       "#EXT-X-MEDIA-SEQUENCE:{}\n#EXT-X-DISCONTINUITY-SEQUENCE:{}\n",
                                       track.target_duration, track.window == 0 ? "#EXT-X-PLAYLIST-TYPE:EVENT\n" : "",
                                       sequence, dropped_discontinuity ? 1 : 0);
        for (std::size_t i = first; i < out; ++i) {
            if (i == track.discontinuity_at && i > first)
                text += "#EXT-X-DISCONTINUITY\n";
            text += fmt::format("#EXTINF:{:.6f},\nseg_{}.ts{}\n", track.durations[i], i, signature);
        }
        if (track.end_list && out == track.segments.size())
            text += "#EXT-X-ENDLIST\n";
        return text;
    }

    void serve(const httplib::Request& request, httplib::Response& response)
    {
        const std::string& path = request.path;
        if (fault_) {
            if (auto reply = fault_(path, elapsed())) {
                response.status = reply->status;
                response.set_content(reply->body, "text/html");
                return;
            }
        }
        if (const auto page = pages_.find(path); page != pages_.end()) {
            response.set_content(page->second, "application/vnd.apple.mpegurl");
            return;
        }
        for (std::size_t t = 0; t < tracks_.size(); ++t) {
            const LiveTrackSpec& track = tracks_[t];
            if (!path.starts_with(track.dir))
                continue;
            const std::string name = path.substr(track.dir.size());
            if (name == "index.m3u8") {
                response.set_content(playlist(track), "application/vnd.apple.mpegurl");
                return;
            }
            std::size_t index = 0;
            if (std::sscanf(name.c_str(), "seg_%zu.ts", &index) == 1 && index < published(track)) {
                if (track.signature_lifetime > 0 && !signature_good(request, track.signature_lifetime)) {
                    response.status = 403;
                    return;
                }
                response.set_content(read(track.segments[index]), "video/mp2t");
                std::lock_guard lock(mutex_);
                served_[t].insert(index);
                return;
            }
        }
        response.status = 404;
    }

    bool signature_good(const httplib::Request& request, double lifetime) const
    {
        const std::size_t n = std::strtoul(request.get_param_value("sig").c_str(), nullptr, 10);
        std::lock_guard lock(mutex_);
        return n >= 1 && n <= signed_at_.size() && elapsed() - signed_at_[n - 1] <= lifetime;
    }

    static std::string read(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::chrono::milliseconds period_;
    std::size_t initial_;
    std::chrono::steady_clock::time_point started_;
    std::vector<LiveTrackSpec> tracks_;
    std::map<std::string, std::string> pages_;
    Fault fault_;
    mutable std::mutex mutex_;
    std::map<std::size_t, std::set<std::size_t>> served_;
    std::vector<double> signed_at_; // when each signature was given out
};

} // namespace larkspan::test
