// Recording a live stream: a 1-s-segment stream that a local origin serves
// for SECONDS seconds with a 3-segment sliding window, every segment request
// answered after 600 ms. Prints the segments recorded against those served,
// the playlist refresh interval (median and maximum), the peak size of the
// temporary folder against the largest segment and the MP4, and the time
// from stop_and_keep to the final MP4.
//
// Usage: bench_live [SECONDS]   (120 by default)
#include "config/config_manager.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "i18n/i18n.h"
#include "task_manager/download_task_manager.h"

#include "bench_runs.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t WINDOW = 3;
// Under the 1 s that a segment lasts, so even one request at a time could keep up with the stream.
constexpr auto SEGMENT_DELAY = 600ms;

std::string read_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One-second segments made once with the system's FFmpeg.
std::vector<std::string> make_segments(int seconds)
{
    // The length is part of the folder's name, so streams of different lengths do not mix, and a
    // playlist found there means FFmpeg is not run again.
    const fs::path dir = fs::temp_directory_path() / ("larkspan_bench_live_" + std::to_string(seconds));
    const fs::path playlist = dir / "index.m3u8";
    if (!fs::exists(playlist)) {
        fs::create_directories(dir);
        // HLS output is cut at key frames. At 25 frames per second, -g 25 puts one at each second
        // and -sc_threshold 0 stops extra ones at scene changes, so -hls_time 1 gives even 1 s
        // segments.
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=duration=" + std::to_string(seconds) +
            ":size=640x360:rate=25 -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
            " -c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0 -c:a aac -f hls -hls_time 1"
            " -hls_list_size 0 -hls_segment_filename '" +
            (dir / "seg_%04d.ts").string() + "' '" + playlist.string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg could not make the stream\n");
            std::exit(1);
        }
    }
    std::vector<std::string> segments;
    // Names count up from 0000 without gaps, so the first missing file ends the list. Everything
    // is read into memory, which keeps the disk out of the serving.
    for (int i = 0;; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "seg_%04d.ts", i);
        if (!fs::exists(dir / name))
            break;
        segments.push_back(read_file(dir / name));
    }
    return segments;
}

// A live stream without a timer: each request works out from the time since started_ how many
// segments exist by now. Request threads share refreshes_ and served_, both guarded by mutex_;
// segments_ does not change after construction and is read without the lock.
class LiveOrigin {
public:
    explicit LiveOrigin(std::vector<std::string> segments) : segments_(std::move(segments))
    {
        server_.Get(".*",
                    [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); });
        // Bound before the thread starts, so url() has its port by the time the constructor
        // returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        started_ = Clock::now();
    }
    ~LiveOrigin()
    {
        // Stopping makes listen_after_bind() return; only then can the join finish, and it must do
        // so before the members that the handlers use are destroyed.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/index.m3u8"; }
    std::size_t published() const
    {
        // Whole seconds only: 7.4 s after the start gives 3 + 7 = 10 segments. Once all are out
        // the count stays at the total and the window stands still.
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count();
        return std::min(segments_.size(), WINDOW + static_cast<std::size_t>(elapsed));
    }
    std::vector<double> refresh_times() const
    {
        std::lock_guard lock(mutex_);
        return refreshes_;
    }
    std::size_t served() const
    {
        std::lock_guard lock(mutex_);
        // A set of indexes, so a segment requested twice counts once.
        return served_.size();
    }
    std::size_t largest_segment() const
    {
        std::size_t largest = 0;
        for (const auto& s : segments_)
            largest = std::max(largest, s.size());
        return largest;
    }

private:
    void serve(const httplib::Request& request, httplib::Response& response)
    {
        const std::size_t out = published();
        if (request.path == "/index.m3u8") {
            {
                std::lock_guard lock(mutex_);
                refreshes_.push_back(std::chrono::duration<double>(Clock::now() - started_).count());
            }
            // With 10 segments out the playlist starts at 7 and lists 7, 8 and 9; with 3 out it
            // starts at 0. The media sequence number has to move with the window, as it tells the
            // client which segments are new.
            const std::size_t first = out > WINDOW ? out - WINDOW : 0;
            std::string text =
                "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) +
                "\n";
            for (std::size_t i = first; i < out; ++i)
                text += "#EXTINF:1.000000,\nseg_" + std::to_string(i) + ".ts\n";
            // No #EXT-X-ENDLIST is ever written: an HLS client takes that tag as the end of the
            // stream and would stop refreshing.
            response.set_content(text, "application/vnd.apple.mpegurl");
            return;
        }
        std::size_t index = 0;
        // Segments that have left the window are still served, so a late request succeeds; one not
        // yet published gets 404. The delay runs before the lock is taken, so parallel requests do
        // not wait for each other.
        if (std::sscanf(request.path.c_str(), "/seg_%zu.ts", &index) == 1 && index < out) {
            std::this_thread::sleep_for(SEGMENT_DELAY);
            response.set_content(segments_[index], "video/mp2t");
            std::lock_guard lock(mutex_);
            served_.insert(index);
            return;
        }
        response.status = 404;
    }

    std::vector<std::string> segments_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    Clock::time_point started_;
    mutable std::mutex mutex_;
    std::vector<double> refreshes_;
    std::set<std::size_t> served_;
};

