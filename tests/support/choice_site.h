#pragma once
// A local site offering a choice: a master playlist of three variants
// (different pictures, frame rates and CODECS strings), three audio
// renditions in two groups (one without LANGUAGE, one DEFAULT), two WebVTT
// subtitle renditions with X-TIMESTAMP-MAP (MPEG-TS time not starting at 0),
// closed captions, an I-frame playlist and a VIDEO rendition. Made once per
// test program with the system's FFmpeg; every stream is cut from one
// encode, so all share one clock.
//
//   const ChoiceSite& site = choice_site();
//   LocalHttpServer server;
//   serve(server, site);  // then register other handlers, then start()
//   server.start();
//   ... server.url(site.master_path) ...
//   server.request_count(site.variants[0].playlist_path)
#include "support/local_http_server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace larkspan::test {

struct ChoiceSite {
    // Every path the site serves ("/master.m3u8", "/video/720/seg_0000.ts", ...)
    // and its body; any other path answers 404.
    std::map<std::string, std::string> bodies;
    std::string master_path = "/master.m3u8";
    // Named by the master playlist, never served: the I-frame playlist and
    // the VIDEO rendition's. A request for one is a wrong choice.
    std::vector<std::string> decoy_paths;

    struct Variant {
        std::string playlist_path;
        int width = 0;
        int height = 0;
        int frame_rate = 0;
        std::vector<std::string> segment_paths; // in playlist order
        std::filesystem::path video;            // its segments joined: what the MP4's picture must hold
    };
    struct Audio {
        std::string playlist_path;
        std::string group;
        std::string name;
        std::optional<std::string> language;
        bool is_default = false;
        int sample_rate = 0; // they differ, so each track's packets are its own
        std::vector<std::string> segment_paths;
        std::filesystem::path audio; // its segments joined
    };
    // Seconds from the picture's first frame, the text as SRT shows it.
    struct Cue {
        double start = 0;
        double end = 0;
        std::string text;
    };
    struct Subtitles {
        std::string playlist_path;
        std::string name;
        std::string language;
        bool is_default = false;
        std::vector<std::string> segment_paths;
        std::vector<Cue> cues; // the source's cues mapped to the video's timeline, each once
    };

    // In the order the master playlist writes them; that order is not the
    // best-first one: variants[1] (720p) is the best, then [0], then [2].
    std::vector<Variant> variants;
    std::vector<Audio> audio;            // [0] en DEFAULT, [1] de (group "aac"); [2] commentary (group "aac-low")
    std::vector<Subtitles> subtitles;    // [0] en DEFAULT, [1] fr
    std::uint64_t video_start_ticks = 0; // 90 kHz MPEG-TS time of the first frame of every variant
    double duration = 0;                 // seconds, of each media playlist
    // All the streams in one MPEG-TS: the pictures in the order of
    // `variants`, then the sounds in the order of `audio`.
    std::filesystem::path source;
};

const ChoiceSite& choice_site();

// Registers a handler for each of the site's paths (with its content type).
// The site must outlive the server.
void serve(LocalHttpServer& server, const ChoiceSite& site);

// Reading subtitles back, with nothing of the code under test:
// the cues of SRT text, times as written;
std::vector<ChoiceSite::Cue> read_srt(const std::string& text);
// the cues of an MP4's subtitle track (`index` among its subtitle tracks),
// as FFmpeg reads them out as SRT, times from the MP4's 0;
std::vector<ChoiceSite::Cue> mp4_subtitle_cues(const std::filesystem::path& mp4, int index);
// where the MP4's first picture is shown, in seconds;
double first_picture_time(const std::filesystem::path& mp4);
// `got` holds exactly the `expected` cues, in order, each with its text and
// with its times, less `offset`, within `tolerance` seconds.
::testing::AssertionResult same_cues(const std::vector<ChoiceSite::Cue>& got,
                                     const std::vector<ChoiceSite::Cue>& expected, double offset, double tolerance);

} // namespace larkspan::test
