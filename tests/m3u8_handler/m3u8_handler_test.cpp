#include "constants/constants.h"
#include "i18n/i18n.h"
#include "m3u8_handler/m3u8_handler.h"
#include "m3u8_handler/playlist_parser.h"
#include "m3u8_handler/variant_choice.h"
#include "support/local_http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

using namespace larkspan;

namespace {

const char* const PLAYLIST_TYPE = "application/vnd.apple.mpegurl";

class M3U8HandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            last_headers_ = req.headers;
            const auto it = resources_.find(req.path);
            if (it == resources_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second.first, it->second.second);
        });
        server_.start();
    }

    void serve(const std::string& path, const std::string& body, const std::string& type = PLAYLIST_TYPE)
    {
        std::lock_guard lock(mutex_);
        resources_[path] = {body, type};
    }
    std::string url(const std::string& path) const { return server_.url(path); }
    std::string header(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        const auto it = last_headers_.find(name);
        return it == last_headers_.end() ? "<none>" : it->second;
    }

    test::LocalHttpServer server_;
    std::mutex mutex_;
    std::map<std::string, std::pair<std::string, std::string>> resources_;
    httplib::Headers last_headers_;
    M3U8Handler handler_;
};

std::string media_playlist(const std::vector<std::string>& uris, const std::string& head = "")
{
    std::string text = "#EXTM3U\n" + head;
    for (const auto& uri : uris) {
        text += "#EXTINF:4.0,\n" + uri + "\n";
    }
    return text;
}

TEST_F(M3U8HandlerTest, FollowsTheVariantOfHighestBandwidth)
{
    struct Case {
        std::vector<const char*> bandwidths; // "" for none
        std::size_t chosen;
    };
    const Case cases[] = {
        {{"800000", "2500000", "2500000"}, 1},
        {{"", "", ""}, 0},
        {{"", "1"}, 1},
        {{"5", "", "7", "6"}, 2},
    };
    for (const auto& c : cases) {
        std::string master = "#EXTM3U\n";
        for (std::size_t i = 0; i < c.bandwidths.size(); ++i) {
            master += std::string("#EXT-X-STREAM-INF:") +
                      (*c.bandwidths[i] ? std::string("BANDWIDTH=") + c.bandwidths[i] + "," : "") +
                      "CODECS=\"avc1,mp4a\"\n" + "v" + std::to_string(i) + "/index.m3u8\n";
            serve("/v/v" + std::to_string(i) + "/index.m3u8", media_playlist({"seg.ts"}));
        }
        serve("/v/master.m3u8", master);
        const auto [segments, key] = handler_.download_and_parse(url("/v/master.m3u8?t=1"));
        ASSERT_EQ(segments.size(), 1u);
        // The segment resolves against the variant's URL, which lost the master's query.
        EXPECT_EQ(segments[0].uri, url("/v/v" + std::to_string(c.chosen) + "/seg.ts"));
    }
}

TEST_F(M3U8HandlerTest, ResolvesUrisByThePrefixRule)
{
    const std::string base = "https://host.example/v/720p/index.m3u8?t=1";
    const auto [segments, key] = handler_.parse_m3u8(media_playlist({
                                                         "s1.ts",
                                                         "/root/s2.ts",
                                                         "//cdn.example/s3.ts",
                                                         "https://cdn.example/a/../s4.ts",
                                                         "http_s5.ts",
                                                         "../s6.ts?x=1",
                                                     }),
                                                     base);
    const std::vector<std::string> expected = {
        "https://host.example/v/720p/s1.ts",
        "https://host.example/root/s2.ts",
        "https://cdn.example/s3.ts",
        "https://cdn.example/a/../s4.ts",
        "https://host.example/v/720p/http_s5.ts",
        "https://host.example/v/s6.ts?x=1",
    };
    ASSERT_EQ(segments.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(segments[i].uri, expected[i]);
    }
}

TEST_F(M3U8HandlerTest, NumbersSegmentsFromTheMediaSequence)
{
    struct Case {
        std::string head;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", {"0", "1", "2"}},
        {"#EXT-X-MEDIA-SEQUENCE:100\n", {"100", "101", "102"}},
        {"#EXT-X-MEDIA-SEQUENCE:18446744073709551615\n",
         {"18446744073709551615", "18446744073709551616", "18446744073709551617"}},
        // Zero has no sign, so the numbers after it are not negative.
        {"#EXT-X-MEDIA-SEQUENCE:-000\n", {"0", "1", "2"}},
    };
    for (const auto& c : cases) {
        const auto [segments, key] = handler_.parse_m3u8(media_playlist({"a.ts", "b.ts", "c.ts"}, c.head), "http://h/");
        ASSERT_EQ(segments.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(segments[i].sequence.to_string(), c.expected[i]);
        }
    }
}

