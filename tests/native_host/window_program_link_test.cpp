// Reaching the window program: the start of the program when none answers,
// and the bounded wait for it.
#include "native_host/window_program_link.h"

#include "support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace larkspan;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const InstanceMessage MESSAGE = {{"type", "browser_download"}, {"m3u8_url", "https://a.example/x.m3u8"}};

} // namespace

TEST(WindowProgramLink, ProgramThatNeverAnswersEndsTheWaitInTime)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the fake window program is a shell script";
#endif
    const test::TempDir dir("larkspan-link");
    const fs::path program = dir / "larkspan";
    test::write_file(program, "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n");
    fs::permissions(program, fs::perms::owner_all);
    WindowProgramLink link;
    link.server_name = QString::fromStdString((dir / "socket").string());
    link.program = program;
    link.wait = 800ms;

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(deliver_to_window_program(MESSAGE, link));
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, 800ms);
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(fs::exists(dir / "started"));
}

TEST(WindowProgramLink, MissingProgramFailsAtOnce)
{
    const test::TempDir dir("larkspan-link");
    WindowProgramLink link;
    link.server_name = QString::fromStdString((dir / "socket").string());
    link.program = dir / "larkspan";
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(deliver_to_window_program(MESSAGE, link));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
}
