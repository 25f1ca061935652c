#pragma once
// Where each FFmpeg build comes from, and where its provider publishes the
// SHA-256 of that archive. The archive is checked against it before anything
// in it is extracted or run. Header-only: the constants and the FFmpeg
// manager both read it.
//
//   windows      - gyan.dev release "essentials" build (ZIP); the digest is
//                  published next to it as "<archive>.sha256".
//   macos        - Martin Riedl's build server, latest release for macOS
//                  (x86-64, which Apple silicon also runs); the digest is
//                  published next to the ZIP as "ffmpeg.zip.sha256".
//   linux-x86_64 - BtbN's FFmpeg-Builds on GitHub, static GPL build (tar.xz);
//   linux-arm64    the release publishes one "checksums.sha256" list (sha256sum
//                  format) for all of its archives.
#include <map>
#include <string>
#include <string_view>

namespace larkspan {

struct FFmpegSource {
    std::string_view key;
    std::string_view archive_url;
    std::string_view digest_url;
};

inline constexpr FFmpegSource FFMPEG_SOURCES[] = {
    {"windows", "https://www.gyan.dev/ffmpeg/builds/ffmpeg-release-essentials.zip",
     "https://www.gyan.dev/ffmpeg/builds/ffmpeg-release-essentials.zip.sha256"},
    {"macos", "https://ffmpeg.martin-riedl.de/redirect/latest/macos/amd64/release/ffmpeg.zip",
     "https://ffmpeg.martin-riedl.de/redirect/latest/macos/amd64/release/ffmpeg.zip.sha256"},
    {"linux-x86_64",
     "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-linux64-gpl.tar.xz",
     "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/checksums.sha256"},
    {"linux-arm64",
     "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-linuxarm64-gpl.tar.xz",
     "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/checksums.sha256"},
};

// Archive URL by key (the values of FFMPEG_DOWNLOAD_URLS).
inline std::map<std::string, std::string> ffmpeg_archive_urls()
{
    std::map<std::string, std::string> urls;
    for (const auto& source : FFMPEG_SOURCES)
        urls.emplace(source.key, source.archive_url);
    return urls;
}

// Published SHA-256 URL by key.
inline std::map<std::string, std::string> ffmpeg_digest_urls()
{
    std::map<std::string, std::string> urls;
    for (const auto& source : FFMPEG_SOURCES)
        urls.emplace(source.key, source.digest_url);
    return urls;
}

} // namespace larkspan