TEST_F(M3U8HandlerTest, KeysResolveAgainstTheMediaPlaylistAndSwitchToNone)
{
    serve("/m/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhi/index.m3u8\n");
    serve("/m/hi/index.m3u8", "#EXTM3U\n"
                              "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x000102030405060708090a0b0c0d0e0f\n"
                              "#EXTINF:4,\na.ts\n#EXTINF:4,\nb.ts\n"
                              "#EXT-X-KEY:METHOD=NONE\n"
                              "#EXTINF:4,\nc.ts\n");
    const auto [segments, encryption] = handler_.download_and_parse(url("/m/master.m3u8"));
    ASSERT_EQ(segments.size(), 3u);
    const KeyInfo aes{"AES-128", url("/m/hi/key.bin"), "0x000102030405060708090a0b0c0d0e0f"};
    EXPECT_EQ(segments[0].key, aes);
    EXPECT_EQ(segments[1].key, aes);
    EXPECT_EQ(segments[2].key, (KeyInfo{"NONE", std::nullopt, std::nullopt}));
    EXPECT_EQ(encryption, aes);
}

TEST_F(M3U8HandlerTest, EmptyPlaylistsYieldNothing)
{
    for (const char* text : {"#EXTM3U\n#EXT-X-ENDLIST\n", "#EXTM3U\n#EXT-X-INDEPENDENT-SEGMENTS\n"}) {
        const auto [segments, key] = handler_.parse_m3u8(text, "http://h/a.m3u8");
        EXPECT_TRUE(segments.empty());
        EXPECT_FALSE(key);
    }
}

