#include "m3u8_handler/m3u8_handler.h"
#include "m3u8_handler/playlist_parser.h"
#include "m3u8_handler/presentation_choice.h"
#include "m3u8_handler/variant_choice.h"

#include <gtest/gtest.h>

using namespace larkspan;

namespace {

const std::string BASE = "http://h/";

const char* const MASTER =
    "#EXTM3U\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"English\",LANGUAGE=\"en-US\",DEFAULT=YES,AUTOSELECT=YES,"
    "URI=\"a/en.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Österreichisch\",LANGUAGE=\"de-AT\",URI=\"a/at.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Deutsch\",LANGUAGE=\"de\",AUTOSELECT=YES,URI=\"a/de.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Français\",LANGUAGE=\"fr\",URI=\"a/fr.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"b\",NAME=\"Main\",DEFAULT=YES,AUTOSELECT=YES\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"b\",NAME=\"Described\",LANGUAGE=\"en\",URI=\"b/ad.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,AUTOSELECT=YES,"
    "URI=\"s/en.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"Deutsch (Schilder)\",LANGUAGE=\"de\",FORCED=YES,"
    "URI=\"s/de-forced.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"Deutsch\",LANGUAGE=\"de\",URI=\"s/de.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"日本語\",LANGUAGE=\"ja\",URI=\"s/ja.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720,AUDIO=\"b\"\nhd.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\",AUDIO=\"a\"\nsound.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=16000000,RESOLUTION=3840x2160,AUDIO=\"a\",SUBTITLES=\"s\"\nuhd.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720,AUDIO=\"a\",SUBTITLES=\"s\"\nhd2.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=6000000,RESOLUTION=1920x1080,AUDIO=\"a\",SUBTITLES=\"s\"\nfhd.m3u8\n";

const char* const PORTRAIT = "#EXTM3U\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=8000000,RESOLUTION=1080x1920\nportrait.m3u8\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=720x1280\nsmall.m3u8\n";
const char* const NO_SIZES = "#EXTM3U\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=1000000\nlow.m3u8\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=5000000\nhigh.m3u8\n";
const char* const SOUND_ONLY = "#EXTM3U\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\nhigh.m3u8\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.5\"\nlow.m3u8\n";
const char* const NO_BANDWIDTH = "#EXTM3U\n"
                                 "#EXT-X-STREAM-INF:RESOLUTION=640x360\nfirst.m3u8\n"
                                 "#EXT-X-STREAM-INF:RESOLUTION=1920x1080\nsecond.m3u8\n";

// Sizes missing: a sound-only variant of the greatest bandwidth, one whose
// CODECS name a picture, and one without CODECS.
const char* const NO_SIZES_SOUND_FIRST = "#EXTM3U\n"
                                         "#EXT-X-STREAM-INF:BANDWIDTH=900000,CODECS=\"mp4a.40.2\"\nsound.m3u8\n"
                                         "#EXT-X-STREAM-INF:BANDWIDTH=800000\nunknown.m3u8\n"
                                         "#EXT-X-STREAM-INF:BANDWIDTH=500000,CODECS=\"avc1.4d401f,mp4a.40.2\"\n"
                                         "video.m3u8\n";
// A sound-only variant that still writes a RESOLUTION, and a sized picture.
const char* const SIZED_SOUND = "#EXTM3U\n"
                                "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x180,CODECS=\"mp4a.40.2\"\n"
                                "sound.m3u8\n"
                                "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=1920x1080,CODECS=\"avc1.640028\"\n"
                                "fhd.m3u8\n";
// Tags of one language in other lengths, and two renditions in the variant.
const char* const TAGS =
    "#EXTM3U\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Main\",LANGUAGE=\"fr\",DEFAULT=YES\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Commentary\",LANGUAGE=\"en-US\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Deutsch\",LANGUAGE=\"de\",URI=\"a/de.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"English\",LANGUAGE=\"en\",URI=\"s/en.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"Deutsch\",LANGUAGE=\"de-DE\","
    "URI=\"s/de.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=1000000,RESOLUTION=1280x720,AUDIO=\"a\",SUBTITLES=\"s\"\n"
    "v.m3u8\n";

TEST(PresentationChoiceTest, FollowsThePreferences)
{
    using Q = PreferredQuality;
    const struct {
        const char* master;
        Q quality;
        std::vector<std::string> languages;
        std::string variant;
        std::vector<std::string> audio;
        std::vector<std::string> subtitles;
    } cases[] = {
        // No preference: the greatest bandwidth, the group's DEFAULT, no subtitles.
        {MASTER, Q::Best, {}, "uhd.m3u8", {"a/en.m3u8"}, {}},
        {MASTER, Q::UpTo2160p, {}, "uhd.m3u8", {"a/en.m3u8"}, {}},
        {MASTER, Q::UpTo1440p, {}, "fhd.m3u8", {"a/en.m3u8"}, {}},
        {MASTER, Q::UpTo1080p, {}, "fhd.m3u8", {"a/en.m3u8"}, {}},
        // The first among equals; its group's DEFAULT is in the variant itself.
        {MASTER, Q::UpTo720p, {}, "hd.m3u8", {""}, {}},
        // Every picture larger than the cap: the smallest picture.
        {MASTER, Q::UpTo480p, {}, "hd.m3u8", {""}, {}},
        // Never the variant of sound alone while there are pictures.
        {MASTER, Q::Smallest, {}, "hd.m3u8", {""}, {}},
        // The exact tag before another region; a FORCED track only when nothing else has the language.
        {MASTER, Q::Best, {"de"}, "uhd.m3u8", {"a/de.m3u8"}, {"s/de.m3u8"}},
        {MASTER, Q::Best, {"de-AT"}, "uhd.m3u8", {"a/at.m3u8"}, {"s/de.m3u8"}},
        // Same language, other regions only: the marks decide.
        {MASTER, Q::Best, {"DE-de"}, "uhd.m3u8", {"a/de.m3u8"}, {"s/de.m3u8"}},
        // Each kind takes the first preferred language it has.
        {MASTER, Q::Best, {"ja", "fr"}, "uhd.m3u8", {"a/fr.m3u8"}, {"s/ja.m3u8"}},
        {MASTER, Q::Best, {"en"}, "uhd.m3u8", {"a/en.m3u8"}, {"s/en.m3u8"}},
        {MASTER, Q::UpTo720p, {"en"}, "hd.m3u8", {"b/ad.m3u8"}, {}},
        // Nothing matches: the playlist's default, no subtitles.
        {MASTER, Q::Best, {"it"}, "uhd.m3u8", {"a/en.m3u8"}, {}},
        // A portrait picture is measured by its shorter side.
        {PORTRAIT, Q::UpTo1080p, {}, "portrait.m3u8", {}, {}},
        {PORTRAIT, Q::UpTo720p, {}, "small.m3u8", {}, {}},
        // Without any RESOLUTION a cap has nothing to go by.
        {NO_SIZES, Q::UpTo480p, {}, "high.m3u8", {}, {}},
        {NO_SIZES, Q::Smallest, {}, "low.m3u8", {}, {}},
        {SOUND_ONLY, Q::Smallest, {}, "low.m3u8", {}, {}},
        {NO_BANDWIDTH, Q::Best, {}, "first.m3u8", {}, {}},
        {NO_BANDWIDTH, Q::UpTo720p, {}, "first.m3u8", {}, {}},
        // A cap never takes sound alone while a picture is there: named by CODECS before unknown.
        {NO_SIZES_SOUND_FIRST, Q::UpTo720p, {}, "video.m3u8", {}, {}},
        {NO_SIZES_SOUND_FIRST, Q::Smallest, {}, "video.m3u8", {}, {}},
        {NO_SIZES_SOUND_FIRST, Q::Best, {}, "sound.m3u8", {}, {}},
        {SIZED_SOUND, Q::UpTo480p, {}, "fhd.m3u8", {}, {}},
        {SOUND_ONLY, Q::UpTo720p, {}, "high.m3u8", {}, {}},
        // A shorter or longer tag of the language, both ways.
        {TAGS, Q::Best, {"en"}, "v.m3u8", {"#Commentary"}, {"s/en.m3u8"}},
        {TAGS, Q::Best, {"en-GB", "de"}, "v.m3u8", {"#Commentary"}, {"s/en.m3u8"}},
        {TAGS, Q::Best, {"de-DE"}, "v.m3u8", {"a/de.m3u8"}, {"s/de.m3u8"}},
        {TAGS, Q::Best, {"deu"}, "v.m3u8", {"a/de.m3u8"}, {"s/de.m3u8"}},
        // The first rendition in the variant keeps its empty entry.
        {TAGS, Q::Best, {"fr"}, "v.m3u8", {""}, {}},
    };
    for (const auto& c : cases) {
        const PresentationDescription description = describe_playlist(c.master, BASE + "master.m3u8");
        const PresentationChoice choice = choose_presentation(description, {c.quality, c.languages});
        const std::string context =
            format_preferred_quality(c.quality) + " / " + format_language_list(c.languages) + " / " + c.variant;
        EXPECT_EQ(choice.variant_uri, BASE + c.variant) << context;
        std::vector<std::string> audio;
        for (const auto& uri : c.audio)
            audio.push_back(carried_in_variant(uri) ? uri : BASE + uri);
        EXPECT_EQ(choice.audio_uris, audio) << context;
        std::vector<std::string> subtitles;
        for (const auto& uri : c.subtitles)
            subtitles.push_back(BASE + uri);
        EXPECT_EQ(choice.subtitle_uris, subtitles) << context;
        EXPECT_FALSE(choice.also_save_srt);
    }
}

// Without preferences the choice is the one a download has always made.
TEST(PresentationChoiceTest, WithoutPreferencesChoosesAsBefore)
{
    for (const char* master : {MASTER, PORTRAIT, NO_SIZES, SOUND_ONLY, NO_BANDWIDTH}) {
        const Playlist playlist = parse_playlist(master);
        const PlaylistVariant& best = best_variant(playlist.variants);
        std::vector<std::string> audio;
        if (best.audio_group) {
            if (const PlaylistRendition* r = choose_audio_rendition(playlist.renditions, *best.audio_group))
                audio.push_back(r->uri ? M3U8Handler::absolute_uri(BASE, *r->uri) : "");
        }
        const PresentationChoice choice = choose_presentation(describe_playlist(master, BASE + "m.m3u8"));
        EXPECT_EQ(choice, (PresentationChoice{M3U8Handler::absolute_uri(BASE, best.uri), audio, {}, false}));
    }
    EXPECT_EQ(choose_presentation(describe_playlist("#EXTM3U\n#EXTINF:4,\na.ts\n", BASE)), PresentationChoice{});
}

TEST(PresentationChoiceTest, ChangingTheVariantChoosesFromItsGroups)
{
    const PresentationDescription description = describe_playlist(MASTER, BASE + "master.m3u8");
    const ChoicePreferences german{PreferredQuality::Best, {"de"}};
    const VariantDescription& hd = *std::find_if(description.variants.begin(), description.variants.end(),
                                                 [](const auto& v) { return v.uri == BASE + "hd.m3u8"; });
    const PresentationChoice choice = choose_for_variant(description, hd, german);
    EXPECT_EQ(choice.variant_uri, BASE + "hd.m3u8");
    EXPECT_EQ(choice.audio_uris, std::vector<std::string>{""}); // group b has no German
    EXPECT_TRUE(choice.subtitle_uris.empty());
    const RenditionDescription* main = chosen_audio(description, hd, "");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->name, "Main");
    EXPECT_EQ(chosen_audio(description, hd, BASE + "a/de.m3u8"), nullptr); // another group's
    const RenditionDescription* subtitles =
        chosen_subtitles(description, description.variants.front(), BASE + "s/de-forced.m3u8");
    ASSERT_NE(subtitles, nullptr);
    EXPECT_TRUE(subtitles->forced);
}

