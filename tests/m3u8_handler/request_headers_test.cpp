#include "constants/constants.h"
#include "m3u8_handler/request_headers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using larkspan::make_request_headers;
using larkspan::http::Headers;
using larkspan::http::RequestContext;

TEST(RequestHeaders, TheContextReplacesOursAndAddsItsOwn)
{
    const std::string ours(larkspan::USER_AGENT);
    const std::optional<std::string> page = "https://page/";
    struct Case {
        const char* what;
        std::optional<RequestContext> context;
        Headers expected;
    };
    const Case cases[] = {
        {"no context", std::nullopt, {{"User-Agent", ours}, {"Referer", *page}, {"Origin", *page}}},
        {"empty context", RequestContext{}, {{"User-Agent", ours}, {"Referer", *page}, {"Origin", *page}}},
        {"User-Agent and referer; the cookie travels scoped, in the site secrets",
         RequestContext{"UA/2", "a=1; b=2", "https://other/"},
         {{"User-Agent", "UA/2"}, {"Referer", "https://other/"}, {"Origin", *page}}},
        {"empty values count as not given",
         RequestContext{"", "", ""},
         {{"User-Agent", ours}, {"Referer", *page}, {"Origin", *page}}},
        {"extra headers in order but the secret ones; ours replaced in place, in any letter case",
         RequestContext{std::nullopt,
                        "a=1",
                        std::nullopt,
                        {{"X-A", "1"},
                         {"origin", "https://o/"},
                         {"COOKIE", "b=2"},
                         {"Authorization", "Bearer t"},
                         {"X-A", "2"},
                         {"X-Session-Id", "s"}}},
         {{"User-Agent", ours}, {"Referer", *page}, {"origin", "https://o/"}, {"X-A", "1"}, {"X-A", "2"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(make_request_headers(page, page, c.context), c.expected) << c.what;

    EXPECT_EQ(
        make_request_headers(std::nullopt, std::nullopt, RequestContext{std::nullopt, std::nullopt, "https://r/"}),
        (Headers{{"User-Agent", ours}, {"Referer", "https://r/"}}))
        << "the context's referer needs no page";
}