TEST_F(M3U8HandlerTest, FollowsAtMostFiveMasterLevels)
{
    // /d/N.m3u8 is a master pointing to N+1; /d/6.m3u8 is the media playlist.
    for (int n = 0; n <= 5; ++n) {
        serve("/d/" + std::to_string(n) + ".m3u8",
              "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + std::to_string(n + 1) + ".m3u8\n");
    }
    serve("/d/6.m3u8", media_playlist({"x.ts"}));
    EXPECT_EQ(handler_.download_and_parse(url("/d/1.m3u8")).first.size(), 1u);  // five masters
    EXPECT_THROW(handler_.download_and_parse(url("/d/0.m3u8")), PlaylistError); // six
}

TEST_F(M3U8HandlerTest, DecodesByTheDeclaredCharset)
{
    serve("/latin.m3u8", "#EXTM3U\n#EXTINF:1,\ncaf\xE9.ts\n", "application/vnd.apple.mpegurl; charset=ISO-8859-1");
    serve("/bom.m3u8", "\xEF\xBB\xBF#EXTM3U\n#EXTINF:1,\ncaf\xC3\xA9.ts\n");
    EXPECT_EQ(handler_.download_m3u8(url("/latin.m3u8")), "#EXTM3U\n#EXTINF:1,\ncaf\xC3\xA9.ts\n");
    EXPECT_EQ(handler_.download_m3u8(url("/bom.m3u8")), "#EXTM3U\n#EXTINF:1,\ncaf\xC3\xA9.ts\n");
}

TEST_F(M3U8HandlerTest, SendsTheHandlersHeaders)
{
    serve("/h.m3u8", media_playlist({}));
    M3U8Handler with_site("https://site.example/", "https://site.example");
    with_site.download_m3u8(url("/h.m3u8"));
    EXPECT_EQ(header("User-Agent"), USER_AGENT);
    EXPECT_EQ(header("Referer"), "https://site.example/");
    EXPECT_EQ(header("Origin"), "https://site.example");
    M3U8Handler without_site(std::string(), std::nullopt);
    without_site.download_m3u8(url("/h.m3u8"));
    EXPECT_EQ(header("User-Agent"), USER_AGENT);
    EXPECT_EQ(header("Referer"), "<none>");
    EXPECT_EQ(header("Origin"), "<none>");
}

TEST_F(M3U8HandlerTest, FailuresPassToTheCaller)
{
    serve("/page.m3u8", "<!DOCTYPE html>\n<html>login required</html>\n", "text/html");
    serve("/broken-master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmissing.m3u8\n");
    EXPECT_THROW(handler_.download_and_parse(url("/page.m3u8")), PlaylistError);
    EXPECT_THROW(handler_.download_and_parse(url("/nothing.m3u8")), http::HttpError);
    // 2^192 - 1: the second segment's number no longer fits.
    serve("/huge.m3u8",
          media_playlist({"a.ts", "b.ts"}, "#EXT-X-MEDIA-SEQUENCE:"
                                           "6277101735386680763835789423207666416102355444464034512895\n"));
    try {
        handler_.download_and_parse(url("/huge.m3u8"));
        ADD_FAILURE() << "no failure";
    } catch (const PlaylistError& e) {
        EXPECT_NE(std::string(e.what()).find("EXT-X-MEDIA-SEQUENCE"), std::string::npos) << e.what();
    }
    try {
        handler_.download_and_parse(url("/broken-master.m3u8"));
        ADD_FAILURE() << "no failure";
    } catch (const http::HttpError& e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_EQ(e.url(), url("/missing.m3u8"));
    }
}

TEST_F(M3U8HandlerTest, FallsBackToTheNextVariantWhenOneFails)
{
    serve("/f/master.m3u8", "#EXTM3U\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720\n720/index.m3u8\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\n1080/index.m3u8\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow/index.m3u8\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=4000000,RESOLUTION=1920x1080\n1080b/index.m3u8\n");
    // 1080/ answers 404; 1080b/ is a web page; 720/ works.
    serve("/f/1080b/index.m3u8", "<!DOCTYPE html><html>gone</html>", "text/html");
    serve("/f/720/index.m3u8", media_playlist({"a.ts"}));
    serve("/f/low/index.m3u8", media_playlist({"b.ts"}));
    const Presentation presentation = handler_.download_presentation(url("/f/master.m3u8"));
    ASSERT_EQ(presentation.video.segments.size(), 1u);
    EXPECT_EQ(presentation.video.segments[0].uri, url("/f/720/a.ts"));
    ASSERT_EQ(presentation.fallbacks.size(), 2u);
    EXPECT_EQ(presentation.fallbacks[0].failed, "1080p");
    EXPECT_EQ(presentation.fallbacks[0].cause, "HTTP 404");
    EXPECT_EQ(presentation.fallbacks[0].used, "720p");
    EXPECT_EQ(presentation.fallbacks[1].failed, "1080p");
    EXPECT_EQ(presentation.fallbacks[1].cause,
              i18n()("playlist_not_returned_kind", {{"kind", i18n()("content_kind_html")}}));

    // When none works, the best one's failure is the caller's.
    serve("/g/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=9\nbest.m3u8\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=1\nother.m3u8\n");
    serve("/g/other.m3u8", "not a playlist");
    try {
        handler_.download_presentation(url("/g/master.m3u8"));
        ADD_FAILURE() << "no failure";
    } catch (const http::HttpError& e) {
        EXPECT_EQ(e.url(), url("/g/best.m3u8"));
    }
}

// A handed text answers the reads of its own address only, resolving against
// it; following a live playlist always asks the server.
TEST_F(M3U8HandlerTest, AHandedTextAnswersForItsAddressButNotForRefreshes)
{
    serve("/h/v1/index.m3u8", media_playlist({"fetched.ts"}));
    serve("/h/live.m3u8", media_playlist({"fresh.ts"}));
    M3U8Handler handler;
    handler.set_handed_playlist(
        make_handed_playlist(url("/h/master.m3u8?t=1"), "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv1/index.m3u8\n"));
    const auto [segments, key] = handler.download_and_parse(url("/h/master.m3u8?t=1"));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].uri, url("/h/v1/fetched.ts")) << "the variant resolved against the handed address";
    EXPECT_EQ(server_.request_count("/h/master.m3u8"), 0);
    EXPECT_EQ(server_.request_count("/h/v1/index.m3u8"), 1);

    handler.set_handed_playlist(make_handed_playlist(url("/h/live.m3u8"), media_playlist({"handed.ts"})));
    EXPECT_EQ(handler.fetch_playlist(url("/h/live.m3u8")).text, media_playlist({"handed.ts"}));
    EXPECT_EQ(handler.download_media_playlist(url("/h/live.m3u8")).segments.at(0).uri, url("/h/fresh.ts"));
    EXPECT_EQ(server_.request_count("/h/live.m3u8"), 1);

    // Not a playlist: the address is fetched after all.
    handler.set_handed_playlist(make_handed_playlist(url("/h/live.m3u8"), "<html>expired</html>"));
    EXPECT_EQ(handler.fetch_playlist(url("/h/live.m3u8")).text, media_playlist({"fresh.ts"}));
    EXPECT_EQ(server_.request_count("/h/live.m3u8"), 2);
    EXPECT_FALSE(make_handed_playlist(url("/h/live.m3u8"), std::string(MAX_HANDED_PLAYLIST_BYTES + 1, '#')));
}

