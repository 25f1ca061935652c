#include "cli/presentation_listing.h"
#include "cli/track_choice.h"

#include "support/choice_site.h"

#include <gtest/gtest.h>

namespace larkspan::cli {
namespace {

using test::choice_site;

const std::string BASE = "http://origin.test";

PresentationDescription site_description()
{
    // The second argument is the playlist's own URL; the URIs expected below are absolute, with
    // BASE in front.
    return describe_playlist(choice_site().bodies.at(choice_site().master_path), BASE + choice_site().master_path);
}

std::string variant_of_height(int height)
{
    for (const auto& v : choice_site().variants)
        if (v.height == height)
            return BASE + v.playlist_path;
    // A height the site lacks gives an empty string in place of a URL.
    return {};
}

TEST(TrackChoice, QualityLanguagesAndAll)
{
    const auto description = site_description();
    const auto& site = choice_site();
    const auto choose = [&](std::optional<QualityWish> quality, std::optional<TrackWish> audio,
                            std::optional<TrackWish> subs) {
        // The last argument holds the settings' preferences; leaving it empty means the wishes
        // alone decide.
        return choice_for(description, TrackWishes{quality, audio, subs, false}, {});
    };
    using Q = QualityWish::Kind;
    using T = TrackWish::Kind;

    const auto chosen =
        choose(QualityWish{Q::UpToHeight, 720}, TrackWish{T::Languages, {"de"}}, TrackWish{T::Languages, {"en"}});
    EXPECT_EQ(chosen.variant_uri, variant_of_height(720));
    // The tests count on the site's order: audio[1] is German and audio[0] English, subtitles[0]
    // is English and subtitles[1] French.
    EXPECT_EQ(chosen.audio_uris, std::vector<std::string>{BASE + site.audio[1].playlist_path});
    EXPECT_EQ(chosen.subtitle_uris, std::vector<std::string>{BASE + site.subtitles[0].playlist_path});

    // Several languages in the order given; one the site lacks adds nothing.
    const auto two =
        choose(std::nullopt, TrackWish{T::Languages, {"de", "xx", "en"}}, TrackWish{T::Languages, {"fr", "en"}});
    EXPECT_EQ(two.audio_uris,
              (std::vector<std::string>{BASE + site.audio[1].playlist_path, BASE + site.audio[0].playlist_path}));
    EXPECT_EQ(two.subtitle_uris, (std::vector<std::string>{BASE + site.subtitles[1].playlist_path,
                                                           BASE + site.subtitles[0].playlist_path}));
    // Languages are looked up for one variant, so the best one is fetched first, and the pointer
    // must be checked before it is dereferenced.
    const auto* best = variant_for(description, {});
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(missing_languages(description, *best, TrackWish{T::Languages, {"de", "xx"}}, true),
              std::vector<std::string>{"xx"});

    const auto none = choose(std::nullopt, TrackWish{T::None, {}}, TrackWish{T::All, {}});
    // None yields an empty list even though the site has audio tracks, while All takes both
    // subtitle tracks.
    EXPECT_TRUE(none.audio_uris.empty());
    EXPECT_EQ(none.subtitle_uris.size(), 2u);

    // Defaults: the settings' preferences, here none: the best, default sound, no subtitles.
    EXPECT_EQ(choose(std::nullopt, std::nullopt, std::nullopt), choose_presentation(description));
}

TEST(TrackChoice, HeightsPickTheBestThatFitsElseTheSmallest)
{
    const auto description = site_description();
    // Starts above any real size so that the first variant replaces it. The shorter side counts,
    // which treats upright video like wide video; looking the result up by height works while the
    // smallest variant's shorter side is its height.
    int smallest = 1 << 30;
    for (const auto& v : choice_site().variants)
        smallest = std::min(smallest, std::min(v.width, v.height));
    EXPECT_EQ(variant_for(description, {QualityWish::Kind::UpToHeight, 1})->uri,
              variant_of_height(smallest)); // nothing fits
    // Best is expected to be the first variant of the description, so this also relies on the
    // description's order.
    EXPECT_EQ(variant_for(description, {QualityWish::Kind::Best, 0})->uri, description.variants.front().uri);
    EXPECT_EQ(variant_for(description, {QualityWish::Kind::Worst, 0})->uri,
              preferred_variant(description, {PreferredQuality::Smallest, {}})->uri);
}

TEST(TrackChoice, HeightsNeverTakeSoundAloneAndLanguagesMatchByPrefix)
{
    using Q = QualityWish::Kind;
    using T = TrackWish::Kind;
    const std::string master =
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Main\",LANGUAGE=\"fr\",DEFAULT=YES\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Commentary\",LANGUAGE=\"en-US\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Deutsch\",LANGUAGE=\"de\",URI=\"a/de.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"English\",LANGUAGE=\"en\",URI=\"s/en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"Deutsch\",LANGUAGE=\"de-DE\",URI=\"s/de.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=900000,CODECS=\"mp4a.40.2\",AUDIO=\"a\",SUBTITLES=\"s\"\nsound.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=500000,CODECS=\"avc1.4d401f,mp4a.40.2\",AUDIO=\"a\",SUBTITLES=\"s\"\n"
        "video.m3u8\n";
    const auto description = describe_playlist(master, BASE + "/m.m3u8");
    const struct {
        QualityWish quality;
        TrackWish audio;
        TrackWish subs;
        std::string variant;
        std::vector<std::string> audio_entries;
        std::vector<std::string> subtitle_uris;
    } cases[] = {
        // No RESOLUTION anywhere: a height takes the picture, not the greater sound alone.
        {{Q::UpToHeight, 720}, {T::None, {}}, {T::None, {}}, "/video.m3u8", {}, {}},
        {{Q::UpToHeight, 100}, {T::None, {}}, {T::None, {}}, "/video.m3u8", {}, {}},
        {{Q::Worst, 0}, {T::None, {}}, {T::None, {}}, "/video.m3u8", {}, {}},
        // en names en-US and en-US names en; a tag of the same language in three letters too.
        {{Q::UpToHeight, 720},
         {T::Languages, {"en"}},
         {T::Languages, {"en-US"}},
         "/video.m3u8",
         {"#Commentary"},
         {"/s/en.m3u8"}},
        {{Q::UpToHeight, 720},
         {T::Languages, {"eng", "de-DE"}},
         {T::Languages, {"de", "deu"}},
         "/video.m3u8",
         {"#Commentary", BASE + "/a/de.m3u8"},
         {"/s/de.m3u8"}},
        // Both renditions carried in the variant can be taken, each by its own entry.
        {{Q::UpToHeight, 720}, {T::Languages, {"en", "fr"}}, {T::None, {}}, "/video.m3u8", {"#Commentary", ""}, {}},
        {{Q::UpToHeight, 720},
         {T::All, {}},
         {T::All, {}},
         "/video.m3u8",
         {"", "#Commentary", BASE + "/a/de.m3u8"},
         {"/s/en.m3u8", "/s/de.m3u8"}},
    };
    for (const auto& c : cases) {
        const auto choice = choice_for(description, TrackWishes{c.quality, c.audio, c.subs, false}, {});
        const std::string context = c.variant + " " + std::to_string(c.quality.height);
        EXPECT_EQ(choice.variant_uri, BASE + c.variant) << context;
        EXPECT_EQ(choice.audio_uris, c.audio_entries) << context;
        std::vector<std::string> subtitles;
        for (const auto& uri : c.subtitle_uris)
            subtitles.push_back(BASE + uri);
        EXPECT_EQ(choice.subtitle_uris, subtitles) << context;
        const VariantDescription* variant = variant_for(description, c.quality);
        ASSERT_NE(variant, nullptr);
        EXPECT_TRUE(missing_languages(description, *variant, c.audio, true).empty()) << context;
        EXPECT_TRUE(missing_languages(description, *variant, c.subs, false).empty()) << context;
    }
    // The engine labels each by its own rendition.
    const auto& video = *variant_for(description, {Q::UpToHeight, 720});
    EXPECT_EQ(chosen_audio(description, video, "#Commentary")->name, "Commentary");
    EXPECT_EQ(chosen_audio(description, video, "")->name, "Main");
}

TEST(PresentationListing, MediaPlaylistGivesItsLength)
{
    const auto description = describe_playlist(
        "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\na.ts\n#EXTINF:2.5,\nb.ts\n#EXT-X-ENDLIST\n", BASE + "/v.m3u8");
    EXPECT_EQ(listing_lines(description), std::vector<std::string>{"media playlist: 2 segments, 6.500 s"});
    EXPECT_EQ(listing_json(description)["media"]["segments"], 2);
}

} // namespace
} // namespace larkspan::cli
