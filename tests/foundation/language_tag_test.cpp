#include "utils/language_tag.h"

#include <gtest/gtest.h>

using namespace larkspan;

namespace {

TEST(LanguageTagTest, MatchesTheSameLanguageWhateverTheSpelling)
{
    const struct {
        const char* wanted;
        const char* tag;
        LanguageMatch match;
    } cases[] = {
        {"de", "de", LanguageMatch::Exact},
        {"EN-us", "en_US", LanguageMatch::Exact},
        {"en", "eng", LanguageMatch::Exact}, // ISO 639-2, as some playlists write it
        {"ger", "deu", LanguageMatch::Exact},
        {"de", "de-DE", LanguageMatch::Language},
        {"de-DE", "de", LanguageMatch::Language},
        {"de-AT", "de-DE", LanguageMatch::Language},
        {"zh-Hans", "zh-Hant", LanguageMatch::Language},
        {"en", "es", LanguageMatch::None},
        {"qaa", "QAA", LanguageMatch::Exact}, // codes Qt does not know compare as written
        {"qaa", "qab", LanguageMatch::None},
        {"", "", LanguageMatch::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match_language(c.wanted, c.tag), c.match) << c.wanted << " / " << c.tag;
        EXPECT_EQ(match_language(c.tag, c.wanted), c.match) << c.tag << " / " << c.wanted;
    }
}

TEST(LanguageTagTest, NamesALanguageByItsOwnName)
{
    const struct {
        const char* tag;
        const char* name;
    } cases[] = {
        {"en", "English"}, // not the American English of en_US
        {"eng", "English"},      {"en-GB", "British English"},
        {"de", "Deutsch"},       {"DE_de", "Deutsch"},
        {"fr", "Français"}, // capitalised
        {"es", "Español"},       {"ja", "日本語"},
        {"zh-Hant", "繁體中文"}, {"und", "und"},
        {" qaa ", "qaa"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(language_display_name(c.tag), c.name) << c.tag;
}

TEST(LanguageTagTest, NamesALanguageInTheInterfaceLanguage)
{
    const struct {
        const char* tag;
        const char* chinese;
        const char* english;
    } cases[] = {
        {"en", "英语", "English"}, {"eng", "英语", "English"}, {"de-AT", "德语", "German"},
        {"fr", "法语", "French"},  {"ja", "日语", "Japanese"}, {"zh-Hant", "中文", "Chinese"},
        {"und", "und", "und"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(language_name_in(c.tag, "zh_CN"), c.chinese) << c.tag;
        EXPECT_EQ(language_name_in(c.tag, "en_US"), c.english) << c.tag;
    }
    // A playlist name that only names the language gives way to the interface's name.
    EXPECT_EQ(track_label("English", "en", "zh_CN"), "英语");
    EXPECT_EQ(track_label("Deutsch", "de", "zh_CN"), "德语");
    EXPECT_EQ(track_label("", "de", "en_US"), "German");
    EXPECT_EQ(track_label("Commentary", "en", "zh_CN"), "Commentary \u00b7 英语");
}

TEST(LanguageTagTest, GivesTheThreeLetterCodeOfAnMp4Track)
{
    const struct {
        const char* tag;
        const char* code;
    } cases[] = {
        {"en", "eng"},      {"en-US", "eng"}, {"de", "deu"}, {"ger", "deu"},       {"fr-CA", "fra"},
        {"zh-Hans", "zho"}, {"und", "und"},   {"", "und"},   {"x-klingon", "und"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mp4_language_code(c.tag), c.code) << c.tag;
}

} // namespace
