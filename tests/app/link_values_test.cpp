#include "app/custom_protocol.h"
#include "utils/link_param.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace larkspan;

namespace {

struct DecodeCase {
    std::optional<std::string> value;
    std::string expected;
};

} // namespace

TEST(DecodeProtocolParam, LenientBase64Table)
{
    const DecodeCase cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {" \t ", ""},
        {" aGk ", "hi"},                                                 // trimmed
        {"aGk", "hi"},                                                   // padding added
        {"aHR0cDovL2gvcD94PX5 fiZ5PT8/Pg==", "http://h/p?x=~~~&y=?\?>"}, // "+" read as a blank
        {"aHR0cDovL2gvcD94PX5-fiZ5PT8_Pg", "http://h/p?x=~~~&y=?\?>"},   // URL-safe, unpadded
        {"aHR0cDovL2gvcD94PX5+fiZ5PT8/Pg", "http://h/p?x=~~~&y=?\?>"},   // standard, unpadded
        {"Pj4_", ">>?"},
        {"5Lit5paH5qCH6aKY", "中文标题"},
        {"a!G@k#", "hi"},   // characters outside the alphabet skipped
        {"aGk=junk", "hi"}, // decoding ends at the completing padding
        {"YQ==YWJj", "a"},
        {"a", ""},    // not whole groups
        {"abc=", ""}, // decodes, but not UTF-8
        {"gA", ""},   // lone continuation byte
        {"7aCA", ""}, // a surrogate in UTF-8 form
        {"wIA", ""},  // overlong form
        {"%%%", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_protocol_param(c.value), c.expected) << c.value.value_or("<absent>");
    }
}

TEST(DecodeProtocolParam, StandardAlphabetIsTheFallback)
{
    // Read URL-safe, "-aGk=" starts with a byte that is not UTF-8; the standard
    // alphabet skips the "-" and gives "hi".
    EXPECT_EQ(decode_base64_lenient("-aGk====", true)->front(), '\xF9');
    EXPECT_EQ(decode_base64_lenient("-aGk====", false), std::optional<std::string>("hi"));
    EXPECT_EQ(decode_protocol_param("-aGk="), "hi");
    EXPECT_EQ(decode_protocol_param("a-Gk"), "");
}

namespace {

struct LinkCase {
    const char* name;
    std::string link;
    std::optional<ProtocolParams> expected;
};

std::optional<ProtocolParams> parse_link(const std::string& link)
{
    if (!is_protocol_link(link)) {
        return std::nullopt;
    }
    return handle_custom_protocol(protocol_link_query(link));
}

} // namespace

TEST(HandleCustomProtocol, LinkTable)
{
    const std::string url = "http://h/p?x=~~~&y=?\?>";
    const LinkCase cases[] = {
        {"url only", "larkspan://download?url=aHR0cDovL2gvYS5tM3U4",
         ProtocolParams{"http://h/a.m3u8", std::nullopt, std::nullopt, std::nullopt}},
        {"'+' of the standard alphabet read as a blank",
         "larkspan://download?url=aHR0cDovL2gvcD94PX5+fiZ5PT8/Pg==", ProtocolParams{url, {}, {}, {}}},
        {"URL-safe without padding", "larkspan://download?url=aHR0cDovL2gvcD94PX5-fiZ5PT8_Pg",
         ProtocolParams{url, {}, {}, {}}},
        {"percent escapes of '+', '/' and '='", "larkspan://download?url=aHR0cDovL2gvcD94PX5%2BfiZ5PT8%2FPg%3D%3D",
         ProtocolParams{url, {}, {}, {}}},
        {"no 'download?'", "larkspan://url=aHR0cDovL2gvYS5tM3U4", ProtocolParams{"http://h/a.m3u8", {}, {}, {}}},
        {"empty url", "larkspan://download?url=&title=5Lit5paH", std::nullopt},
        {"no url", "larkspan://download?title=5Lit5paH", std::nullopt},
        {"pair without '='", "larkspan://download?url", std::nullopt},
        {"first url wins", "larkspan://download?url=aHR0cDovL2gvYS5tM3U4&url=eA",
         ProtocolParams{"http://h/a.m3u8", {}, {}, {}}},
        {"upper-case prefix", "LARKSPAN://download?url=aHR0cDovL2gvYS5tM3U4", std::nullopt},
        {"Chinese title, site and page",
         "larkspan://download?url=aHR0cDovL2gvYS5tM3U4&title=5Lit5paH5qCH6aKY"
         "&site=aHR0cDovL3M&pageurl=aHR0cDovL3MvcA",
         ProtocolParams{"http://h/a.m3u8", "中文标题", "http://s", "http://s/p"}},
        {"undecodable url still a result", "larkspan://download?url=gA&site=", ProtocolParams{"", {}, {}, {}}},
        {"names are case-sensitive", "larkspan://download?URL=aHR0cDovL2gvYS5tM3U4", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_link(c.link);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->m3u8_url, c.expected->m3u8_url) << c.name;
            EXPECT_EQ(got->title, c.expected->title) << c.name;
            EXPECT_EQ(got->site, c.expected->site) << c.name;
            EXPECT_EQ(got->pageurl, c.expected->pageurl) << c.name;
        }
    }
}

TEST(HandleCustomProtocol, FormEncodedQueryRules)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(parse_query("a=1+2&b&c=&&d=x=y&e=%E4%B8%AD%ff%2B%zz%4"),
              (Pairs{{"a", "1 2"}, {"d", "x=y"}, {"e", "中\xEF\xBF\xBD+%zz%4"}}));
    EXPECT_EQ(parse_query(""), Pairs{});
}

TEST(HandleCustomProtocol, RefererAndMessage)
{
    EXPECT_EQ(protocol_referer("http://p", "http://s"), std::optional<std::string>("http://p"));
    EXPECT_EQ(protocol_referer(std::nullopt, "http://s"), std::optional<std::string>("http://s"));
    EXPECT_EQ(protocol_referer("", "http://s"), std::optional<std::string>("http://s"));
    EXPECT_EQ(protocol_referer(std::nullopt, std::nullopt), std::nullopt);

    const auto message = launch_with_url_message({"http://h/a.m3u8", "中文", std::nullopt, "http://s/p"});
    EXPECT_EQ(message.dump(), R"({"type":"launch_with_url","m3u8_url":"http://h/a.m3u8","title":"中文",)"
                              R"("site":null,"pageurl":"http://s/p"})");
}
