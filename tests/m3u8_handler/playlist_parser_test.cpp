#include "i18n/i18n.h"
#include "m3u8_handler/m3u8_handler.h"
#include "m3u8_handler/playlist_parser.h"
#include "m3u8_handler/variant_choice.h"

#include <gtest/gtest.h>

using namespace larkspan;

namespace {

TEST(PlaylistParserTest, ToleratesLineEndsBomBlankLinesAndUnknownTags)
{
    const std::string text = "\xEF\xBB\xBF#EXTM3U\r\n"
                             "#EXT-X-VERSION:3\r\n"
                             "\r\n"
                             "#EXT-X-MEDIA-SEQUENCE:7\r\n"
                             "#EXT-X-UNKNOWN-TAG:FOO=1\r"
                             "# a comment\n"
                             "#EXTINF:9.5,Title, with comma\n"
                             "  a.ts  \n"
                             "#EXT-X-KEY:METHOD=AES-128,URI=\"k?a=1,b=2\",IV=0x0A,KEYFORMAT=\"identity\"\n"
                             "#EXTINF:4\n"
                             "b.ts\n"
                             "#EXT-X-KEY:METHOD=NONE\n"
                             "#EXTINF:3.25,\n"
                             "c.ts\n"
                             "#EXT-X-ENDLIST\n";
    const Playlist playlist = parse_playlist(text);
    EXPECT_FALSE(playlist.is_master);
    ASSERT_TRUE(playlist.media_sequence);
    EXPECT_EQ(playlist.media_sequence->to_string(), "7");
    ASSERT_EQ(playlist.segments.size(), 3u);
    EXPECT_EQ(playlist.segments[0].uri, "a.ts");
    EXPECT_DOUBLE_EQ(playlist.segments[0].duration, 9.5);
    EXPECT_FALSE(playlist.segments[0].key);
    ASSERT_TRUE(playlist.segments[1].key);
    EXPECT_EQ(playlist.segments[1].key->method, "AES-128");
    EXPECT_EQ(playlist.segments[1].key->uri, "k?a=1,b=2");
    EXPECT_EQ(playlist.segments[1].key->iv, "0x0A");
    EXPECT_DOUBLE_EQ(playlist.segments[1].duration, 4.0);
    ASSERT_TRUE(playlist.segments[2].key);
    EXPECT_EQ(playlist.segments[2].key->method, "NONE");
    EXPECT_FALSE(playlist.segments[2].key->uri);
    EXPECT_FALSE(playlist.segments[2].key->iv);
}

TEST(PlaylistParserTest, ReadsVariantsInOrder)
{
    const Playlist playlist = parse_playlist("#EXTM3U\n"
                                             "#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1.4d401f,mp4a.40.2\"\n"
                                             "low/index.m3u8\n"
                                             "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=9000000,URI=\"iframe.m3u8\"\n"
                                             "#EXT-X-STREAM-INF:RESOLUTION=1280x720\n"
                                             "\n"
                                             "mid/index.m3u8\n");
    EXPECT_TRUE(playlist.is_master);
    ASSERT_EQ(playlist.variants.size(), 2u);
    EXPECT_EQ(playlist.variants[0].uri, "low/index.m3u8");
    EXPECT_EQ(playlist.variants[0].bandwidth, 800000u);
    EXPECT_EQ(playlist.variants[1].uri, "mid/index.m3u8");
    EXPECT_FALSE(playlist.variants[1].bandwidth);
    EXPECT_TRUE(playlist.segments.empty());
}

TEST(PlaylistParserTest, ReadsRenditionsAndWhetherThePlaylistMayGrow)
{
    const Playlist master =
        parse_playlist("#EXTM3U\n"
                       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"English, main\",LANGUAGE=\"en\",DEFAULT=YES,"
                       "AUTOSELECT=YES,URI=\"en/a.m3u8\"\n"
                       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"Muxed\",AUTOSELECT=NO\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=800000,AUDIO=\"aac\"\nv.m3u8\n");
    ASSERT_EQ(master.renditions.size(), 2u);
    const PlaylistRendition& en = master.renditions[0];
    EXPECT_EQ(en.type, "AUDIO");
    EXPECT_EQ(en.group_id, "aac");
    EXPECT_EQ(en.name, "English, main");
    EXPECT_EQ(en.language, "en");
    EXPECT_EQ(en.uri, "en/a.m3u8");
    EXPECT_TRUE(en.is_default && en.autoselect);
    EXPECT_FALSE(master.renditions[1].uri);
    EXPECT_FALSE(master.renditions[1].is_default || master.renditions[1].autoselect);
    EXPECT_EQ(master.variants.at(0).audio_group, "aac");

    const Playlist event = parse_playlist("#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-PLAYLIST-TYPE:EVENT\n"
                                          "#EXTINF:6,\na.ts\n");
    EXPECT_FALSE(event.ended);
    EXPECT_EQ(event.playlist_type, "EVENT");
    EXPECT_EQ(event.target_duration, 6.0);
    const Playlist ended = parse_playlist("#EXTM3U\n#EXT-X-TARGETDURATION:x\n#EXTINF:6,\na.ts\n#EXT-X-ENDLIST\n");
    EXPECT_TRUE(ended.ended);
    EXPECT_FALSE(ended.target_duration); // malformed: only pacing depends on it
}

TEST(PlaylistParserTest, ReadsWhatDescribesVariantsAndRenditions)
{
    const Playlist master = parse_playlist(
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Surround\",CHANNELS=\"16/JOC\",URI=\"s.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"Signs\",LANGUAGE=\"en\",FORCED=YES,"
        "CHARACTERISTICS=\"public.easy-to-read,public.accessibility.transcribes-spoken-dialog\",URI=\"f.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"CC\",INSTREAM-ID=\"SERVICE3\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=5200000,AVERAGE-BANDWIDTH=4100000,RESOLUTION=1920x1080,FRAME-RATE=59.940,"
        "CODECS=\"avc1.640028,mp4a.40.2\",AUDIO=\"a\",SUBTITLES=\"s\",CLOSED-CAPTIONS=\"cc\"\n"
        "hd.m3u8\n"
        "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000000,RESOLUTION=3840x2160,URI=\"iframe.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=bad,FRAME-RATE=x,CLOSED-CAPTIONS=NONE\n"
        "sd.m3u8\n");
    ASSERT_EQ(master.variants.size(), 2u); // never the I-frame playlist
    const PlaylistVariant& hd = master.variants[0];
    EXPECT_EQ(hd.width, 1920u);
    EXPECT_EQ(hd.height, 1080u);
    EXPECT_EQ(hd.average_bandwidth, 4100000u);
    EXPECT_EQ(hd.codecs, "avc1.640028,mp4a.40.2");
    ASSERT_TRUE(hd.frame_rate);
    EXPECT_DOUBLE_EQ(*hd.frame_rate, 59.94);
    EXPECT_EQ(hd.subtitles_group, "s");
    EXPECT_EQ(hd.closed_captions_group, "cc");
    // Malformed descriptive attributes only go missing: the variant still plays.
    const PlaylistVariant& sd = master.variants[1];
    EXPECT_FALSE(sd.width || sd.height || sd.frame_rate || sd.codecs || sd.closed_captions_group);

    ASSERT_EQ(master.renditions.size(), 3u);
    EXPECT_EQ(master.renditions[0].channels, "16/JOC");
    EXPECT_FALSE(master.renditions[0].forced);
    EXPECT_TRUE(master.renditions[1].forced);
    EXPECT_EQ(master.renditions[1].characteristics,
              "public.easy-to-read,public.accessibility.transcribes-spoken-dialog");
    EXPECT_EQ(master.renditions[2].instream_id, "SERVICE3");
    EXPECT_FALSE(master.renditions[2].uri);
}

TEST(VariantChoiceTest, AudioRenditionByDefaultThenAutoselectThenFirst)
{
    auto rendition = [](std::string type, std::string group, std::string name, bool is_default, bool autoselect) {
        return PlaylistRendition{std::move(type), std::move(group), std::move(name), std::nullopt,
                                 std::nullopt,    is_default,       autoselect};
    };
    const struct {
        std::vector<PlaylistRendition> renditions;
        const char* chosen; // nullptr: none
    } cases[] = {
        {{rendition("AUDIO", "a", "first", false, false), rendition("AUDIO", "a", "auto", false, true),
          rendition("AUDIO", "a", "default", true, true)},
         "default"},
        {{rendition("AUDIO", "a", "first", false, false), rendition("AUDIO", "a", "auto", false, true)}, "auto"},
        {{rendition("AUDIO", "a", "first", false, false), rendition("AUDIO", "a", "second", false, false)}, "first"},
        // Other groups and other media types never count, whatever their marks.
        {{rendition("AUDIO", "b", "other group", true, true), rendition("SUBTITLES", "a", "subs", true, true),
          rendition("AUDIO", "a", "mine", false, false)},
         "mine"},
        {{rendition("VIDEO", "a", "angle", true, true)}, nullptr},
    };
    for (const auto& c : cases) {
        const PlaylistRendition* chosen = choose_audio_rendition(c.renditions, "a");
        if (c.chosen) {
            ASSERT_NE(chosen, nullptr) << c.chosen;
            EXPECT_EQ(chosen->name, c.chosen);
        } else {
            EXPECT_EQ(chosen, nullptr);
        }
    }
}

TEST(PlaylistParserTest, RefusesTextThatIsNoPlaylist)
{
    const char* cases[] = {
        "<!DOCTYPE html>\n<html><body>Not found</body></html>\n",
        "",
        "  \n\n",
        "seg.ts\n#EXTM3U\n",
        "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:abc\n",
        "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:-1\n",
        "#EXTM3U\n#EXTINF:ten,\na.ts\n",
    };
    for (const char* text : cases) {
        EXPECT_THROW(parse_playlist(text), PlaylistError) << text;
    }
}

TEST(PlaylistParserTest, MediaSequenceBeyondSixtyFourBits)
{
    const Playlist playlist = parse_playlist("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:18446744073709551615\n#EXTINF:1,\na.ts\n");
    ASSERT_TRUE(playlist.media_sequence);
    EXPECT_EQ(playlist.media_sequence->plus(5)->to_string(), "18446744073709551620");
}

TEST(PlaylistParserTest, BoundsTheKeyCopiedToEverySegment)
{
    const auto playlist = [](std::size_t key_size, int segments) {
        std::string text = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + std::string(key_size, 'k') + "\"\n";
        for (int i = 0; i < segments; ++i) {
            text += "#EXTINF:4.000,\nseg-" + std::to_string(i) + ".ts\n";
        }
        return text;
    };
    // 20,000 segments under one 100 kB key: under 1 MB of text, 2 GB of copies.
    EXPECT_THROW(parse_playlist(playlist(100000, 20000)), PlaylistError);
    // A day of 4-second segments under one 2 kB signed key URI is fine.
    EXPECT_EQ(parse_playlist(playlist(2000, 21600)).segments.size(), 21600u);
    EXPECT_EQ(key_copy_budget(0), MIN_KEY_COPY_BYTES);
    EXPECT_EQ(key_copy_budget(100000), 100000 * KEY_COPY_RATIO);
    EXPECT_EQ(key_copy_budget(SIZE_MAX), MAX_KEY_COPY_BYTES);
}

TEST(SequenceNumberTest, ParsesFormatsAndBounds)
{
    const auto max128 = SequenceNumber::parse("340282366920938463463374607431768211455");
    ASSERT_TRUE(max128);
    EXPECT_TRUE(max128->fits_unsigned_128());
    EXPECT_EQ(max128->to_string(), "340282366920938463463374607431768211455");
    const auto over = max128->plus(1);
    ASSERT_TRUE(over);
    EXPECT_FALSE(over->fits_unsigned_128());
    EXPECT_EQ(over->to_string(), "340282366920938463463374607431768211456");
    EXPECT_TRUE(SequenceNumber::from_signed(-1).is_negative());
    EXPECT_EQ(SequenceNumber::from_signed(-1).to_string(), "-1");
    EXPECT_EQ(SequenceNumber(0).to_string(), "0");
    EXPECT_FALSE(SequenceNumber::parse(""));
    EXPECT_FALSE(SequenceNumber::parse("12a"));
    EXPECT_FALSE(SequenceNumber::parse(std::string(60, '9'))); // beyond 2^192
    // Zero has no sign: sums from "-0" are not negative.
    for (const char* zero : {"-0", "-000"}) {
        const auto number = SequenceNumber::parse(zero);
        ASSERT_TRUE(number) << zero;
        EXPECT_EQ(*number, SequenceNumber(0)) << zero;
        EXPECT_EQ(number->plus(1)->to_string(), "1") << zero;
        EXPECT_TRUE(number->plus(1)->fits_unsigned_128()) << zero;
    }
    EXPECT_FALSE(SequenceNumber::parse("6277101735386680763835789423207666416102355444464034512895")->plus(1));
}

TEST(AttributeListTest, QuotedValuesKeepCommas)
{
    const auto attrs = parse_attribute_list("METHOD=AES-128,URI=\"https://k/x?a=1,b=2\",IV=0x01");
    ASSERT_EQ(attrs.size(), 3u);
    EXPECT_EQ(attrs[1].first, "URI");
    EXPECT_EQ(attrs[1].second, "https://k/x?a=1,b=2");
    EXPECT_EQ(attrs[2].second, "0x01");
}

TEST(PlaylistParserTest, DiscontinuityMarksTheSegmentAfterIt)
{
    const Playlist playlist =
        parse_playlist("#EXTM3U\n#EXTINF:2,\na.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:2,\nb.ts\n#EXTINF:2,\nc.ts\n");
    ASSERT_EQ(playlist.segments.size(), 3u);
    EXPECT_FALSE(playlist.segments[0].discontinuity);
    EXPECT_TRUE(playlist.segments[1].discontinuity);
    EXPECT_FALSE(playlist.segments[2].discontinuity);
}

TEST(PlaylistParserTest, ByteRangesContinueWithinOneResourceAndMapsCarryTheirKey)
{
    const Playlist playlist = parse_playlist(
        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x01\n#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"700@0\"\n"
        "#EXTINF:2,\n#EXT-X-BYTERANGE:100@700\nall.m4s\n"
        "#EXTINF:2,\n#EXT-X-BYTERANGE:200\nall.m4s\n" // continues at 800
        "#EXTINF:2,\n#EXT-X-BYTERANGE:50@0\nother.m4s\n");
    ASSERT_EQ(playlist.segments.size(), 3u);
    EXPECT_EQ(playlist.segments[0].range, (ByteRange{100, 700}));
    EXPECT_EQ(playlist.segments[1].range, (ByteRange{200, 800}));
    EXPECT_EQ(playlist.segments[2].range, (ByteRange{50, 0}));
    ASSERT_TRUE(playlist.segments[2].map);
    EXPECT_EQ(playlist.segments[2].map->uri, "init.mp4");
    EXPECT_EQ(playlist.segments[2].map->range->offset, 0u);
    ASSERT_TRUE(playlist.segments[0].map->key);
    EXPECT_EQ(playlist.segments[0].map->key->iv, "0x01");

    for (const char* bad : {"", "x", "10@", "@5", "-1", "18446744073709551615@2"})
        EXPECT_FALSE(parse_byte_range(bad)) << bad;
    EXPECT_THROW(parse_playlist("#EXTM3U\n#EXT-X-BYTERANGE:abc\n#EXTINF:1,\na.ts\n"), PlaylistError);
}

TEST(PlaylistParserTest, GapsAndDiscontinuitySequence)
{
    const std::string text = "#EXTM3U\n#EXT-X-DISCONTINUITY-SEQUENCE:5\n#EXTINF:2,\na.ts\n"
                             "#EXT-X-DISCONTINUITY\n#EXTINF:2,\nb.ts\n#EXT-X-GAP\n#EXTINF:2,\nc.ts\n"
                             "#EXT-X-DISCONTINUITY\n#EXTINF:2,\nd.ts\n";
    const Playlist playlist = parse_playlist(text);
    EXPECT_EQ(playlist.discontinuity_sequence, 5u);
    const auto segments = M3U8Handler().parse_m3u8(text, "http://h/").first;
    ASSERT_EQ(segments.size(), 4u);
    const std::uint64_t runs[] = {5, 6, 6, 7};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(segments[i].discontinuity_sequence, runs[i]) << i;
        EXPECT_EQ(segments[i].gap, i == 2) << i;
        EXPECT_EQ(playlist.segments[i].gap, i == 2) << i;
    }
    EXPECT_EQ(M3U8Handler().parse_m3u8("#EXTM3U\n#EXTINF:2,\na.ts\n", "http://h/").first[0].discontinuity_sequence, 0u);
    for (const char* bad :
         {"#EXTM3U\n#EXT-X-DISCONTINUITY-SEQUENCE:x\n", "#EXTM3U\n#EXT-X-DISCONTINUITY-SEQUENCE:18446744073709551615\n"
                                                        "#EXT-X-DISCONTINUITY\n#EXTINF:2,\na.ts\n"})
        EXPECT_THROW(M3U8Handler().parse_m3u8(bad, "http://h/"), PlaylistError) << bad;
}

