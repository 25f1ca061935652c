#include "http/request_context.h"
#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using larkspan::http::Headers;
using larkspan::http::RequestContext;
using larkspan::http::RequestContextRefused;

namespace http = larkspan::http;

TEST(RequestContext, ValidationRefusesWhatCannotBeSentAsGiven)
{
    const auto& tr = larkspan::i18n();
    const auto bad_value = [&](const char* name) { return tr("request_header_bad_value", {{"name", name}}); };
    const auto bad_name = [&](const std::string& name) { return tr("request_header_bad_name", {{"name", name}}); };
    const auto reserved = [&](const char* name) { return tr("request_header_reserved", {{"name", name}}); };
    const auto extra = [](std::string name, std::string value) {
        return RequestContext{std::nullopt, std::nullopt, std::nullopt, {{std::move(name), std::move(value)}}};
    };
    const auto file_cookie = [](std::string value) {
        RequestContext context;
        context.cookies = std::make_shared<const std::vector<http::Cookie>>(
            std::vector<http::Cookie>{{"example.com", true, "/", false, 0, "c", std::move(value)}});
        return context;
    };
    struct Case {
        const char* what;
        RequestContext context;
        std::optional<std::string> refusal; // absent: accepted
    };
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"browser values",
         {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko)",
          "a=1; b=2",
          "https://p/",
          {{"X-Requested-With", "XMLHttpRequest"}, {"Authorization", "Bearer \tabc"}, {"X-Empty", ""}}},
         std::nullopt},
        {"UTF-8 in a value", {std::nullopt, std::nullopt, "https://p/页面"}, std::nullopt},
        {"CR/LF injection in the cookie", {std::nullopt, "a=1\r\nX-Injected: 1"}, bad_value("Cookie")},
        {"LF in the User-Agent", {"UA\n"}, bad_value("User-Agent")},
        {"NUL in a header value", extra("X-A", std::string("a\0b", 3)), bad_value("X-A")},
        {"DEL in the referer", {std::nullopt, std::nullopt, "https://p/\x7f"}, bad_value("Referer")},
        {"blank in a name", extra("X A", "1"), bad_name("X A")},
        {"colon in a name", extra("X:A", "1"), bad_name("X:A")},
        {"empty name", extra("", "1"), bad_name("")},
        {"NUL in a name, shown escaped", extra(std::string("X\0A", 3), "1"), bad_name("X\\x00A")},
        {"UTF-8 in a name", extra("X-名", "1"), bad_name("X-名")},
        {"a header the client sets", extra("range", "bytes=0-"), reserved("range")},
        {"the decoding the client asks for", extra("Accept-Encoding", "gzip"), reserved("Accept-Encoding")},
        {"a tab in a cookie file's value", file_cookie("a\tb"), bad_value("Cookie")},
        {"a cookie file larger than a link may carry",
         file_cookie(std::string(http::MAX_REQUEST_CONTEXT_BYTES * 2, 'a')), std::nullopt},
        {"too large in all",
         {std::nullopt, std::string(http::MAX_REQUEST_CONTEXT_BYTES, 'a')},
         tr("request_context_too_large", {{"size", static_cast<long long>(http::MAX_REQUEST_CONTEXT_BYTES + 10)},
                                          {"limit", static_cast<long long>(http::MAX_REQUEST_CONTEXT_BYTES)}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(http::validate(c.context), c.refusal) << c.what;
    const RequestContext just_fits{std::nullopt, std::string(http::MAX_REQUEST_CONTEXT_BYTES - 10, 'a')};
    EXPECT_FALSE(http::validate(just_fits)) << "\"Cookie: \" and CRLF count too";
}

TEST(RequestContext, HeaderTextIsReadLineByLineAndBadLinesAreRefused)
{
    EXPECT_EQ(http::parse_header_lines("X-A: 1\r\n\n  Authorization:Bearer x:y  \r\nX-Empty:\n"),
              (Headers{{"X-A", "1"}, {"Authorization", "Bearer x:y"}, {"X-Empty", ""}}));
    EXPECT_EQ(http::parse_header_lines(" \n\r\n"), Headers{});
    EXPECT_EQ(http::format_header_lines({{"X-A", "1"}, {"X-B", "2"}}), "X-A: 1\nX-B: 2");
    for (const char* bad : {"X-A: 1\nno colon here", ":authority: example.com"})
        EXPECT_THROW(http::parse_header_lines(bad), RequestContextRefused) << bad;

    // A CR inside a line is no line break: it stays in the value, which is refused.
    EXPECT_THROW(http::make_request_context(std::nullopt, std::nullopt, std::nullopt, "X-A: 1\rX-B: 2"),
                 RequestContextRefused);
    const RequestContext made = http::make_request_context("UA", "a=1", std::nullopt, "X-A: 1");
    EXPECT_EQ(made, (RequestContext{"UA", "a=1", std::nullopt, {{"X-A", "1"}}}));
}

TEST(RequestContext, LogDescriptionsHideEverySecret)
{
    const RequestContext context{"UA/1",
                                 "sid=abc123; theme=dark; ;csrf=zz9",
                                 "https://page/",
                                 {{"Authorization", "Bearer tok-1"},
                                  {"X-Api-Key", "k-2"},
                                  {"X-Auth-Token", "t-3"},
                                  {"X-Session-Id", "s-4"},
                                  {"Proxy-Authorization", "Basic p-5"},
                                  {"Accept-Language", "zh-CN"}}};
    const std::string text = http::describe_for_log(context);
    EXPECT_EQ(text, "User-Agent: UA/1 | Referer: https://page/ | Cookie: (3 values) | Authorization: (hidden) | "
                    "X-Api-Key: (hidden) | X-Auth-Token: (hidden) | X-Session-Id: (hidden) | "
                    "Proxy-Authorization: (hidden) | Accept-Language: zh-CN");
    EXPECT_EQ(http::describe_header_for_log("cookie", "a=1"), "cookie: (1 value)");
    EXPECT_EQ(http::describe_header_lines_for_log("X-A: 1\nCookie: a=1; b=2\nnot a header secret\n\nTOKEN: t"),
              "X-A: 1 | Cookie: (2 values) | (hidden) | TOKEN: (hidden)");
    EXPECT_EQ(http::describe_for_log({}), "");
}
