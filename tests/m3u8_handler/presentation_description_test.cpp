#include "http/http_client.h"
#include "i18n/i18n.h"
#include "m3u8_handler/m3u8_handler.h"
#include "m3u8_handler/playlist_parser.h"
#include "m3u8_handler/presentation_description.h"
#include "support/choice_site.h"
#include "support/local_http_server.h"

#include "utils/language_tag.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace larkspan;

namespace {

const char* const MASTER = "#EXTM3U\n"
                           "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
                           "AUTOSELECT=YES,CHANNELS=\"6\",URI=\"audio/en.m3u8\"\n"
                           "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"Audio 2\",LANGUAGE=\"fr\",URI=\"/fr.m3u8\"\n"
                           "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"lo\",NAME=\"Main\"\n"
                           "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"Deutsch\",LANGUAGE=\"de\",FORCED=YES,"
                           "URI=\"https://cdn.example/de.m3u8\"\n"
                           "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"English CC\",LANGUAGE=\"en\","
                           "INSTREAM-ID=\"CC1\"\n"
                           "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"lo\"\n"
                           "low.m3u8\n"
                           "#EXT-X-STREAM-INF:BANDWIDTH=5200000,RESOLUTION=1920x1080,AUDIO=\"hi\",SUBTITLES=\"s\","
                           "CLOSED-CAPTIONS=\"cc\"\n"
                           "hd/a.m3u8\n"
                           "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=99000000,URI=\"iframe.m3u8\"\n"
                           "#EXT-X-STREAM-INF:BANDWIDTH=5200000,RESOLUTION=1920x1080,AUDIO=\"lo\"\n"
                           "hd/b.m3u8\n";

TEST(PresentationDescriptionTest, DescribesAMasterPlaylistBestFirstWithItsGroups)
{
    const PresentationDescription d = describe_playlist(MASTER, "http://h/v/master.m3u8?t=1");
    EXPECT_TRUE(d.is_master());
    EXPECT_FALSE(d.media);
    ASSERT_EQ(d.variants.size(), 3u); // never the I-frame playlist
    // The first of the greatest bandwidth leads, as a download without a choice takes it.
    EXPECT_EQ(d.variants[0].uri, "http://h/v/hd/a.m3u8");
    EXPECT_EQ(d.variants[1].uri, "http://h/v/hd/b.m3u8");
    EXPECT_EQ(d.variants[2].uri, "http://h/v/low.m3u8");

    const auto audio = d.audio_of(d.variants[0]);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0]->uri, "http://h/v/audio/en.m3u8");
    // Languages are named in the interface language.
    const auto named = [](const char* tag) { return language_name_in(tag, i18n().language()); };
    EXPECT_EQ(audio[0]->language_name, named("en"));
    EXPECT_TRUE(audio[0]->is_default && audio[0]->autoselect);
    EXPECT_EQ(audio[0]->channels, "6");
    EXPECT_EQ(audio[1]->uri, "http://h/fr.m3u8");
    EXPECT_EQ(rendition_label(*audio[0]), named("en"));
    EXPECT_EQ(rendition_label(*audio[1]), "Audio 2 (" + named("fr") + ")");
    const auto main = d.audio_of(d.variants[2]);
    ASSERT_EQ(main.size(), 1u);
    EXPECT_FALSE(main[0]->uri); // in the variant itself
    EXPECT_EQ(rendition_label(*main[0]), "Main");

    const auto subtitles = d.subtitles_of(d.variants[0]);
    ASSERT_EQ(subtitles.size(), 1u);
    EXPECT_EQ(subtitles[0]->uri, "https://cdn.example/de.m3u8");
    EXPECT_TRUE(subtitles[0]->forced);
    EXPECT_TRUE(d.subtitles_of(d.variants[1]).empty());

    const auto captions = d.closed_captions_of(d.variants[0]);
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_EQ(captions[0]->instream_id, "CC1");
    EXPECT_EQ(closed_captions_label(*captions[0]), "English CC · " + i18n()("closed_captions_in_video"));
    EXPECT_TRUE(d.closed_captions_of(d.variants[2]).empty());
}

