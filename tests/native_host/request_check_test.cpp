// The judgement of single messages, without a process: the refusals and
// the exact message handed to the window program.
#include "native_host/native_caller.h"
#include "native_host/native_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace larkspan;

namespace {

std::string code_of(const CheckedRequest& checked)
{
    if (std::holds_alternative<PingRequest>(checked)) {
        return "ping";
    }
    if (std::holds_alternative<InstanceMessage>(checked)) {
        return "forward";
    }
    return std::get<NativeRefusal>(checked).code;
}

InstanceMessage download(InstanceMessage extra = InstanceMessage::object())
{
    InstanceMessage request{{"type", "download"}, {"url", "https://cdn.example/master.m3u8"}};
    request.update(extra);
    return request;
}

InstanceMessage cookie(InstanceMessage extra = InstanceMessage::object())
{
    InstanceMessage c{{"name", "sid"}, {"value", "v"}, {"domain", "player.example"}, {"path", "/"}};
    c.update(extra);
    return c;
}

InstanceMessage cookies_of(std::size_t count, const std::string& value)
{
    InstanceMessage list = InstanceMessage::array();
    for (std::size_t i = 0; i < count; ++i) {
        list.push_back(cookie({{"name", "c" + std::to_string(i)}, {"value", value}}));
    }
    return list;
}

struct Case {
    const char* what;
    std::string payload;
    const char* code;
};

std::string text(const InstanceMessage& request)
{
    return request.dump();
}

} // namespace

