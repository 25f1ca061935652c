// The engine's memory on a long presentation: a VOD of 20,000 one-second
// segments with its picture, 3 sound renditions and 2 WebVTT subtitle
// renditions (100,000 segment requests, each address carrying a long signed
// query as CDNs write them), downloaded and merged as one task. Prints this
// process's resident memory before the task and at its peak (VmHWM; FFmpeg
// and the origin are other processes), the peaks sampled in each phase with
// what the allocator had handed out, the time taken, and checks the MP4: one
// picture, 3 sound and 2 subtitle streams, a cue per segment (exit status 1
// when not).
//
// The origin runs in a child process (POSIX only). The media is made once
// with the system's FFmpeg and kept in the system's temporary folder.
// Optional arguments: the segment count (default 20000) and the length of
// each segment address's query (default 200 characters). BENCH_TRACE set:
// the samples every tenth of a second on standard error.
#if defined(__unix__) || defined(__APPLE__)
#include "config/config_manager.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "task_manager/download_task_manager.h"

#include "bench_runs.h"

#include <httplib.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int WORKERS = 10;
const char* const SOUNDS[] = {"a1", "a2", "a3"};
const char* const SUBTITLES[] = {"s1", "s2"};

// As signed CDN addresses are: a query of `length` characters on every
// segment, different for each.
std::string token(std::size_t index, std::size_t length)
{
    std::string text = "?Expires=1767225600&Key-Pair-Id=K2JCJMDEHXQW5F&Signature=" + std::to_string(index * 7919);
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_~";
    for (std::size_t i = 0; text.size() < length; ++i)
        text += alphabet[(index * 31 + i * 7) % alphabet.size()];
    return text;
}

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}

void write_file(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

std::string read_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The media playlist of `folder`'s segments, renamed as the origin serves them.
std::string media_playlist(const fs::path& ffmpeg_playlist, const std::string& folder, std::size_t query)
{
    std::ifstream in(ffmpeg_playlist);
    std::string text;
    std::size_t index = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#EXT-X-ENDLIST"))
            break;
        if (!line.empty() && line[0] != '#')
            line = "/" + folder + "/" + line + token(index++, query);
        text += line + "\n";
    }
    return text + "#EXT-X-ENDLIST\n";
}

std::string subtitle_playlist(std::size_t count, const std::string& folder, std::size_t query)
{
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (std::size_t i = 0; i < count; ++i)
        text += "#EXTINF:1.000000,\n/" + folder + "/c_" + std::to_string(i) + ".vtt" + token(i, query) + "\n";
    return text + "#EXT-X-ENDLIST\n";
}

