#include "m3u8_handler/subtitle_track.h"
#include "m3u8_handler/webvtt.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace larkspan;

namespace larkspan {
void PrintTo(const WebVttCue& cue, std::ostream* out)
{
    *out << cue.start_ms << " --> " << cue.end_ms << " \"" << cue.text << "\"";
}
} // namespace larkspan

namespace {

TEST(WebVttTest, ReadsTheHeaderTheMapAndTheCues)
{
    const WebVttSegment segment = parse_webvtt("\xEF\xBB\xBFWEBVTT - a title\r\n"
                                               "X-TIMESTAMP-MAP=LOCAL:00:00:10.000, MPEGTS:900000\r\n"
                                               "\r\n"
                                               "STYLE\r\n::cue { color: yellow }\r\n\r\n"
                                               "NOTE a comment\r\nover two lines\r\n\r\n"
                                               "intro\r\n"
                                               "00:00:10.500 --> 00:00:12.000 align:start line:0\r\n"
                                               "<v Anna>Hello</v>\r\n"
                                               "second line\r\n"
                                               "\r\n\r\n"
                                               "01:02.250 --> 01:03.000\r"
                                               "short form\r"
                                               "\r"
                                               "00:00:13.000 --> broken\nskipped\n\n"
                                               "100:00:00.000 --> 100:00:01.000\nlong hours");
    EXPECT_TRUE(segment.has_header);
    ASSERT_TRUE(segment.timestamp_map);
    EXPECT_EQ(*segment.timestamp_map, (TimestampMap{900000, 10000}));
    ASSERT_EQ(segment.cues.size(), 3u);
    EXPECT_EQ(segment.cues[0], (WebVttCue{10500, 12000, "align:start line:0", "<v Anna>Hello</v>\nsecond line"}));
    EXPECT_EQ(segment.cues[1], (WebVttCue{62250, 63000, "", "short form"}));
    EXPECT_EQ(segment.cues[2].start_ms, 360000000);

    const WebVttSegment bare = parse_webvtt("00:01.000 --> 00:02.000\nno header\n");
    EXPECT_FALSE(bare.has_header);
    EXPECT_FALSE(bare.timestamp_map);
    EXPECT_EQ(bare.cues.size(), 1u);
    EXPECT_TRUE(parse_webvtt("").cues.empty());
    EXPECT_FALSE(parse_webvtt("WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:abc,LOCAL:00:00:00.000\n").timestamp_map);
}

// What ends a cue and what a cue's identifier may be, as WebVTT readers see it.
TEST(WebVttTest, ReadsCueBoundariesAsWebVttReadersDo)
{
    const struct {
        const char* what;
        const char* text;
        std::vector<std::string> payloads; // of the cues read, in order
    } cases[] = {
        {"identifiers beginning with NOTE, STYLE and REGION",
         "WEBVTT\n\nNOTE 1\n00:01.000 --> 00:02.000\none\n\nSTYLE\n00:02.000 --> 00:03.000\ntwo\n\n"
         "REGION x\n00:03.000 --> 00:04.000\nthree\n",
         {"one", "two", "three"}},
        {"comment, style and region blocks",
         "WEBVTT\n\nNOTE a --> b\n\nSTYLE\n::cue{}\n\nREGION\nid:r\n\n"
         "00:01.000 --> 00:02.000\nonly\n",
         {"only"}},
        {"a line of blanks stays in the payload",
         "WEBVTT\n\n00:01.000 --> 00:02.000\nfirst\n \t \nlast\n",
         {"first\n \t \nlast"}},
        {"a timing line in the payload begins the next cue",
         "WEBVTT\n\n00:01.000 --> 00:02.000\none\n00:02.000 --> 00:03.000\ntwo\n",
         {"one", "two"}},
        {"a cue right after the header",
         "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00.000\n00:01.000 --> 00:02.000\nx\n",
         {"x"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const WebVttCue& cue : parse_webvtt(c.text).cues)
            got.push_back(cue.text);
        EXPECT_EQ(got, c.payloads) << c.what;
    }
}

TEST(WebVttTest, ReadsTimes)
{
    const struct {
        const char* text;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"00:00:01.500", 1500},         {"01:02:03.004", 3723004},    {"02:03.004", 123004},
        {"00:00:01,5", 1500},           {"00:00:01.12345", 1123},     {"1:2:3.000", 3723000},
        {"00:60:00.000", std::nullopt}, {"00:00:01", std::nullopt},   {"00:00:xx.000", std::nullopt},
        {"1.000", std::nullopt},        {"-00:01.000", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_webvtt_time(c.text), c.ms) << c.text;
}

// Cue times land on the video's timeline: 0 where the video's MPEG-TS clock
// reads `origin`.
TEST(WebVttTest, MapsCueTimesOntoTheVideosTimeline)
{
    constexpr std::uint64_t WRAP = MPEGTS_WRAP;
    const struct {
        const char* what;
        std::optional<TimestampMap> map;
        std::uint64_t origin;
        std::int64_t cue_start_ms;
        std::optional<std::int64_t> start_ms; // absent: dropped
    } cases[] = {
        {"map at the origin", TimestampMap{900000, 0}, 900000, 1500, 1500},
        {"LOCAL names the cue clock at MPEGTS", TimestampMap{900000 + 2 * 90000, 2000}, 900000, 2500, 2500},
        {"cue clock ahead by 10 s", TimestampMap{900000, 10000}, 900000, 10700, 700},
        {"the map later than the origin", TimestampMap{1800000, 0}, 900000, 500, 10500},
        {"the clock wrapped after the origin", TimestampMap{45000, 0}, WRAP - 90000, 0, 1500},
        {"the origin after the wrap, the map before", TimestampMap{WRAP - 90000, 0}, 45000, 2000, 500},
        {"MPEGTS written past 33 bits", TimestampMap{WRAP + 900000, 0}, 900000, 1000, 1000},
        {"ends before the origin", TimestampMap{0, 0}, 900000, 1000, std::nullopt},
        {"begins before the origin, ends after", TimestampMap{900000 - 90000, 0}, 900000, 500, 0},
        {"no map: cue time 0 is MPEG-TS time 0", std::nullopt, 900000, 11500, 1500},
    };
    for (const auto& c : cases) {
        WebVttSegment segment;
        segment.timestamp_map = c.map;
        segment.cues.push_back(WebVttCue{c.cue_start_ms, c.cue_start_ms + 1000, "", "text"});
        const auto mapped = map_to_timeline(segment, c.origin);
        if (!c.start_ms) {
            EXPECT_TRUE(mapped.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(mapped.size(), 1u) << c.what;
        EXPECT_EQ(mapped[0].start_ms, *c.start_ms) << c.what;
        // A cue cut by the origin keeps its end.
        EXPECT_EQ(mapped[0].end_ms - mapped[0].start_ms, *c.start_ms == 0 ? 500 : 1000) << c.what;
    }
}

TEST(WebVttTest, JoinsSegmentsIntoOneTrackWithEachCueOnce)
{
    const std::uint64_t origin = 126000; // 1.4 s
    auto segment = [&](std::uint64_t seconds, std::vector<WebVttCue> cues) {
        return WebVttSegment{true, TimestampMap{origin + seconds * 90000, static_cast<std::int64_t>(seconds) * 1000},
                             std::move(cues)};
    };
    const std::vector<WebVttSegment> segments = {
        segment(0, {{500, 1500, "", "one"}, {1800, 2600, "", "across"}, {1900, 4100, "", "long"}}),
        // Repeated: "across" whole, "long" continued into the next segment.
        segment(2, {{1800, 2600, "", "across"}, {3000, 3500, "line:0", "two"}, {4000, 4100, "", "long"}}),
        segment(4, {{4100, 5000, "", "long"}, {4200, 4800, "", "two"}}),
        segment(6, {}),
    };
    const std::vector<WebVttCue> expected = {
        {500, 1500, "", "one"},        {1800, 2600, "", "across"}, {1900, 5000, "", "long"},
        {3000, 3500, "line:0", "two"}, {4200, 4800, "", "two"}, // other settings: another cue
    };
    EXPECT_EQ(join_subtitle_segments(segments, origin), expected);
}

// Each discontinuity run of the picture has its own origin and its own
// stretch of the timeline; nothing is shown after the picture's end.
TEST(WebVttTest, MapsEachDiscontinuityRunThroughItsOwnOrigin)
{
    const std::uint64_t before_wrap = MPEGTS_WRAP - 90000;
    // Run 5 from 10 s of the source at 0; run 6, which begins 1 s before the
    // 33-bit wrap, at 4 s; the picture ends at 12 s.
    const SubtitleTimeline timeline{{{5, 900000, 0}, {6, before_wrap, 4000}}, 12000};
    auto segment = [](std::uint64_t run, std::optional<TimestampMap> map, std::vector<WebVttCue> cues) {
        return SubtitleSegment{WebVttSegment{true, map, std::move(cues)}, run};
    };
    const std::vector<SubtitleSegment> segments = {
        segment(5, TimestampMap{900000, 0}, {{1000, 2000, "", "a"}, {3500, 5000, "", "spills into run 6"}}),
        segment(5, std::nullopt, {{12000, 12500, "", "no map"}}),
        segment(6, TimestampMap{before_wrap, 0},
                {{2000, 3000, "", "after the wrap"}, {7000, 9000, "", "past the end"}, {9000, 9500, "", "gone"}}),
        segment(4, TimestampMap{900000, 0}, {{500, 1000, "", "no run 4: the first"}}),
        segment(7, TimestampMap{before_wrap + 90000, 1000}, {{1500, 2500, "", "no run 7: run 6"}}),
    };
    const std::vector<WebVttCue> expected = {
        {500, 1000, "", "no run 4: the first"},
        {1000, 2000, "", "a"},
        {2000, 2500, "", "no map"},
        {3500, 4000, "", "spills into run 6"},
        {5500, 6500, "", "no run 7: run 6"},
        {6000, 7000, "", "after the wrap"},
        {11000, 12000, "", "past the end"},
    };
    EXPECT_EQ(join_subtitle_segments(segments, timeline), expected);

    // FFmpeg reports a start shortly before the wrap as negative.
    EXPECT_EQ(mpegts_time(-1.0), before_wrap);
    EXPECT_EQ(mpegts_time(10.0), 900000u);
    EXPECT_EQ(mpegts_time(static_cast<double>(MPEGTS_WRAP) / MPEGTS_CLOCK + 1.0), 90000u);
}

TEST(WebVttTest, WritesSrtAndWebVtt)
{
    const struct {
        const char* payload;
        const char* srt;
    } texts[] = {
        {"<i.loud>Hi</i> <b>there</b> <u>you</u>", "<i>Hi</i> <b>there</b> <u>you</u>"},
        {"<v Anna>Hello</v> <c.yellow>world</c>", "Hello world"},
        {"<ruby>漢<rt>kan</rt></ruby> <00:00:01.000>later", "漢kan later"},
        // A "<" of the text is followed by a word joiner: SRT readers would drop "<three>" as a tag.
        {"Tom &amp; Jerry &lt;three&gt; &#233;&#x263A; &bogus; & done", "Tom & Jerry <\u2060three> é☺ &bogus; & done"},
        {"line one\nline two", "line one\nline two"},
        {"<v Anna></v>", ""},
        // No empty line inside a cue: it would end the cue for SRT readers.
        {"<i>one</i>\n<v Bob></v>\n \ntwo&#10;&#10;three&#13;<b>\n</b>", "<i>one</i>\ntwo\nthree<b></b>"},
        {"<i>\n</i>x", "<i></i>x"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(srt_text(t.payload), t.srt) << t.payload;
    EXPECT_EQ(plain_webvtt_text("<c.x>a &lt;three&gt; &amp;</c> --&gt; <i>b</i>\n \nc"),
              "a &lt;three&gt; &amp; --&gt; <i>b</i>\nc");

    const std::vector<WebVttCue> cues = {
        {0, 1500, "", "<i>First</i>"},
        {3600000 + 62005, 3600000 + 64000, "align:start", "Second\nline"},
        {70000, 71000, "", "<v Anna></v>"}, // nothing to show in SRT
    };
    EXPECT_EQ(format_srt(cues), "1\n00:00:00,000 --> 00:00:01,500\n<i>First</i>\n\n"
                                "2\n01:01:02,005 --> 01:01:04,000\nSecond\nline\n\n");
    EXPECT_EQ(format_plain_webvtt(cues), "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\n<i>First</i>\n\n"
                                         "01:01:02.005 --> 01:01:04.000\nSecond\nline\n\n");
    const std::string vtt = format_webvtt(cues);
    EXPECT_TRUE(vtt.starts_with("WEBVTT\n\n00:00:00.000 --> 00:00:01.500\n<i>First</i>\n\n")) << vtt;
    EXPECT_EQ(parse_webvtt(vtt).cues, cues); // read back as written
}

} // namespace
