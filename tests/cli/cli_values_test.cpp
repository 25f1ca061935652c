#include "cli/cli_options.h"
#include "cli/cli_values.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace larkspan::cli {
namespace {

using namespace std::chrono_literals;

TEST(CliValues, Rates)
{
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"2M", 2u << 20},      {"500k", 500u << 10}, {"1.5m", 1572864u},   {"100000", 100000u},
        {"1G", 1ull << 30},    {"", std::nullopt},   {"0", std::nullopt},  {"-1M", std::nullopt},
        {"2MB", std::nullopt}, {"k", std::nullopt},  {"1e3", std::nullopt}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_rate(text), expected) << text;
}

TEST(CliValues, ClockDurations)
{
    const std::vector<std::pair<std::string, std::optional<std::chrono::seconds>>> cases = {
        {"00:10:00", 600s},  {"1:02:03", 3723s},         {"10:00", 600s},           {"90", 90s},
        {"0", std::nullopt}, {"00:60:00", std::nullopt}, {"1:2:3:4", std::nullopt}, {"ten", std::nullopt},
        {"", std::nullopt},  {"1::2", std::nullopt}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_clock_duration(text), expected) << text;
}

// --retries gives the engine's attempts per segment: 0 is one attempt, not
// the engine's "no limit", which only "infinite" asks for.
TEST(CliValues, Attempts)
{
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"infinite", 0},      {"Infinite", 0},      {"0", 1},           {"1", 1}, {"3", 3}, {"10", 10},
        {"11", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_attempts(text), expected) << text;
}

TEST(CliValues, QualitiesAndTracks)
{
    using Q = QualityWish::Kind;
    EXPECT_EQ(parse_quality("best"), (QualityWish{Q::Best, 0}));
    EXPECT_EQ(parse_quality("WORST"), (QualityWish{Q::Worst, 0}));
    EXPECT_EQ(parse_quality("720p"), (QualityWish{Q::UpToHeight, 720}));
    EXPECT_EQ(parse_quality("900"), (QualityWish{Q::UpToHeight, 900}));
    EXPECT_EQ(parse_quality("hd"), std::nullopt);
    EXPECT_EQ(parse_quality("0p"), std::nullopt);

    using T = TrackWish::Kind;
    EXPECT_EQ(parse_track_wish("de, en-US,de"), (TrackWish{T::Languages, {"de", "en-US"}}));
    EXPECT_EQ(parse_track_wish("all"), (TrackWish{T::All, {}}));
    EXPECT_EQ(parse_track_wish("None"), (TrackWish{T::None, {}}));
    EXPECT_EQ(parse_track_wish(","), std::nullopt);
    EXPECT_EQ(parse_track_wish("d e"), std::nullopt);

    EXPECT_EQ(parse_header_option(" X-Token :  a:b "), (std::pair<std::string, std::string>{"X-Token", "a:b"}));
    EXPECT_EQ(parse_header_option("no colon"), std::nullopt);
    EXPECT_EQ(parse_header_option(": value"), std::nullopt);
}

ParsedCommandLine parse(QStringList arguments)
{
    arguments.prepend("larkspan-dl");
    return parse_command_line(arguments);
}

TEST(CliOptions, ReadsEveryOption)
{
    const auto parsed = parse({"-o",
                               "/tmp/x/film.mp4",
                               "-q",
                               "720p",
                               "--audio",
                               "de",
                               "--subs",
                               "en",
                               "--srt",
                               "-H",
                               "A: 1",
                               "-H",
                               "B: 2",
                               "--cookie",
                               "k=v",
                               "--user-agent",
                               "UA",
                               "--referer",
                               "http://r/",
                               "--proxy",
                               "none",
                               "--limit-rate",
                               "2M",
                               "-j",
                               "5",
                               "--retries",
                               "2",
                               "--live-duration",
                               "00:10:00",
                               "--json",
                               "--no-continue",
                               "http://a/b.m3u8"});
    ASSERT_TRUE(parsed.options) << parsed.text;
    const CliOptions& o = *parsed.options;
    EXPECT_EQ(o.urls, std::vector<std::string>{"http://a/b.m3u8"});
    EXPECT_EQ(o.output, std::filesystem::path("/tmp/x/film.mp4"));
    EXPECT_EQ(o.quality->height, 720);
    EXPECT_EQ(o.audio->languages, std::vector<std::string>{"de"});
    EXPECT_EQ(o.subtitles->languages, std::vector<std::string>{"en"});
    EXPECT_TRUE(o.save_srt);
    EXPECT_EQ(o.headers.size(), 2u);
    EXPECT_EQ(o.cookie, "k=v");
    EXPECT_EQ(o.limit_rate, 2u << 20);
    EXPECT_EQ(o.segments, 5);
    EXPECT_EQ(o.retries, 2);
    EXPECT_EQ(o.live_duration, 600s);
    EXPECT_TRUE(o.json);
    EXPECT_FALSE(o.continue_unfinished);
    EXPECT_TRUE(o.wants_choice());
    EXPECT_TRUE(parse({"http://a/b.m3u8"}).options->continue_unfinished);
}

TEST(CliOptions, UsageErrorsNameTheProblem)
{
    const std::vector<std::pair<QStringList, std::string>> cases = {
        {{}, "no URL"},
        {{"--bogus", "http://a/"}, "bogus"},
        {{"-o", "-", "http://a/"}, "seekable"},
        {{"-q", "huge", "http://a/"}, "--quality"},
        {{"-j", "11", "http://a/"}, "--segments"},
        {{"--retries", "x", "http://a/"}, "--retries"},
        {{"--live-duration", "1:99", "http://a/"}, "--live-duration"},
        {{"--limit-rate", "fast", "http://a/"}, "--limit-rate"},
        {{"-H", "nocolon", "http://a/"}, "--header"},
        {{"-o", "/tmp/nonexistent-folder/a.mp4", "http://a/", "http://b/"}, "several URLs"},
        {{"--quiet", "--json", "http://a/"}, "--quiet"},
    };
    for (const auto& [arguments, named] : cases) {
        const auto parsed = parse(arguments);
        EXPECT_FALSE(parsed.options) << arguments.join(' ').toStdString();
        EXPECT_TRUE(parsed.usage_error);
        EXPECT_NE(parsed.text.find(named), std::string::npos) << parsed.text;
    }
}

TEST(CliOptions, HelpAndVersionAreNoErrors)
{
    const auto help = parse({"--help"});
    EXPECT_FALSE(help.usage_error);
    EXPECT_NE(help.text.find("--limit-rate"), std::string::npos);
    EXPECT_NE(help.text.find("--no-continue"), std::string::npos);
    EXPECT_EQ(help.text.rfind("Usage: larkspan-dl [OPTIONS] URL...", 0), 0u) << help.text;
    const auto version = parse({"--version"});
    EXPECT_FALSE(version.usage_error);
    EXPECT_EQ(version.text, std::string("larkspan-dl ") + LARKSPAN_VERSION + "\n");
}

} // namespace
} // namespace larkspan::cli
