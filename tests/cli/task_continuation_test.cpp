#include "cli/task_continuation.h"

#include <gtest/gtest.h>

namespace larkspan::cli {
namespace {

PresentationChoice choice(std::string variant, std::vector<std::string> audio = {},
                          std::vector<std::string> subtitles = {}, bool srt = false)
{
    return PresentationChoice{std::move(variant), std::move(audio), std::move(subtitles), srt};
}

// A command continues an earlier run only for the tracks that run was given.
TEST(TaskContinuation, SameTracksDespiteNewTokensOnly)
{
    const std::optional<PresentationChoice> earlier =
        choice("http://a/720/index.m3u8?token=1", {"http://a/de.m3u8?token=1"}, {"http://a/en.m3u8"});
    struct Case {
        const char* label;
        std::optional<PresentationChoice> wanted;
        bool same;
    };
    const std::vector<Case> cases = {
        {"new tokens",
         choice("http://a/720/index.m3u8?token=2", {"http://a/de.m3u8?token=2#x"}, {"http://a/en.m3u8?t=3"}), true},
        {"another variant", choice("http://a/480/index.m3u8?token=1", {"http://a/de.m3u8"}, {"http://a/en.m3u8"}),
         false},
        {"another sound", choice("http://a/720/index.m3u8", {"http://a/fr.m3u8"}, {"http://a/en.m3u8"}), false},
        {"one sound more",
         choice("http://a/720/index.m3u8", {"http://a/de.m3u8", "http://a/fr.m3u8"}, {"http://a/en.m3u8"}), false},
        {"no subtitles", choice("http://a/720/index.m3u8", {"http://a/de.m3u8"}), false},
        {"also .srt", choice("http://a/720/index.m3u8", {"http://a/de.m3u8"}, {"http://a/en.m3u8"}, true), false},
        {"the settings' choice", std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_tracks(c.wanted, earlier), c.same) << c.label;
    EXPECT_TRUE(same_tracks(std::nullopt, std::nullopt));
    EXPECT_FALSE(same_tracks(earlier, std::nullopt));
}

TEST(TaskContinuation, ContinuingText)
{
    EXPECT_EQ(continuing_text({7, 30}), "Continuing: 7 of 30 segments already here");
    EXPECT_EQ(continuing_text({0, 0}), "Continuing: no segment downloaded yet");
}

} // namespace
} // namespace larkspan::cli
