#pragma once
// The origin of the pipeline benchmarks: an S1-like stream (150 segments of
// 2 s, about 100 MB, made once with the system's FFmpeg and kept in the
// system's temporary folder), served after a fixed latency and paced to a
// rate cap on each connection, as a CDN edge does.
#include "bench_aes.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double RATE_CAP = 4.0 * (1u << 20); // bytes per second per connection
constexpr auto LATENCY = 40ms;
constexpr std::size_t CHUNK = 64u << 10;
inline const std::string KEY = "0123456789abcdef";

struct Stream {
    std::vector<std::string> plain;
    std::vector<std::string> encrypted;
    std::size_t bytes = 0;
};

inline std::string read_all(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::string iv_for(std::size_t sequence)
{
    std::string iv(16, '\0');
    for (int i = 15; i >= 0 && sequence > 0; --i, sequence >>= 8)
        iv[static_cast<std::size_t>(i)] = static_cast<char>(sequence & 0xFF);
    return iv;
}

// Made once and kept: encoding is the slow part.
// `only`: "" for picture and sound, "-an" for the picture, "-vn" for the sound.
inline Stream make_stream(const std::string& name, int seconds, int segment_seconds, const std::string& size,
                          const std::string& bitrate, const std::string& only = "")
{
    const fs::path dir = fs::temp_directory_path() / ("larkspan-bench-" + name);
    if (!fs::exists(dir / "index.m3u8")) {
        fs::create_directories(dir);
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=duration=" + std::to_string(seconds) +
            ":size=" + size + ":rate=25 -f lavfi -i sine=duration=" + std::to_string(seconds) +
            " -c:v mpeg2video -b:v " + bitrate + " -minrate " + bitrate + " -maxrate " + bitrate + " -bufsize 2M -g " +
            std::to_string(25 * segment_seconds) + " -c:a aac -b:a 64k " + only + " -f hls -hls_time " +
            std::to_string(segment_seconds) + " -hls_list_size 0 -hls_segment_filename '" +
            (dir / "s_%05d.ts").string() + "' '" + (dir / "index.m3u8").string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not make the stream with ffmpeg\n");
            std::exit(1);
        }
    }
    Stream stream;
    std::ifstream playlist(dir / "index.m3u8");
    for (std::string line; std::getline(playlist, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        stream.plain.push_back(read_all(dir / line));
        stream.encrypted.push_back(
            bench::aes128_cbc_encrypt(stream.plain.back(), KEY, iv_for(stream.plain.size() - 1)));
        stream.bytes += stream.plain.back().size();
    }
    return stream;
}

// Serves `body` (or the range asked of it: httplib answers 206) after the
// latency, paced to the rate cap. With `cut_at`, a fraction of the answer,
// the connection closes there although the announced length is larger.
inline void serve_paced(const std::string& body, std::optional<double> cut_at, httplib::Response& res)
{
    std::this_thread::sleep_for(LATENCY);
    const auto start = std::chrono::steady_clock::now();
    res.set_header("Accept-Ranges", "bytes");
    struct Answer {
        std::size_t first = SIZE_MAX; // of the answer in the body
        std::size_t cut = SIZE_MAX;
    };
    auto answer = std::make_shared<Answer>();
    res.set_content_provider(
        body.size(), "video/mp2t",
        [&body, start, cut_at, answer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (answer->first == SIZE_MAX) {
                answer->first = offset;
                if (cut_at)
                    answer->cut = offset + static_cast<std::size_t>(*cut_at * static_cast<double>(length));
            }
            if (offset >= answer->cut)
                return false;
            const std::size_t n = std::min({length, CHUNK, answer->cut - offset});
            const auto due =
                start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(static_cast<double>(offset + n - answer->first) / RATE_CAP));
            std::this_thread::sleep_until(due);
            return sink.write(body.data() + offset, n);
        });
}

} // namespace bench