std::string cue_time(double seconds)
{
    const auto ms = static_cast<long long>(seconds * 1000 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

// Made once and kept: the picture (20,000 s at 64×36) and one sound that the
// three renditions share.
fs::path make_media(std::size_t count)
{
    const fs::path dir = fs::temp_directory_path() / ("larkspan-bench-memory-" + std::to_string(count));
    if (fs::exists(dir / "done"))
        return dir;
    fs::create_directories(dir);
    const std::string seconds = std::to_string(count);
    const std::string picture = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=duration=" + seconds +
                                ":size=64x36:rate=10 -c:v mpeg2video -b:v 16k -g 10 -an -f hls -hls_time 1 "
                                "-hls_list_size 0 -hls_segment_filename '" +
                                (dir / "v_%05d.ts").string() + "' '" + (dir / "v.m3u8").string() + "'";
    const std::string sound = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=duration=" + seconds +
                              ":sample_rate=8000 -c:a aac -b:a 8k -ac 1 -vn -f hls -hls_time 1 -hls_list_size 0 "
                              "-hls_segment_filename '" +
                              (dir / "a_%05d.ts").string() + "' '" + (dir / "a.m3u8").string() + "'";
    if (std::system(picture.c_str()) != 0 || std::system(sound.c_str()) != 0) {
        std::fprintf(stderr, "could not make the media with ffmpeg\n");
        std::exit(1);
    }
    const std::string start =
        run("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + (dir / "v_00000.ts").string() + "'");
    write_file(dir / "start", std::to_string(static_cast<long long>(std::atof(start.c_str()) * 90000 + 0.5)));
    write_file(dir / "done", "");
    return dir;
}

// The playlists, for addresses with a query of `query` characters.
fs::path make_playlists(const fs::path& media, std::size_t count, std::size_t query)
{
    const fs::path dir = media / ("query-" + std::to_string(query));
    fs::create_directories(dir);
    std::string master = "#EXTM3U\n#EXT-X-VERSION:3\n";
    const char* const languages[] = {"en", "de", "fr"};
    for (int i = 0; i < 3; ++i) {
        master += std::string("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Sound ") + SOUNDS[i] + "\",LANGUAGE=\"" +
                  languages[i] + "\"," + (i == 0 ? "DEFAULT=YES," : "") + "URI=\"/" + SOUNDS[i] + ".m3u8\"\n";
        write_file(dir / (std::string(SOUNDS[i]) + ".m3u8"), media_playlist(media / "a.m3u8", SOUNDS[i], query));
    }
    for (int i = 0; i < 2; ++i) {
        master += std::string("#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"sub\",NAME=\"Subtitles ") + SUBTITLES[i] +
                  "\",LANGUAGE=\"" + languages[i] + "\",URI=\"/" + SUBTITLES[i] + ".m3u8\"\n";
        write_file(dir / (std::string(SUBTITLES[i]) + ".m3u8"), subtitle_playlist(count, SUBTITLES[i], query));
    }
    master += "#EXT-X-STREAM-INF:BANDWIDTH=60000,RESOLUTION=64x36,AUDIO=\"aud\","
              "SUBTITLES=\"sub\"\n/v.m3u8\n";
    write_file(dir / "v.m3u8", media_playlist(media / "v.m3u8", "v", query));
    write_file(dir / "master.m3u8", master);
    return dir;
}

[[noreturn]] void run_origin(int port_fd, const fs::path& dir, const fs::path& playlists)
{
    httplib::Server server;
    const std::string start = read_file(dir / "start");
    server.new_task_queue = [] { return new httplib::ThreadPool(WORKERS + 4); };
    server.Get(R"(/(v|a1|a2|a3|s1|s2|master)\.m3u8)", [playlists](const httplib::Request& req, httplib::Response& res) {
        res.set_content(read_file(playlists / (req.matches[1].str() + ".m3u8")), "application/vnd.apple.mpegurl");
    });
    server.Get(R"(/(v|a1|a2|a3)/(\w+\.ts))", [dir](const httplib::Request& req, httplib::Response& res) {
        const std::string file = req.matches[1] == "v" ? req.matches[2].str() : "a" + req.matches[2].str().substr(1);
        res.set_content(read_file(dir / file), "video/mp2t");
    });
    server.Get(R"(/(s1|s2)/c_(\d+)\.vtt)", [start](const httplib::Request& req, httplib::Response& res) {
        const double at = std::stod(req.matches[2].str());
        res.set_content("WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:" + start + ",LOCAL:00:00:00.000\n\n" + cue_time(at + 0.2) +
                            " --> " + cue_time(at + 0.8) + "\n" + req.matches[1].str() + " cue " +
                            req.matches[2].str() + "\n",
                        "text/vtt");
    });
    bench::tell_port(port_fd, server.bind_to_any_port("127.0.0.1"));
    server.listen_after_bind();
    _exit(0);
}

// kB, from /proc/self/status ("VmRSS", "VmHWM"); 0 where there is none.
long status_kb(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field + ":"))
            return std::atol(line.c_str() + field.size() + 1);
    }
    return 0;
}

struct OutputStreams {
    int pictures = 0;
    int sounds = 0;
    int subtitles = 0;
    long min_subtitle_packets = -1;
};