std::uintmax_t folder_size(const fs::path& dir)
{
    std::uintmax_t total = 0;
    std::error_code ec;
    // The folder can change during the walk, so the calls report through `ec`: an exception
    // leaving the sampler thread would end the program. A folder that does not exist counts as 0.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec))
            total += it->file_size(ec);
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    const fs::path home = fs::temp_directory_path() / "larkspan_bench_live_home";
    fs::remove_all(home);
    fs::create_directories(home / "Downloads");
    using namespace larkspan;
    config_manager().set_multiple(
        {{"download_dir", (home / "Downloads").string()}, {"concurrent_segments", 10}, {"max_retries", 0}});
    // The 30 extra segments keep the stream growing until the stop: with 120 s there are 150, of
    // which 123 are out by then. They are made before the origin's clock starts.
    LiveOrigin origin(make_segments(seconds + 30));

    TaskManagerOptions options;
    options.live_follow.quiet_minimum = 10min;
    // Declared after the origin and so destroyed before it, which leaves the server answering
    // while the manager shuts down.
    DownloadTaskManager manager(options);
    const std::string name = manager.create_task(origin.url(), "live");
    manager.start_task(name);

    std::atomic<bool> sampling{true};
    std::atomic<std::uintmax_t> peak{0};
    // Samples every 100 ms and keeps the largest, so a shorter spike can be missed. It runs on
    // until the worker has finished, so the making of the final file is covered too.
    std::thread sampler([&] {
        while (sampling) {
            if (const auto task = manager.get_task(name); task && !task->temp_dir.empty())
                peak = std::max<std::uintmax_t>(peak, folder_size(task->temp_dir));
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Read before the stop is asked for, so segments answered during the stop are not in this
    // count.
    const std::size_t served_before_stop = origin.served();
    const auto asked = Clock::now();
    manager.stop_and_keep(name);
    manager.wait_for_worker(name, 60s);
    const double stop_seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    sampling = false;
    sampler.join();

    const auto task = manager.get_task(name);
    // The count that the "stopped" line gives: the segments in the file.
    std::size_t recorded = 0;
    // Takes the last run of digits in a line: "12:05, 118 segments" gives 118, because "12" and
    // "05" have more digits after them.
    const std::regex last_number(R"((\d+)\D*$)");
    for (const auto& line : task->detail_lines.to_vector()) {
        std::smatch match;
        // The line is known by the first 12 bytes of its translated text, which have to come
        // before the parts that vary. Without a match `recorded` stays 0.
        if (line.find(i18n()("live_stopped_by_user", {{"length", std::string()}, {"count", 0LL}}).substr(0, 12)) == 0 &&
            std::regex_search(line, match, last_number))
            recorded = std::stoul(match[1].str());
    }
    std::vector<double> intervals;
    const auto times = origin.refresh_times();
    for (std::size_t i = 1; i < times.size(); ++i)
        intervals.push_back(times[i] - times[i - 1]);
    // max_element of an empty range gives the end iterator, which must not be read, so fewer than
    // two refreshes print 0.
    const double largest_interval = intervals.empty() ? 0 : *std::max_element(intervals.begin(), intervals.end());
    const auto mp4 = fs::exists(task->output_file) ? fs::file_size(task->output_file) : 0;

    std::printf("state %s: %s\n", std::string(task_status_value(task->status)).c_str(), task->error_message.c_str());
    std::printf("segments recorded / served: %zu / %zu (%.1f %%)\n", recorded, served_before_stop,
                served_before_stop ? 100.0 * static_cast<double>(recorded) / static_cast<double>(served_before_stop)
                                   : 0.0);
    std::printf("refresh interval: median %.3f s, max %.3f s (target <= 1.2 s)\n", bench::median(intervals),
                largest_interval);
    std::printf("peak temporary folder: %.1f MB; 3 x largest segment + MP4 = %.1f MB\n",
                static_cast<double>(peak.load()) / 1e6,
                (3.0 * static_cast<double>(origin.largest_segment()) + static_cast<double>(mp4)) / 1e6);
    std::printf("stop and keep: %.3f s (target <= 1 s)\n", stop_seconds);
    // Deletes the recording only; the generated segments are in a folder of their own and serve
    // the next run.
    fs::remove_all(home);
    return 0;
}
