#pragma once
// Real media for merge tests, made and inspected with the system's FFmpeg.
#include <filesystem>
#include <string>
#include <vector>

namespace larkspan::test {

// The system's ffmpeg / ffprobe found on PATH (empty when missing).
std::filesystem::path system_ffmpeg();
std::filesystem::path system_ffprobe();

// Makes `count` MPEG-TS segments of about `seconds_each` seconds (H.264 test
// picture + AAC tone, or the tone in `audio_codec`; continuous timestamps
// as in an HLS stream), named segment_0000.ts, segment_0001.ts, ... in
// `directory`. Throws on failure.
std::vector<std::filesystem::path> make_ts_segments(const std::filesystem::path& directory, int count,
                                                    int seconds_each = 1, const std::string& audio_codec = "aac");

struct MediaInfo {
    int video_streams = 0;
    int audio_streams = 0;
    double duration_seconds = 0;
    std::string format_name;
};

// What ffprobe reports about a media file. Throws when ffprobe fails.
MediaInfo probe_media(const std::filesystem::path& file);

// Writes an executable /bin/sh script (mode 755).
void write_shell_script(const std::filesystem::path& file, const std::string& body);

} // namespace larkspan::test
