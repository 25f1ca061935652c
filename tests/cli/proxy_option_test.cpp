#include "cli/settings_overrides.h"

#include <gtest/gtest.h>

namespace larkspan::cli {
namespace {

// The user and password move out of the address to the proxy exactly as the
// percent-encoding gives them, UTF-8 or not; the address is kept as written.
TEST(ProxyOption, CredentialsLeaveTheAddressAsTheirOctets)
{
    std::string error;
    const auto proxy = parse_proxy_option("SOCKS5://me:p%FFw%3A@127.0.0.1:1080", error);
    ASSERT_TRUE(proxy) << error;
    EXPECT_EQ(proxy->mode, "manual");
    EXPECT_EQ(proxy->url, "SOCKS5://127.0.0.1:1080");
    EXPECT_EQ(proxy->user, "me");
    EXPECT_EQ(proxy->password, "p\xFFw:");

    EXPECT_EQ(parse_proxy_option("none", error)->mode, "none");
    EXPECT_FALSE(parse_proxy_option("ftp://me:secret@p:21", error));
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
}

} // namespace
} // namespace larkspan::cli