// Ranges the downloader could never fetch are refused, naming their line.
TEST(PlaylistParserTest, RefusesByteRangesThatCannotBeFetched)
{
    const std::pair<std::string, std::string> cases[] = {
        {"#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:0@100\na.ts\n", "3"},
        {"#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:10@18446744073709551600\na.ts\n"
         "#EXTINF:1,\n#EXT-X-BYTERANGE:10\na.ts\n",
         "6"}, // continues past 2^64 - 1
        {"#EXTM3U\n#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"0@0\"\n#EXTINF:1,\na.ts\n", "2"},
        {"#EXTM3U\n#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"2@18446744073709551614\"\n", "2"},
    };
    for (const auto& [text, line] : cases) {
        try {
            parse_playlist(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const PlaylistError& e) {
            EXPECT_NE(std::string(e.what()).find(line), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(parse_playlist("#EXTM3U\n#EXT-X-BYTERANGE:1@18446744073709551614\na.ts\n").segments[0].range,
              (ByteRange{1, 18446744073709551614u}));
    EXPECT_FALSE(parse_byte_range("0"));
}

// A range without an offset continues the previous segment's; when that is
// no range of the same resource its start is unknown and the playlist is
// refused, naming the line.
TEST(PlaylistParserTest, RefusesARangeWithoutOffsetThatContinuesNothing)
{
    const std::pair<std::string, std::string> cases[] = {
        {"#EXTINF:1,\n#EXT-X-BYTERANGE:100@0\na.ts\n#EXTINF:1,\n#EXT-X-BYTERANGE:100\nb.ts\n", "6"},
        {"#EXTINF:1,\n#EXT-X-BYTERANGE:100\na.ts\n", "3"},
        {"#EXTINF:1,\n#EXT-X-BYTERANGE:100@0\na.ts\n#EXTINF:1,\na.ts\n#EXTINF:1,\n#EXT-X-BYTERANGE:100\na.ts\n", "8"},
    };
    for (const auto& [segments, line] : cases) {
        try {
            parse_playlist("#EXTM3U\n" + segments);
            ADD_FAILURE() << "accepted: " << segments;
        } catch (const PlaylistError& e) {
            EXPECT_EQ(e.what(), i18n()("playlist_byte_range_no_offset",
                                       {{"line", std::stoll(line)}, {"value", "#EXT-X-BYTERANGE:100"}}));
        }
    }
}

} // namespace