TEST(VariantChoiceTest, QualityLabels)
{
    const std::pair<PlaylistVariant, const char*> cases[] = {
        {PlaylistVariant{"a.m3u8", 5000000, 1080}, "1080p"},     {PlaylistVariant{"a.m3u8", 2500000}, "2.5 Mb/s"},
        {PlaylistVariant{"a.m3u8", 12000000}, "12 Mb/s"},        {PlaylistVariant{"a.m3u8", 800000}, "800 kb/s"},
        {PlaylistVariant{"v/a.m3u8", std::nullopt}, "v/a.m3u8"},
    };
    for (const auto& [variant, label] : cases)
        EXPECT_EQ(quality_label(variant), label);
    EXPECT_EQ(parse_playlist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=640x360\nv.m3u8\n").variants[0].height,
              360u);
}

// Bodies that cannot be playlists end as soon as that is known: a stream
// pasted as a playlist is not read on and on.
TEST(PlaylistBodyTest, RefusesWhatIsNoPlaylistEarly)
{
    test::LocalHttpServer server;
    std::atomic<std::size_t> served{0};
    const auto endless = [&served](const std::string& first) {
        return [&served, first](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "video/mp2t", [&served, first](std::size_t offset, httplib::DataSink& sink) {
                    const std::string chunk = offset == 0 ? first : std::string(64 * 1024, '\n');
                    served += chunk.size();
                    return sink.write(chunk.data(), chunk.size());
                });
        };
    };
    server.server().Get("/stream.ts", endless(std::string(188, '\x47')));
    server.server().Get("/huge.m3u8", endless("#EXTM3U\n"));
    server.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("\xEF\xBB\xBF  <!DOCTYPE html><html><body>sign in</body></html>", "text/html");
    });
    server.start();

    const M3U8Handler handler;
    const auto failure = [&](const std::string& path) {
        try {
            handler.download_m3u8(server.url(path));
        } catch (const PlaylistError& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(failure("/stream.ts"), i18n()("playlist_not_returned_kind", {{"kind", i18n()("content_kind_media")}}));
    EXPECT_LT(served.load(), 8u << 20);
    EXPECT_EQ(failure("/page"), i18n()("playlist_not_returned_kind", {{"kind", i18n()("content_kind_html")}}));
    served = 0;
    EXPECT_EQ(failure("/huge.m3u8"), i18n()("playlist_too_large", {{"limit", "16.0MB"}}));
    EXPECT_LT(served.load(), 32u << 20);

    std::atomic<bool> stop{true};
    const M3U8Handler stopped(std::nullopt, std::nullopt, [&stop] { return stop.load(); });
    EXPECT_THROW(stopped.download_m3u8(server.url("/page")), http::RequestStopped);
}

TEST(PlaylistBodyTest, TellsAPlaylistStartFromOthers)
{
    const std::pair<std::string, PlaylistStart> cases[] = {
        {"", PlaylistStart::Undecided},
        {"\xEF\xBB", PlaylistStart::Undecided},
        {"\xEF\xBB\xBF \r\n\t#EXT", PlaylistStart::Undecided},
        {"\xEF\xBB\xBF\n#EXTM3U", PlaylistStart::Yes},
        {"#EXTM3U\n#EXT-X-VERSION:3", PlaylistStart::Yes},
        {"\xFF\xFE#\0E\0", PlaylistStart::Yes}, // UTF-16: judged after decoding
        {"<html>", PlaylistStart::No},
        {"#EXTINF:4,\na.ts", PlaylistStart::No},
        {"\x47\x40", PlaylistStart::No},
        {"\xEF\xBB\xBF<", PlaylistStart::No},
    };
    for (const auto& [head, expected] : cases)
        EXPECT_EQ(playlist_start(head), expected) << head;
}

} // namespace
