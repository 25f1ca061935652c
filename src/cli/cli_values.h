#pragma once
// The values of the command line's options, read from their texts. Each
// reader returns nothing for a text it cannot read; the caller names the
// option in its message.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspan::cli {

// "2M", "500k", "1.5m", "100000": bytes per second, K/M/G counting 1024.
std::optional<std::uint64_t> parse_rate(std::string_view text);

// "HH:MM:SS", "MM:SS" or seconds alone; above zero.
std::optional<std::chrono::seconds> parse_clock_duration(std::string_view text);

// best, worst, 2160p, 1080p, 720p, 480p, or a picture height ("900").
struct QualityWish {
    enum class Kind { Best, Worst, UpToHeight } kind = Kind::Best;
    int height = 0; // UpToHeight only
    bool operator==(const QualityWish&) const = default;
};
std::optional<QualityWish> parse_quality(std::string_view text);

// "de,en" (most wanted first), "all" or "none".
struct TrackWish {
    enum class Kind { Languages, All, None } kind = Kind::Languages;
    std::vector<std::string> languages;
    bool operator==(const TrackWish&) const = default;
};
std::optional<TrackWish> parse_track_wish(std::string_view text);

// "Name: value" as -H takes it (blanks around both dropped).
std::optional<std::pair<std::string, std::string>> parse_header_option(std::string_view text);

// A whole number from `low` to `high`.
std::optional<int> parse_count(std::string_view text, int low, int high);
// --retries: "infinite" (0, the engine's "no limit"), or N from 0 to 10 as
// the attempts in all, where 0 is one attempt.
std::optional<int> parse_attempts(std::string_view text);

} // namespace larkspan::cli