// Each rendition without URI is told apart from the others of its group.
TEST(PresentationChoiceTest, RenditionsInTheVariantAreNamedApart)
{
    const PresentationDescription description = describe_playlist(TAGS, BASE + "master.m3u8");
    const VariantDescription& variant = description.variants.front();
    const auto group = description.audio_of(variant);
    ASSERT_EQ(group.size(), 3u);
    for (const RenditionDescription* rendition : group) {
        const std::string entry = choice_entry(group, *rendition);
        EXPECT_EQ(carried_in_variant(entry), !rendition->uri) << entry;
        EXPECT_EQ(chosen_audio(description, variant, entry), rendition) << entry;
    }
    EXPECT_EQ(chosen_audio(description, variant, "#Nobody"), nullptr);
}

TEST(PresentationChoiceTest, ReadsAndWritesTheSettingsValues)
{
    using Q = PreferredQuality;
    const struct {
        const char* text;
        std::optional<Q> quality;
    } qualities[] = {
        {"best", Q::Best},         {"2160p", Q::UpTo2160p}, {"1440p", Q::UpTo1440p},
        {" 1080P ", Q::UpTo1080p}, {"720p", Q::UpTo720p},   {"480p", Q::UpTo480p},
        {"Smallest", Q::Smallest}, {"4k", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& c : qualities) {
        EXPECT_EQ(parse_preferred_quality(c.text), c.quality) << c.text;
        if (c.quality) {
            EXPECT_EQ(parse_preferred_quality(format_preferred_quality(*c.quality)), c.quality);
        }
    }
    EXPECT_EQ(parse_language_list(" de , en-US,,DE, fr "), (std::vector<std::string>{"de", "en-US", "fr"}));
    EXPECT_TRUE(parse_language_list("").empty());
    EXPECT_EQ(format_language_list({"de", " en-US", "", "DE"}), "de,en-US");
    const ChoicePreferences preferences = parse_choice_preferences("bogus", "ja,en");
    EXPECT_EQ(preferences.quality, Q::Best);
    EXPECT_EQ(preferences.languages, (std::vector<std::string>{"ja", "en"}));
}

} // namespace
