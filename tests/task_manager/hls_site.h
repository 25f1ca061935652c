#pragma once
// A small HLS site on 127.0.0.1 for the pipeline tests: fixed bodies by path,
// optional error statuses, and a gate that holds segment answers back until
// the test opens it.
#include "support/local_http_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace larkspan::test {

class Gate {
public:
    // Waits until opened (at most a minute, so a failing test cannot hang).
    void wait()
    {
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, std::chrono::minutes(1), [this] { return open_; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

class HlsSite {
public:
    HlsSite()
    {
        server.server().Get(
            ".*", [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); });
    }
    // The server's threads read the pages: stop them before the pages go.
    ~HlsSite()
    {
        gate.open();
        server.stop();
    }

    void add(const std::string& path, std::string body, int status = 200)
    {
        std::lock_guard lock(mutex_);
        pages_[path] = {std::move(body), status};
    }
    // Segment answers for paths ending in ".ts" wait for the gate.
    void hold_segments()
    {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    // A redirect from `path` to `target` (a path on this site).
    void add_redirect(const std::string& path, const std::string& target, int status = 302)
    {
        std::lock_guard lock(mutex_);
        redirects_[path] = {target, status};
    }
    // A body sent as it is, with this Content-Encoding.
    void add_encoded(const std::string& path, std::string encoded_body, const std::string& encoding)
    {
        add(path, std::move(encoded_body));
        std::lock_guard lock(mutex_);
        encodings_[path] = encoding;
    }
    // Answers for this one path wait for the gate.
    void hold(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    // A page that changes as it is read: the n-th request gets versions[n],
    // the last one for ever after (a live playlist growing between refreshes).
    void add_versions(const std::string& path, std::vector<std::string> versions)
    {
        std::lock_guard lock(mutex_);
        versions_[path] = std::move(versions);
    }
    enum class RangeAnswer {
        Partial,         // 206 with the range's bytes
        Whole,           // 200 with the whole resource, as if no Range had come
        PartialUnder200, // the range's bytes under a 200, as a broken server sends them
    };
    void answer_ranges(RangeAnswer answer)
    {
        std::lock_guard lock(mutex_);
        range_answer_ = answer;
    }
    void start() { server.start(); }
    std::string url(const std::string& path) const { return server.url(path); }
    int count(const std::string& path) const { return server.request_count(path); }
    int segment_requests() const
    {
        std::lock_guard lock(mutex_);
        return segment_requests_;
    }
    std::string referer_seen(const std::string& path) const
    {
        std::lock_guard lock(mutex_);
        const auto it = referers_.find(path);
        return it == referers_.end() ? std::string() : it->second;
    }

    LocalHttpServer server;
    Gate gate;

private:
    void serve(const httplib::Request& request, httplib::Response& response)
    {
        bool hold = false;
        {
            std::lock_guard lock(mutex_);
            referers_[request.path] = request.get_header_value("Referer");
            if (request.path.ends_with(".ts")) {
                ++segment_requests_;
                hold = hold_;
            }
            hold = hold || held_.contains(request.path);
            if (range_answer_ == RangeAnswer::Whole) // httplib would answer the Range itself
                const_cast<httplib::Request&>(request).ranges.clear();
        }
        if (hold)
            gate.wait();
        std::lock_guard lock(mutex_);
        if (const auto redirect = redirects_.find(request.path); redirect != redirects_.end()) {
            response.set_redirect(redirect->second.first, redirect->second.second);
            return;
        }
        if (const auto encoding = encodings_.find(request.path); encoding != encodings_.end())
            response.set_header("Content-Encoding", encoding->second);
        if (auto versions = versions_.find(request.path); versions != versions_.end()) {
            const std::size_t n = std::min(served_[request.path]++, versions->second.size() - 1);
            response.set_content(versions->second[n], "application/vnd.apple.mpegurl");
            return;
        }
        const auto it = pages_.find(request.path);
        if (it == pages_.end()) {
            response.status = 404;
            return;
        }
        // Left unset, httplib gives a Range request its 206.
        if (it->second.second != 200 || range_answer_ == RangeAnswer::PartialUnder200)
            response.status = it->second.second;
        response.set_content(it->second.first, "application/octet-stream");
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::string, int>> pages_;
    std::map<std::string, std::string> referers_;
    bool hold_ = false;
    RangeAnswer range_answer_ = RangeAnswer::Partial;
    std::set<std::string> held_;
    std::map<std::string, std::pair<std::string, int>> redirects_;
    std::map<std::string, std::string> encodings_;
    std::map<std::string, std::vector<std::string>> versions_;
    std::map<std::string, std::size_t> served_;
    int segment_requests_ = 0;
};

} // namespace larkspan::test