TEST(PresentationDescriptionTest, LabelsAVariantByPictureRateAndCodec)
{
    const struct {
        std::vector<const char*> attributes; // one variant each
        std::vector<const char*> labels;     // best first
    } cases[] = {
        {{"BANDWIDTH=5200000,RESOLUTION=1920x1080,CODECS=\"avc1.640028,mp4a.40.2\""}, {"1920×1080 · 5.2 Mb/s · H.264"}},
        // AVERAGE-BANDWIDTH is what the file will hold; a frame rate above 30 is named.
        {{"BANDWIDTH=7000000,AVERAGE-BANDWIDTH=5200000,RESOLUTION=3840x2160,CODECS=\"hvc1.2.4.L153.B0,ec-3\","
          "FRAME-RATE=59.940"},
         {"3840×2160 · 5.2 Mb/s · H.265 · 59.94 fps"}},
        {{"BANDWIDTH=900000,RESOLUTION=1280x720,FRAME-RATE=30.000,CODECS=\"hev1.1.6.L93.B0\""},
         {"1280×720 · 900 kb/s · H.265"}},
        {{"BANDWIDTH=128000,CODECS=\"mp4a.40.5\""}, {"128 kb/s · AAC"}}, // sound alone: its codec
        {{"CODECS=\"av01.0.05M.08,Opus\""}, {"AV1"}},
        {{"BANDWIDTH=12000000,CODECS=\"vp09.00.10.08\""}, {"12 Mb/s · VP9"}},
        {{"AUDIO=\"a\""}, {"v0.m3u8"}}, // nothing to say but its URI
        // Alike but for the sound: the sound's codec tells them apart.
        {{"BANDWIDTH=3000000,RESOLUTION=1280x720,CODECS=\"avc1.4d401f,mp4a.40.2\"",
          "BANDWIDTH=3000000,RESOLUTION=1280x720,CODECS=\"avc1.4d401f,ec-3\"",
          "BANDWIDTH=1000000,RESOLUTION=640x360,CODECS=\"avc1.4d401f,mp4a.40.2\""},
         {"1280×720 · 3 Mb/s · H.264 · AAC", "1280×720 · 3 Mb/s · H.264 · E-AC-3", "640×360 · 1 Mb/s · H.264"}},
    };
    for (const auto& c : cases) {
        std::string text = "#EXTM3U\n";
        for (std::size_t i = 0; i < c.attributes.size(); ++i)
            text += std::string("#EXT-X-STREAM-INF:") + c.attributes[i] + "\nv" + std::to_string(i) + ".m3u8\n";
        const PresentationDescription d = describe_playlist(text, "http://h/m.m3u8");
        ASSERT_EQ(d.variants.size(), c.labels.size());
        for (std::size_t i = 0; i < c.labels.size(); ++i)
            EXPECT_EQ(d.variants[i].label, c.labels[i]) << c.attributes[0];
    }
}

