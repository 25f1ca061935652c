#pragma once
// larkspan-dl's command line: GNU-style options read with QCommandLineParser
// into plain values, or the text to print instead (help, version, a usage
// error).
#include "cli/cli_values.h"

#include <QStringList>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace larkspan::cli {

// Attempts of a failing segment when --retries is not given: a dead segment
// ends the run instead of keeping a script waiting for ever.
inline constexpr int DEFAULT_SEGMENT_ATTEMPTS = 10;

struct CliOptions {
    std::vector<std::string> urls;
    std::optional<std::filesystem::path> output; // a file, or a folder
    std::optional<std::filesystem::path> directory;
    std::optional<QualityWish> quality;
    std::optional<TrackWish> audio;
    std::optional<TrackWish> subtitles;
    bool save_srt = false;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> cookie;
    std::optional<std::filesystem::path> cookies_file;
    std::optional<std::string> user_agent;
    std::optional<std::string> referer;
    std::optional<std::string> proxy;        // "none", "system" or an address
    std::optional<std::uint64_t> limit_rate; // bytes per second
    std::optional<int> segments;
    std::optional<int> retries; // the engine's attempts per segment: 1-10, 0 for no limit
    std::optional<std::chrono::seconds> live_duration;
    bool list = false;
    bool json = false;
    bool quiet = false;
    // Continue the unfinished download of an earlier run into the same file.
    bool continue_unfinished = true;

    // A choice has to be made here rather than by the settings' preferences.
    bool wants_choice() const { return quality || audio || subtitles || save_srt; }
};

struct ParsedCommandLine {
    std::optional<CliOptions> options;
    // Help or version (exit 0), or a usage error (exit 2) when `usage_error`.
    std::string text;
    bool usage_error = false;
};

// `arguments` includes the program name first.
ParsedCommandLine parse_command_line(const QStringList& arguments);

} // namespace larkspan::cli
