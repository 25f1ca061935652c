#include "utils/text.h"
#include "utils/url_path.h"
#include "utils/utf8_text.h"

#include <gtest/gtest.h>

namespace larkspan {
namespace {

TEST(Text, TrimAndLowerCaseTouchOnlyAscii)
{
    EXPECT_EQ(trim(" \t\r\n\f\va b\v"), "a b");
    EXPECT_EQ(trim("\xC2\xA0x"), "\xC2\xA0x"); // U+00A0 is Unicode's white space, not ASCII's
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(to_lower("Charset=UTF-8 ÄÖ"), "charset=utf-8 ÄÖ");
    EXPECT_TRUE(starts_with_nocase("#extM3U", "#EXTm3u"));
    EXPECT_FALSE(starts_with_nocase("#EXT", "#EXTM3U"));
}

TEST(Text, PercentDecodingLeavesMalformedEscapesAsWritten)
{
    struct Case {
        const char* in;
        bool plus_as_space;
        std::string out;
    };
    const Case cases[] = {
        {"%E7%89%87%e6%ae%b5.ts", false, "片段.ts"}, {"a%zzb%4g%4", false, "a%zzb%4g%4"}, {"%%41%", false, "%A%"},
        {"%00", false, std::string(1, '\0')},        {"a+b%2B", false, "a+b+"},           {"a+b%2B", true, "a b+"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(percent_decode(c.in, c.plus_as_space), c.out) << c.in;
    EXPECT_EQ(hex_digit('f'), 15);
    EXPECT_EQ(hex_digit('F'), 15);
    EXPECT_EQ(hex_digit('g'), -1);
}

TEST(UrlPath, OneRuleForTheLastComponent)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/a/b/ffmpeg-x.tar.xz?x=1#f", "ffmpeg-x.tar.xz"},
        {"https://h/ffmpeg/getrelease/zip", "zip"},
        {"https://h/a/b.ts/", "b.ts"},
        {"https://h/a//b.ts/./", "b.ts"},
        {"https://h/a/..", ".."},
        {"https://h/seg%3A1.ts", "seg%3A1.ts"},
        {"https://h?x=/y.ts", ""},
        {"https://h", ""},
        {"//cdn.test/live/a.ts", "a.ts"},
        {"live/a.ts#t=1", "a.ts"},
    };
    for (const auto& [url, name] : cases)
        EXPECT_EQ(url_file_name(url), name) << url;
}

TEST(Utf8Text, TrimTakesUnicodeWhiteSpaceOnly)
{
    EXPECT_EQ(utf8_trim("\u3000\u00A0 名\u2009字\u2029\t"), "名\u2009字");
    // Information separators are control characters, not white space.
    EXPECT_EQ(utf8_trim("\x1F"
                        "a\x1C"),
              "\x1F"
              "a\x1C");
    EXPECT_EQ(utf8_trim("\xFF "), "\xFF");
}

} // namespace
} // namespace larkspan
