#include "app/custom_protocol.h"
#include "utils/link_param.h"

#include <QByteArray>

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
        {"http:/h/\xff.m3u8", ""}, // a plain address that is no text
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

namespace {

// URL-safe Base64 without padding, as a page would put it in a link.
std::string b64(const std::string& text)
{
    return QByteArray::fromStdString(text)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

const std::string kUrlValue = "aHR0cDovL2gvYS5tM3U4"; // http://h/a.m3u8

} // namespace

TEST(HandleCustomProtocol, RequestContextValuesAndBothPrefixes)
{
    using http::RequestContext;
    struct Case {
        const char* name;
        std::string link;
        std::optional<RequestContext> context; // of an accepted link
        bool refused = false;
    };
    const std::string ua = "Mozilla/5.0 (X11; Linux x86_64) 中文";
    const Case cases[] = {
        {"short prefix", "larkspan:download?url=" + kUrlValue, std::nullopt},
        {"short prefix without download?", "larkspan:url=" + kUrlValue, std::nullopt},
        {"every value, unknown ones ignored",
         "larkspan://download?url=" + kUrlValue + "&cookie=" + b64("a=1; b=2") + "&ua=" + b64(ua) + "&referer=" +
             b64("https://r/") + "&headers=" + b64("X-A: 1\r\nAuthorization: Bearer t\r\n") + "&later=" + b64("x"),
         RequestContext{ua, "a=1; b=2", "https://r/", {{"X-A", "1"}, {"Authorization", "Bearer t"}}}},
        {"one value on the short prefix", "larkspan:download?url=" + kUrlValue + "&cookie=" + b64("c=3"),
         RequestContext{std::nullopt, "c=3"}},
        {"standard alphabet with '+' read as a blank", "larkspan://download?url=" + kUrlValue + "&ua=Pz8+Pz8/",
         RequestContext{"?\?>???"}},
        {"CR/LF injection in the cookie",
         "larkspan://download?url=" + kUrlValue + "&cookie=" + b64("a=1\r\nX-Injected: 1"), std::nullopt, true},
        {"a header line without a colon", "larkspan://download?url=" + kUrlValue + "&headers=" + b64("X-A 1"),
         std::nullopt, true},
        {"a header the client sets", "larkspan://download?url=" + kUrlValue + "&headers=" + b64("Host: evil"),
         std::nullopt, true},
        {"LF in the User-Agent", "larkspan://download?url=" + kUrlValue + "&ua=" + b64("UA\nX: 1"), std::nullopt, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(is_protocol_link(c.link)) << c.name;
        const ProtocolLink read = read_protocol_link(protocol_link_query(c.link));
        EXPECT_EQ(read.refusal.has_value(), c.refused) << c.name;
        EXPECT_EQ(handle_custom_protocol(protocol_link_query(c.link)).has_value(), !c.refused) << c.name;
        if (!c.refused) {
            ASSERT_TRUE(read.params) << c.name;
            EXPECT_EQ(read.params->m3u8_url, "http://h/a.m3u8") << c.name;
            EXPECT_EQ(read.params->request_context, c.context) << c.name;
        }
    }
    EXPECT_FALSE(is_protocol_link("larkspan//download?url=" + kUrlValue));
    EXPECT_FALSE(is_protocol_link("Larkspan:download?url=" + kUrlValue));
}

TEST(HandleCustomProtocol, TheMessageCarriesTheContextAfterTheOtherMembers)
{
    ProtocolParams params{"http://h/a.m3u8", std::nullopt, std::nullopt, std::nullopt,
                          http::RequestContext{"UA", "a=1", std::nullopt, {{"X-A", "1"}, {"X-B", "2"}}}};
    const InstanceMessage message = launch_with_url_message(params);
    EXPECT_EQ(message.dump(), R"({"type":"launch_with_url","m3u8_url":"http://h/a.m3u8","title":null,"site":null,)"
                              R"("pageurl":null,"cookie":"a=1","ua":"UA","referer":null,"headers":"X-A: 1\nX-B: 2"})");
    EXPECT_EQ(launch_request_context(message), params.request_context);

    params.request_context.reset();
    EXPECT_FALSE(launch_request_context(launch_with_url_message(params))) << "a message of an older instance";
    InstanceMessage bad = message;
    bad["cookie"] = "a=1\r\nX: 2";
    EXPECT_THROW(launch_request_context(bad), http::RequestContextRefused);
}

// Every form a link or a first argument may take once a browser, a launcher
// or a page has handled it: what is accepted, as which address, and what not.
TEST(LinkForms, AcceptedAndRefusedForms)
{
    struct Case {
        const char* name;
        std::string argument;              // the program's first argument, or an open-URL event's link
        std::optional<std::string> url;    // the address the dialog opens with; nothing: ignored
        std::optional<std::string> page{}; // the page value, when the case looks at it
    };
    const std::string url = "http://h/a.m3u8";
    const Case cases[] = {
        {"full form, Base64", "larkspan://download?url=" + kUrlValue, url},
        {"short prefix, Base64", "larkspan:download?url=" + kUrlValue, url},
        {"short prefix, no download?", "larkspan:url=" + kUrlValue, url},
        {"plain value", "larkspan://download?url=http://h/a.m3u8", url},
        {"plain value, percent-encoded", "larkspan:download?url=http%3A%2F%2Fh%2Fa.m3u8", url},
        {"plain value, one slash lost", "larkspan:download?url=http:/h/a.m3u8", url},
        {"plain value, both slashes lost", "larkspan:download?url=http:h/a.m3u8", url},
        {"plain https in capitals, slash lost", "larkspan:download?url=HTTPS:/h/a.m3u8", "HTTPS://h/a.m3u8"},
        {"plain page value, slashes lost", "larkspan:download?url=" + kUrlValue + "&pageurl=https:/s/watch%3Fv%3D1",
         url, "https://s/watch?v=1"},
        {"plain value, '+' read back", "larkspan:download?url=http:/h/a+b.m3u8", "http://h/a+b.m3u8"},
        {"Base64 of a slash-reduced URL stays as it decodes", "larkspan:download?url=" + b64("http:/h/a.m3u8"),
         "http:/h/a.m3u8"},
        {"plain address as the first argument", "http://h/a.m3u8", url},
        {"plain address, a slash lost", "https:/h/a.m3u8?t=1&x=%41", "https://h/a.m3u8?t=1&x=%41"},
        {"plain address in capitals", "HTTP://H/A.M3U8", "HTTP://H/A.M3U8"},
        {"upper-case scheme of ours", "LARKSPAN://download?url=" + kUrlValue, std::nullopt},
        {"no colon after our name", "larkspan//download?url=" + kUrlValue, std::nullopt},
        {"link without url", "larkspan://download?title=" + b64("t"), std::nullopt},
        {"a file path", "/tmp/video.m3u8", std::nullopt},
        {"a file URL", "file:///tmp/video.m3u8", std::nullopt},
        {"an option", "--minimized", std::nullopt},
        {"an ftp address", "ftp://h/a.m3u8", std::nullopt},
        {"a word beginning like a scheme", "httpd.conf", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> link = launch_argument_link(c.argument);
        std::optional<ProtocolParams> params;
        if (link) {
            params = handle_custom_protocol(protocol_link_query(*link));
        }
        ASSERT_EQ(params.has_value(), c.url.has_value()) << c.name;
        if (params) {
            EXPECT_EQ(params->m3u8_url, *c.url) << c.name;
            if (c.page) {
                EXPECT_EQ(params->pageurl, c.page) << c.name;
            }
        }
    }
}

TEST(LinkForms, PlainValuesAreToldFromBase64ByTheirScheme)
{
    EXPECT_TRUE(is_plain_url_value("http:x"));
    EXPECT_TRUE(is_plain_url_value("HtTpS:x"));
    EXPECT_FALSE(is_plain_url_value("aHR0cDovL2gvYS5tM3U4"));
    EXPECT_FALSE(is_plain_url_value("httpx:"));
    EXPECT_FALSE(is_plain_url_value("http"));
    EXPECT_EQ(restore_scheme_slashes("http:///h"), "http:///h");
    EXPECT_EQ(restore_scheme_slashes("ftp:/h"), "ftp:/h");
}
