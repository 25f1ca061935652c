// A choice told by what stays when the playlist is read again: new
// addresses (a token renewed), another order, a rendition gone.
#include "m3u8_handler/presentation_description.h"
#include "ui/kept_choice.h"

#include <gtest/gtest.h>

#include <string>

namespace larkspan {
namespace {

std::string master(const std::string& token, bool with_german)
{
    std::string text = "#EXTM3U\n";
    text += "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,URI=\"en.m3u8?" +
            token + "\"\n";
    if (with_german) {
        text +=
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"Deutsch\",LANGUAGE=\"de\",URI=\"de.m3u8?" + token + "\"\n";
    }
    text += "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",LANGUAGE=\"en\",URI=\"sub_en.m3u8?" +
            token + "\"\n";
    text += "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Français\",LANGUAGE=\"fr\",URI=\"sub_fr.m3u8?" +
            token + "\"\n";
    // The second read lists the variants the other way round.
    const std::string low = "#EXT-X-STREAM-INF:BANDWIDTH=1200000,RESOLUTION=854x480,AUDIO=\"aac\",SUBTITLES=\"subs\"\n"
                            "480.m3u8?" +
                            token + "\n";
    const std::string high =
        "#EXT-X-STREAM-INF:BANDWIDTH=2800000,RESOLUTION=1280x720,AUDIO=\"aac\",SUBTITLES=\"subs\"\n"
        "720.m3u8?" +
        token + "\n";
    return text + (token == "t=1" ? high + low : low + high);
}

const std::string BASE = "https://cdn.test/show/master.m3u8";

TEST(KeptChoice, TheSameTracksAreFoundUnderNewAddressesAndAGoneOneFallsBack)
{
    const auto first = describe_playlist(master("t=1", true), BASE);
    const auto again = describe_playlist(master("t=2", true), BASE);
    const auto without_german = describe_playlist(master("t=2", false), BASE);

    PresentationChoice chosen;
    chosen.variant_uri = BASE.substr(0, BASE.rfind('/') + 1) + "480.m3u8?t=1";
    chosen.audio_uris = {"https://cdn.test/show/de.m3u8?t=1"};
    chosen.subtitle_uris = {"https://cdn.test/show/sub_en.m3u8?t=1"};
    chosen.also_save_srt = true;
    const auto kept = keep_choice(first, chosen);
    ASSERT_TRUE(kept.has_value());

    const VariantDescription* variant = kept_variant(again, *kept);
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(variant->uri, "https://cdn.test/show/480.m3u8?t=2");
    const PresentationChoice preselected = choose_for_variant(again, *variant, {});
    const PresentationChoice same = kept_for_variant(again, *variant, *kept, preselected);
    EXPECT_EQ(same.audio_uris, std::vector<std::string>{"https://cdn.test/show/de.m3u8?t=2"});
    EXPECT_EQ(same.subtitle_uris, std::vector<std::string>{"https://cdn.test/show/sub_en.m3u8?t=2"});
    EXPECT_TRUE(same.also_save_srt);

    // German is gone: the sound the preferences pick, the subtitles kept.
    const VariantDescription* other = kept_variant(without_german, *kept);
    ASSERT_NE(other, nullptr);
    const PresentationChoice fallback =
        kept_for_variant(without_german, *other, *kept, choose_for_variant(without_german, *other, {}));
    EXPECT_EQ(fallback.audio_uris, std::vector<std::string>{"https://cdn.test/show/en.m3u8?t=2"});
    EXPECT_EQ(fallback.subtitle_uris, std::vector<std::string>{"https://cdn.test/show/sub_en.m3u8?t=2"});

    // Lists left empty stay empty: no sound track is a choice too.
    chosen.audio_uris.clear();
    chosen.subtitle_uris.clear();
    const auto silent = keep_choice(first, chosen);
    ASSERT_TRUE(silent.has_value());
    const PresentationChoice still_silent = kept_for_variant(again, *variant, *silent, preselected);
    EXPECT_TRUE(still_silent.audio_uris.empty());
    EXPECT_TRUE(still_silent.subtitle_uris.empty());

    // A picture size no longer offered keeps nothing.
    KeptChoice gone = *kept;
    gone.height = 1080;
    EXPECT_EQ(kept_variant(again, gone), nullptr);
    chosen.variant_uri = "https://cdn.test/show/unknown.m3u8";
    EXPECT_FALSE(keep_choice(first, chosen).has_value());
}

} // namespace
} // namespace larkspan
