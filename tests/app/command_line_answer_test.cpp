// Which command lines print an answer instead of starting the program.
#include "app/startup.h"

#include "constants/constants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace larkspan;

namespace {

std::optional<std::string> answer_for(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "larkspan");
    return command_line_answer(static_cast<int>(arguments.size()), arguments.data());
}

} // namespace

TEST(CommandLineAnswer, OnlyAnExactFirstArgumentAsksForOne)
{
    EXPECT_EQ(answer_for({"--version"}), std::string(APP_NAME) + " " + std::string(APP_VERSION) + "\n");
    const auto help = answer_for({"--help"});
    ASSERT_TRUE(help);
    EXPECT_NE(help->find("larkspan://download?url="), std::string::npos);
    EXPECT_NE(help->find("--version"), std::string::npos);
    EXPECT_EQ(answer_for({"-h"}), help);

    const std::vector<std::vector<const char*>> ordinary = {
        {},
        {"larkspan://download?url=aHR0cDovL2EvYi5tM3U4"},
        {"larkspan://download?url=aHR0cDovL2EvYi5tM3U4", "--version"}, // only the first counts
        {"--Version"},
        {"--version=1"},
        {"-v"},
        {"/tmp/video.m3u8"},
    };
    for (const auto& arguments : ordinary) {
        EXPECT_FALSE(answer_for(arguments)) << (arguments.empty() ? "(none)" : arguments.front());
    }
}