TEST(PresentationDescriptionTest, NamesCodecs)
{
    const struct {
        const char* codec;
        const char* name;
    } cases[] = {
        {"avc1.64001f", "H.264"},
        {"AVC3.4D401F", "H.264"},
        {"hvc1.1.6.L93.B0", "H.265"},
        {"hev1", "H.265"},
        {"av01.0.08M.10", "AV1"},
        {"vp09.02.10.10", "VP9"},
        {"mp4a.40.2", "AAC"},
        {"mp4a.40.29", "AAC"},
        {"mp4a.6B", "MP3"},
        {"ac-3", "AC-3"},
        {"ec-3", "E-AC-3"},
        {" avc10 ", "avc10"},
        {"stpp.ttml.im1t", "stpp.ttml.im1t"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codec_name(c.codec), c.name) << c.codec;
}

TEST(PresentationDescriptionTest, DescribesAMediaPlaylistByLengthAndWhetherItIsLive)
{
    const struct {
        const char* text;
        double duration;
        std::size_t segments;
        bool live;
    } cases[] = {
        {"#EXTM3U\n#EXTINF:4.5,\na.ts\n#EXTINF:4,\nb.ts\n#EXT-X-ENDLIST\n", 8.5, 2, false},
        {"#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:6,\na.ts\n", 6, 1, false},
        {"#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:6,\na.ts\n", 6, 1, true},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n#EXTINF:2,\nc.ts\n", 6, 3, true},
        // A master playlist without variants is read as a download reads it: no segments.
        {"#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"a.m3u8\"\n#EXT-X-ENDLIST\n", 0, 0, false},
    };
    for (const auto& c : cases) {
        const PresentationDescription d = describe_playlist(c.text, "http://h/m.m3u8");
        ASSERT_TRUE(d.media) << c.text;
        EXPECT_FALSE(d.is_master());
        EXPECT_DOUBLE_EQ(d.media->duration, c.duration) << c.text;
        EXPECT_EQ(d.media->segment_count, c.segments) << c.text;
        EXPECT_EQ(d.media->live, c.live) << c.text;
    }
    EXPECT_THROW(describe_playlist("<html></html>", "http://h/m.m3u8"), PlaylistError);
}

TEST(PresentationDescriptionTest, EstimatesTheSizeFromTheRateAndTheDuration)
{
    VariantDescription variant;
    EXPECT_FALSE(estimated_size(variant, 60)); // no rate
    variant.bandwidth = 3'000'000;
    EXPECT_EQ(estimated_size(variant, 60), 22'500'000u);
    variant.average_bandwidth = 2'000'000; // the better guess when given
    EXPECT_EQ(estimated_size(variant, 60), 15'000'000u);
    EXPECT_FALSE(estimated_size(variant, 0)); // a live playlist has no length yet
}

// The address is fetched as a download fetches it, and the master playlist
// alone: choosing needs none of the others.
TEST(PresentationDescriptionTest, FetchesTheAddressWithTheDownloadsHeaders)
{
    const test::ChoiceSite& site = test::choice_site();
    test::LocalHttpServer server;
    std::mutex mutex;
    std::string referer;
    server.server().Get("/go", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        referer = request.get_header_value("Referer");
        response.set_redirect(site.master_path);
    });
    test::serve(server, site);
    server.start();

    const M3U8Handler handler("https://page.example/", "https://page.example");
    const PresentationDescription d = describe_address(handler, server.url("/go"));
    EXPECT_EQ(d.url, server.url("/go"));
    ASSERT_EQ(d.variants.size(), 3u);
    // Relative URIs resolve against where the playlist was found.
    EXPECT_EQ(d.variants[0].uri, server.url(site.variants[1].playlist_path));
    EXPECT_EQ(d.variants[1].uri, server.url(site.variants[0].playlist_path));
    EXPECT_EQ(d.variants[2].uri, server.url(site.variants[2].playlist_path));
    EXPECT_NE(d.variants[0].label.find("1280×720"), std::string::npos) << d.variants[0].label;
    EXPECT_NE(d.variants[0].label.find("50 fps"), std::string::npos) << d.variants[0].label;
    EXPECT_EQ(d.audio.size(), 3u);
    EXPECT_EQ(d.subtitles.size(), 2u);
    EXPECT_EQ(d.audio_of(d.variants[2]).size(), 1u);
    EXPECT_EQ(server.total_requests(), 2);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(referer, "https://page.example/");
    }

    const PresentationDescription media = describe_address(handler, server.url(site.variants[0].playlist_path));
    ASSERT_TRUE(media.media);
    EXPECT_NEAR(media.media->duration, site.duration, 0.001);
    EXPECT_EQ(media.media->segment_count, site.variants[0].segment_paths.size());
    EXPECT_FALSE(media.media->live);

    try {
        describe_address(handler, server.url("/missing.m3u8"));
        ADD_FAILURE() << "a missing playlist must fail";
    } catch (const http::HttpError& e) {
        EXPECT_EQ(e.status(), 404);
    }
}

} // namespace
