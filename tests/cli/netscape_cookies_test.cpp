#include "cli/netscape_cookies.h"
#include "cli/secret_filter.h"

#include <gtest/gtest.h>

namespace larkspan::cli {
namespace {

const char* const FILE_TEXT = "# Netscape HTTP Cookie File\n"
                              "\n"
                              ".example.com\tTRUE\t/\tFALSE\t0\tsession\ts1\n"
                              "example.com\tFALSE\t/video\tFALSE\t1900000000\tpath\tp1\r\n"
                              "#HttpOnly_.example.com\tTRUE\t/\tTRUE\t1900000000\tsecure\tx1\n"
                              "cdn.example.com\tFALSE\t/\tFALSE\t1700000000\told\tgone\n"
                              "other.org\tFALSE\t/\tFALSE\t0\tother\to1\n"
                              "broken line without tabs\n"
                              "example.com\tFALSE\t/\tFALSE\tsoon\tbad\texpiry\n";

TEST(NetscapeCookies, ParsesTheFormatBrowsersExport)
{
    const auto cookies = parse_netscape_cookies(FILE_TEXT);
    // Five of the seven data lines remain: the line without tabs and the one with the expiry
    // "soon" are skipped without ending the parse.
    ASSERT_EQ(cookies.size(), 5u);
    EXPECT_EQ(cookies[0].domain, ".example.com");
    EXPECT_TRUE(cookies[0].include_subdomains);
    EXPECT_EQ(cookies[1].path, "/video");
    EXPECT_EQ(cookies[1].value, "p1"); // the CR of a CRLF line is no part of it
    EXPECT_TRUE(cookies[2].secure);    // after the HttpOnly prefix
    EXPECT_EQ(cookies[2].name, "secure");
}

TEST(SecretFilter, HidesWholeValuesAndEachCookie)
{
    SecretFilter filter;
    filter.add_cookie_header("sid=abcdef123; theme=dark");
    filter.add("Bearer tok-9876");
    filter.add("abc"); // too short to hide
    // The whole header becomes one mark, and its cookie value is hidden when it appears alone too.
    EXPECT_EQ(filter.apply("Cookie: sid=abcdef123; theme=dark | abcdef123 | Bearer tok-9876 abc"),
              "Cookie: (hidden) | (hidden) | (hidden) abc");
}

} // namespace
} // namespace larkspan::cli