// By ffprobe: the streams of the MP4 and the packets of its subtitle streams.
OutputStreams probe_output(const fs::path& file)
{
    std::istringstream lines(run("ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets "
                                 "-of csv=p=0 '" +
                                 file.string() + "'"));
    OutputStreams streams;
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        const std::string kind = line.substr(0, comma);
        const long packets = comma == std::string::npos ? 0 : std::atol(line.c_str() + comma + 1);
        if (kind == "video")
            ++streams.pictures;
        else if (kind == "audio")
            ++streams.sounds;
        else if (kind == "subtitle") {
            ++streams.subtitles;
            if (streams.min_subtitle_packets < 0 || packets < streams.min_subtitle_packets)
                streams.min_subtitle_packets = packets;
        }
    }
    return streams;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t count = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 20000;
    const std::size_t query = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 200;
    const fs::path home = fs::temp_directory_path() / ("larkspan-bench-home-" + std::to_string(getpid()));
    fs::create_directories(home / "bin");
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");

    std::printf("making the media (once)...\n");
    std::fflush(stdout);
    const fs::path media = make_media(count);
    const fs::path playlists = make_playlists(media, count, query);
    const auto origin = bench::fork_origin([&](int port_fd) { run_origin(port_fd, media, playlists); });
    if (!origin)
        return 1;

    larkspan::config_manager().set_multiple({{"download_dir", (home / "Downloads").string()},
                                             {"concurrent_segments", WORKERS},
                                             {"concurrent_tasks", 1},
                                             {"max_retries", 1}});
    std::error_code ec;
    fs::create_symlink("/usr/bin/ffmpeg", home / "bin" / "ffmpeg", ec);
    larkspan::FFmpegManagerOptions ffmpeg_options;
    ffmpeg_options.tools_dir = home / "bin";
    ffmpeg_options.executable_name = "ffmpeg";
    larkspan::TaskManagerOptions options;
    options.ffmpeg_manager =
        std::make_shared<larkspan::FFmpegManager>(larkspan::FFmpegProgressCallback{}, ffmpeg_options);
    larkspan::DownloadTaskManager manager(options);

    const std::string base = "http://127.0.0.1:" + std::to_string(origin->port);
    larkspan::TaskOptions task_options;
    larkspan::PresentationChoice choice;
    choice.variant_uri = base + "/v.m3u8";
    for (const char* sound : SOUNDS)
        choice.audio_uris.push_back(base + "/" + sound + ".m3u8");
    for (const char* subtitles : SUBTITLES)
        choice.subtitle_uris.push_back(base + "/" + subtitles + ".m3u8");
    task_options.choice = choice;

    const long before = status_kb("VmRSS");
    std::mutex mutex;
    bool finished = false;
    larkspan::TaskStatus status = larkspan::TaskStatus::WAITING;
    std::map<larkspan::TaskStatus, long> peak_by_status;   // kB, sampled
    std::map<larkspan::TaskStatus, long> in_use_by_status; // kB of the allocator's blocks in use, sampled
    const std::string name =
        manager.create_task(base + "/master.m3u8", "memory", std::nullopt, std::nullopt, task_options);
    manager.register_callback(name, [&](const larkspan::TaskInfo& task) {
        std::lock_guard lock(mutex);
        finished = finished || larkspan::is_finished_status(task.status);
        status = task.status;
    });
    const auto start = Clock::now();
    // BENCH_TRACE: the resident and allocated memory every tenth of a second, on standard error.
    const bool trace = std::getenv("BENCH_TRACE") != nullptr;
    long in_use_now = 0;
    int ticks = 0;
    manager.start_task(name);
    for (;;) {
        std::this_thread::sleep_for(20ms);
        const long rss = status_kb("VmRSS");
        std::lock_guard lock(mutex);
        peak_by_status[status] = std::max(peak_by_status[status], rss);
#if defined(__GLIBC__)
        const auto info = mallinfo2();
        in_use_now = static_cast<long>((info.uordblks + info.hblkhd) / 1024);
        in_use_by_status[status] = std::max(in_use_by_status[status], in_use_now);
#endif
        if (trace && ++ticks % 5 == 0)
            std::fprintf(stderr, "%6.1f s %-11s rss %6.1f MB allocated %6.1f MB\n",
                         std::chrono::duration<double>(Clock::now() - start).count(),
                         std::string(larkspan::task_status_value(status)).c_str(), rss / 1024.0,
                         static_cast<double>(in_use_now) / 1024.0);
        if (finished)
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (std::getenv("BENCH_MALLOC_STATS"))
        malloc_stats();
    const auto task = manager.get_task(name);
    const bool completed = task && task->status == larkspan::TaskStatus::COMPLETED;
    std::printf("%zu segments x 5 tracks, %zu-character queries: %s in %.1f s\n", count, query,
                completed ? "COMPLETED" : "NOT COMPLETED", seconds);
    if (task && !completed)
        std::printf("  %s\n", task->error_message.c_str());
    std::printf("resident memory: %.1f MB before the task, peak %.1f MB\n", before / 1024.0,
                status_kb("VmHWM") / 1024.0);
    std::printf("  sampled peaks:");
    for (const auto& [phase, kb] : peak_by_status)
        std::printf(" %s %.1f MB (allocated %.1f)", std::string(larkspan::task_status_value(phase)).c_str(),
                    kb / 1024.0, in_use_by_status[phase] / 1024.0);
    std::printf("\n");
    bool right = false;
    if (completed) {
        const OutputStreams streams = probe_output(task->output_file);
        // A cue per segment: at least as many subtitle packets (gaps between cues add more).
        right = streams.pictures == 1 && streams.sounds == 3 && streams.subtitles == 2 &&
                streams.min_subtitle_packets >= static_cast<long>(count);
        std::printf("output: %d picture, %d sound, %d subtitle streams, at least %ld packets per subtitle stream: %s\n",
                    streams.pictures, streams.sounds, streams.subtitles, streams.min_subtitle_packets,
                    right ? "as expected" : "WRONG");
    }
    std::fflush(stdout);

    bench::stop_origin(*origin);
    fs::remove_all(home, ec);
    std::_Exit(right ? 0 : 1); // task threads may still be finishing their clean-up
}
#else
#include <cstdio>
int main()
{
    std::puts("bench_task_memory needs fork(); skipped on this system");
    return 0;
}
#endif
