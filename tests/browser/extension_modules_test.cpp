// The extension's pure modules in the browser's own engine, on an extension
// page that loads them: its self-check, and what they make of the cases
// that the hand-over depends on.
#include "browser/browser_fixture.h"

namespace larkspan::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ExtensionModulesTest : public BrowserTest {};

TEST_F(ExtensionModulesTest, RecognitionAndMasterReadingInTheBrowser)
{
    start_browser();
    ASSERT_FALSE(HasFatalFailure());
    const auto page = browser_->open_tab(ChromiumSession::extension_url("/tests/selfcheck.html"));
    ASSERT_TRUE(browser_->wait_until(page, "document.body.dataset.result !== undefined", 5s));
    EXPECT_EQ(browser_->evaluate(page, "document.body.dataset.result"), json("pass"))
        << browser_->evaluate(page, "document.getElementById('failures').innerText").get<std::string>();

    const std::string master = "#EXTM3U\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x120\nlow/index.m3u8\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240\nhigh/index.m3u8?t=1\n";
    const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg_0.ts\n#EXT-X-ENDLIST\n";
    struct Case {
        std::string expression;
        json expected;
    };
    const Case cases[] = {
        {"P.isPlaylistUrl('http://127.0.0.1:8/hls/master.m3u8')", true},
        {"P.isPlaylistUrl('http://127.0.0.1:8/hls/MASTER.M3U8?token=a#b')", true},
        {"P.isPlaylistUrl('http://127.0.0.1:8/hls/once?token=a')", false},
        {"P.isPlaylistUrl('javascript:alert(1)//.m3u8')", false},
        {"P.isPlaylistUrl('file:///srv/a.m3u8')", false},
        {"P.isPlaylistContentType('audio/mpegurl')", true},
        {"P.isPlaylistContentType('application/vnd.apple.mpegurl; charset=utf-8')", true},
        {"P.isPlaylistContentType('Application/X-MpegURL')", true},
        {"P.isPlaylistContentType('video/mp2t')", false},
        {"P.isPlaylistContentType('text/html')", false},
        {"P.parsePlaylist(" + json(master).dump() + ", 'http://127.0.0.1:8/hls/master.m3u8').kind", "master"},
        {"P.parsePlaylist(" + json(master).dump() + ", 'http://127.0.0.1:8/hls/master.m3u8').variants.map(v => v.url)",
         {"http://127.0.0.1:8/hls/high/index.m3u8?t=1", "http://127.0.0.1:8/hls/low/index.m3u8"}},
        {"P.qualityLabels(P.parsePlaylist(" + json(master).dump() + ", 'http://127.0.0.1:8/m.m3u8').variants)",
         {"240p", "120p"}},
        {"P.parsePlaylist(" + json(media).dump() + ", 'http://127.0.0.1:8/a.m3u8').kind", "media"},
        {"P.parsePlaylist('<html>', 'http://127.0.0.1:8/a.m3u8')", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(browser_->evaluate(page, "(() => { const P = LarkspanPlaylist; return " + c.expression + "; })()"),
                  c.expected)
            << c.expression;
    }
}

} // namespace
} // namespace larkspan::test
