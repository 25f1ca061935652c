#include "cli/cli_values.h"

#include "m3u8_handler/presentation_choice.h"
#include "utils/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace larkspan::cli {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<long long> whole_number(std::string_view text)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::uint64_t> parse_rate(std::string_view text)
{
    std::string t = lower(trim(text));
    if (t.empty())
        return std::nullopt;
    double unit = 1;
    switch (t.back()) {
    case 'k':
        unit = 1024.0;
        break;
    case 'm':
        unit = 1024.0 * 1024;
        break;
    case 'g':
        unit = 1024.0 * 1024 * 1024;
        break;
    default:
        break;
    }
    if (unit > 1)
        t.pop_back();
    if (t.empty() || !std::all_of(t.begin(), t.end(),
                                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }))
        return std::nullopt;
    double number = 0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), number);
    if (error != std::errc{} || end != t.data() + t.size() || !(number > 0))
        return std::nullopt;
    const double bytes = std::round(number * unit);
    if (bytes < 1 || bytes > 1e15)
        return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
}

std::optional<std::chrono::seconds> parse_clock_duration(std::string_view text)
{
    const std::string t(trim(text));
    std::vector<long long> parts;
    std::size_t start = 0;
    for (;;) {
        const auto colon = t.find(':', start);
        const auto part = whole_number(std::string_view(t).substr(start, colon - start));
        if (!part || *part < 0)
            return std::nullopt;
        parts.push_back(*part);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (parts.size() > 3)
        return std::nullopt;
    // Minutes and seconds after the first part stay below 60.
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (parts[i] >= 60)
            return std::nullopt;
    long long seconds = 0;
    for (const long long part : parts) {
        if (seconds > 1'000'000'000)
            return std::nullopt;
        seconds = seconds * 60 + part;
    }
    if (seconds <= 0)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

std::optional<QualityWish> parse_quality(std::string_view text)
{
    std::string t = lower(trim(text));
    if (t == "best")
        return QualityWish{};
    if (t == "worst")
        return QualityWish{QualityWish::Kind::Worst, 0};
    if (!t.empty() && t.back() == 'p')
        t.pop_back();
    const auto height = whole_number(t);
    if (!height || *height < 1 || *height > 100000)
        return std::nullopt;
    return QualityWish{QualityWish::Kind::UpToHeight, static_cast<int>(*height)};
}

std::optional<TrackWish> parse_track_wish(std::string_view text)
{
    const std::string t = lower(trim(text));
    if (t == "all")
        return TrackWish{TrackWish::Kind::All, {}};
    if (t == "none")
        return TrackWish{TrackWish::Kind::None, {}};
    auto languages = parse_language_list(text);
    if (languages.empty())
        return std::nullopt;
    for (const auto& tag : languages)
        if (!std::all_of(tag.begin(), tag.end(),
                         [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }))
            return std::nullopt;
    return TrackWish{TrackWish::Kind::Languages, std::move(languages)};
}

std::optional<std::pair<std::string, std::string>> parse_header_option(std::string_view text)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string name(trim(text.substr(0, colon)));
    if (name.empty())
        return std::nullopt;
    return std::pair{std::move(name), std::string(trim(text.substr(colon + 1)))};
}

std::optional<int> parse_count(std::string_view text, int low, int high)
{
    const auto value = whole_number(trim(text));
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<int> parse_attempts(std::string_view text)
{
    if (lower(trim(text)) == "infinite")
        return 0;
    const auto count = parse_count(text, 0, 10);
    return count ? std::optional<int>(std::max(*count, 1)) : std::nullopt;
}

} // namespace larkspan::cli