TEST(NativeRequestCheck, EachFaultHasItsCode)
{
    const std::string kib(1024, 'a');
    std::string title_4k;
    for (int i = 0; i < 4; ++i) {
        title_4k += kib;
    }
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
    const std::vector<Case> cases = {
        {"ping", R"({"type": "ping"})", "ping"},
        {"the smallest hand-over", text(download()), "forward"},
        {"not JSON", R"({"type": "download", )", "bad_json"},
        {"JSON but no object", R"(["download"])", "bad_json"},
        {"invalid UTF-8", "{\"type\": \"download\", \"url\": \"https://a.example/\xff.m3u8\"}", "bad_json"},
        {"no type", R"({"url": "https://a.example/x.m3u8"})", "missing_field"},
        {"a type of another kind", R"({"type": 7})", "bad_field"},
        {"an unknown type", R"({"type": "upload"})", "unknown_type"},
        {"no url", R"({"type": "download"})", "missing_field"},
        {"a null url", R"({"type": "download", "url": null})", "missing_field"},
        {"a url that is a number", text(download({{"url", 5}})), "bad_field"},
        {"a file: url", text(download({{"url", "file:///etc/passwd"}})), "bad_url"},
        {"a file: url with a host", text(download({{"url", "file://server/share/x.m3u8"}})), "bad_url"},
        {"a javascript: url", text(download({{"url", "javascript:alert(1)//.m3u8"}})), "bad_url"},
        {"a data: url", text(download({{"url", "data:application/x-mpegurl,#EXTM3U"}})), "bad_url"},
        {"an ftp: url", text(download({{"url", "ftp://a.example/x.m3u8"}})), "bad_url"},
        {"a relative url", text(download({{"url", "/x.m3u8"}})), "bad_url"},
        {"an upper-case scheme", text(download({{"url", "HTTPS://a.example/x.m3u8"}})), "forward"},
        {"a line break in the url", text(download({{"url", "https://a.example/x.m3u8\r\nX: y"}})), "bad_field"},
        {"a url longer than 16 KiB", text(download({{"url", "https://a.example/" + std::string(16 * 1024, 'a')}})),
         "bad_field"},
        {"a javascript: page url", text(download({{"page_url", "javascript:void(0)"}})), "bad_url"},
        {"a file: referer", text(download({{"referer", "file:///home/u/page.html"}})), "bad_url"},
        {"a frame url that is an object", text(download({{"frame_url", InstanceMessage::object()}})), "bad_field"},
        {"an opaque origin", text(download({{"origin", "null"}})), "forward"},
        {"a title of exactly 4 KiB", text(download({{"title", title_4k}})), "forward"},
        {"a title beyond 4 KiB", text(download({{"title", title_4k + "a"}})), "bad_field"},
        {"a tab in the title", text(download({{"title", "a\tb"}})), "bad_field"},
        {"a NUL escaped in the title", R"({"type": "download", "url": "https://a.example/x", "title": "a\u0000b"})",
         "bad_field"},
        {"a user agent beyond 2 KiB", text(download({{"user_agent", std::string(2049, 'M')}})), "bad_field"},
        {"cookies that are no list", text(download({{"cookies", "sid=1"}})), "bad_field"},
        {"a cookie that is no object", text(download({{"cookies", {"sid=1"}}})), "bad_field"},
        {"a cookie without a value", text(download({{"cookies", {{{"name", "a"}, {"domain", "a.example"}}}}})),
         "missing_field"},
        {"a cookie value with a line break", text(download({{"cookies", {cookie({{"value", "a\r\nb"}})}}})),
         "bad_field"},
        {"a cookie value with a semicolon", text(download({{"cookies", {cookie({{"value", "a; b=c"}})}}})),
         "bad_field"},
        {"a cookie name with =", text(download({{"cookies", {cookie({{"name", "a=b"}})}}})), "bad_field"},
        {"a secure flag that is a text", text(download({{"cookies", {cookie({{"secure", "yes"}})}}})), "bad_field"},
        {"an expiry that is a text", text(download({{"cookies", {cookie({{"expires", "never"}})}}})), "bad_field"},
        {"a domain with a blank", text(download({{"cookies", {cookie({{"domain", "a example"}})}}})), "bad_field"},
        {"a path without a slash", text(download({{"cookies", {cookie({{"path", "x"}})}}})), "bad_field"},
        {"a huge cookie", text(download({{"cookies", {cookie({{"value", std::string(257 * 1024, 'v')}})}}})),
         "too_large"},
        {"cookies beyond 256 KiB together", text(download({{"cookies", cookies_of(3, std::string(90 * 1024, 'v'))}})),
         "too_large"},
        {"300 cookies", text(download({{"cookies", cookies_of(300, "v")}})), "forward"},
        {"301 cookies", text(download({{"cookies", cookies_of(301, "v")}})), "too_large"},
        {"a playlist text", text(download({{"playlist_text", playlist}})), "forward"},
        {"a playlist text after a BOM and a blank line",
         text(download({{"playlist_text", "\xEF\xBB\xBF\r\n" + playlist}})), "forward"},
        {"a text that is no playlist", text(download({{"playlist_text", "<html>"}})), "bad_field"},
        {"a playlist text with a NUL", text(download({{"playlist_text", playlist + std::string(1, '\0')}})),
         "bad_field"},
        {"a playlist text beyond 512 KiB", text(download({{"playlist_text", playlist + std::string(512 * 1024, '#')}})),
         "too_large"},
    };
    for (const Case& c : cases) {
        const CheckedRequest checked = check_native_request(c.payload);
        EXPECT_EQ(code_of(checked), c.code) << c.what;
        if (const auto* refusal = std::get_if<NativeRefusal>(&checked)) {
            EXPECT_FALSE(refusal->message.empty()) << c.what;
        }
    }
}

// A refusal names the field, never its value: the value may be a secret.
TEST(NativeRequestCheck, RefusalsNameTheFieldAndHideTheValue)
{
    const auto checked = check_native_request(text(download({{"cookies", {cookie({{"value", "SECRET-VALUE\n"}})}}})));
    const auto& refusal = std::get<NativeRefusal>(checked);
    EXPECT_NE(refusal.message.find("cookies[0].value"), std::string::npos) << refusal.message;
    EXPECT_EQ(refusal.message.find("SECRET-VALUE"), std::string::npos) << refusal.message;
}

TEST(NativeRequestCheck, HandOverBecomesTheWindowProgramsMessage)
{
    const InstanceMessage request = {
        {"type", "download"},
        {"url", "https://cdn.example/master.m3u8?token=1"},
        {"title", "页面 title"},
        {"page_url", "https://site.example/watch/1"},
        {"frame_url", "https://player.example/embed/1"},
        {"referer", "https://player.example/embed/1"},
        {"origin", "https://player.example"},
        {"user_agent", "Mozilla/5.0 Test"},
        {"cookies",
         {{{"name", "sid"},
           {"value", "s3cr3t"},
           {"domain", "player.example"},
           {"host_only", true},
           {"path", "/"},
           {"secure", false},
           {"http_only", true},
           {"expires", 0}},
          {{"name", ""},
           {"value", "bare"},
           {"domain", ".example"},
           {"host_only", false},
           {"path", "/hls"},
           {"secure", true},
           {"http_only", false},
           {"expires", 1767225600.75}}}},
        {"playlist_text", "#EXTM3U\n"},
        {"ignored_member", 1},
    };
    const auto checked = check_native_message(request);
    ASSERT_TRUE(std::holds_alternative<InstanceMessage>(checked)) << code_of(checked);
    EXPECT_EQ(serialize_instance_message(std::get<InstanceMessage>(checked)),
              R"({"type": "browser_download", "m3u8_url": "https://cdn.example/master.m3u8?token=1", )"
              R"("title": "页面 title", "pageurl": "https://site.example/watch/1", )"
              R"("referer": "https://player.example/embed/1", "origin": "https://player.example", )"
              R"("ua": "Mozilla/5.0 Test", "cookies": [)"
              R"({"name": "sid", "value": "s3cr3t", "domain": "player.example", "include_subdomains": false, )"
              R"("path": "/", "secure": false, "expires": 0}, )"
              R"({"name": "", "value": "bare", "domain": "example", "include_subdomains": true, )"
              R"("path": "/hls", "secure": true, "expires": 1767225600}], )"
              R"("playlist_text": "#EXTM3U\n", "frame_url": "https://player.example/embed/1"})");
}

TEST(NativeRequestCheck, AbsentValuesGoAsNullAndCookiesAsAnEmptyList)
{
    const auto checked = check_native_message(download({{"origin", "null"}, {"referer", ""}}));
    ASSERT_TRUE(std::holds_alternative<InstanceMessage>(checked));
    EXPECT_EQ(serialize_instance_message(std::get<InstanceMessage>(checked)),
              R"({"type": "browser_download", "m3u8_url": "https://cdn.example/master.m3u8", "title": null, )"
              R"("pageurl": null, "referer": null, "origin": null, "ua": null, "cookies": [], )"
              R"("playlist_text": null, "frame_url": null})");
}

TEST(NativeRequestCheck, LoggableFormHidesCookiesAndPlaylistText)
{
    const std::string playlist = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k?t=PL-SECRET\"\n";
    const auto checked = check_native_message(
        download({{"cookies", {cookie({{"value", "COOKIE-SECRET"}})}}, {"playlist_text", playlist}}));
    const std::string shown = serialize_instance_message(loggable_instance_message(std::get<InstanceMessage>(checked)));
    EXPECT_EQ(shown.find("COOKIE-SECRET"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("PL-SECRET"), std::string::npos) << shown;
    EXPECT_NE(shown.find("(1 cookie)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("(" + std::to_string(playlist.size()) + " bytes)"), std::string::npos) << shown;
}

TEST(NativeCaller, OnlyOurExtensionIsServed)
{
    const std::string ours = "chrome-extension://odagakdebneghmdhmicdpcjnmjfejfka/";
    struct CallerCase {
        std::vector<std::string> arguments;
        NativeCaller expected;
    };
    const std::vector<CallerCase> cases = {
        {{}, NativeCaller::Nobody},
        {{ours}, NativeCaller::Ours},
        {{ours, "--parent-window=1234"}, NativeCaller::Ours},
        {{"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"}, NativeCaller::Foreign},
        {{"chrome-extension://odagakdebneghmdhmicdpcjnmjfejfka"}, NativeCaller::Foreign},
        {{"chrome-extension://odagakdebneghmdhmicdpcjnmjfejfka/x"}, NativeCaller::Foreign},
        {{"/usr/lib/mozilla/native-messaging-hosts/io.larkspan.larkspan.json", "browser@larkspan.io"},
         NativeCaller::Ours},
        {{"/usr/lib/mozilla/native-messaging-hosts/io.larkspan.larkspan.json", "other@example.org"},
         NativeCaller::Foreign},
        {{"browser@larkspan.io"}, NativeCaller::Foreign},
        {{"--help"}, NativeCaller::Foreign},
    };
    for (const CallerCase& c : cases) {
        EXPECT_EQ(native_caller(c.arguments), c.expected) << (c.arguments.empty() ? "" : c.arguments[0]);
    }
}
