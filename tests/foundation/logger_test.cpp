#include "logger/log_line_text.h"
#include "logger/logger.h"
#include "logger/rotating_file_sink.h"
#include "support/temp_dir.h"

#include <spdlog/pattern_formatter.h>

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace fs = std::filesystem;
using namespace larkspan;
using larkspan::test::read_file;
using larkspan::test::TempDir;
using larkspan::test::write_file;

namespace {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

} // namespace

// One test owns the process-wide application logger, so the order of steps is explicit.
TEST(Logger, ApplicationLogLayoutLevelsAndComponents)
{
    TempDir dir;
    auto app = setup_logger("Larkspan", spdlog::level::info, dir.path());
    const fs::path file = dir / "logs" / "larkspan.log";
    ASSERT_TRUE(fs::exists(file));

    ::testing::internal::CaptureStderr();
    app->debug("隐藏");
    app->info("任务 {} 完成", "0131_140509_AB12");
    setup_logger("Larkspan", spdlog::level::info, dir.path()); // no second set of destinations
    app->warn("第二行\n续行");
    get_logger("ConfigManager")->info("配置文件已保存: x");
    get_logger("ConfigManager")->debug("never");
    app->info("片段: https://cdn.test/a.ts?token=s3cret");
    app->flush();
    const std::string err = ::testing::internal::GetCapturedStderr();

    const std::string text = read_file(file);
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 4u) << text;
    const std::regex layout(
        R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] Larkspan - INFO - 任务 0131_140509_AB12 完成$)");
    EXPECT_TRUE(std::regex_match(lines[0], layout)) << lines[0];
    // A line break in a message is escaped: one record, one line.
    EXPECT_NE(lines[1].find("] Larkspan - WARNING - 第二行\\n续行"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("] ConfigManager - INFO - 配置文件已保存: x"), std::string::npos);
    EXPECT_EQ(text.find("隐藏"), std::string::npos);
    EXPECT_EQ(err.find("隐藏"), std::string::npos);
    EXPECT_EQ(lines_of(err).size(), 4u) << err; // the same lines once each on stderr
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(err.find("s3cret"), std::string::npos);
}

TEST(LogLineText, ControlCharactersAreEscaped)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"plain 文字 text", "plain 文字 text"},
        {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"esc\x1b[31mred\x7f", "esc\\x1b[31mred\\x7f"},
        {"next\xc2\x85line\xe2\x80\xa8sep\xe2\x80\xa9para", "next\\u0085line\\u2028sep\\u2029para"},
        {"\xc2\xa0nbsp and invalid \xff\xfe", "\xc2\xa0nbsp and invalid \xff\xfe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape_control_characters(c.in), c.out) << c.out;
}

TEST(LogLineText, UrlQueriesAndFragmentsAreHidden)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"GET https://h.test/a.ts?token=abc&x=1 failed", "GET https://h.test/a.ts?\u2026 failed"},
        {"(http://h.test/v.m3u8#frag)", "(http://h.test/v.m3u8?\u2026)"},
        {"片段 https://h.test/b.ts?t=1：HTTP 403", "片段 https://h.test/b.ts?\u2026：HTTP 403"},
        {"\"https://h.test/k?x\" and https://h.test/plain", "\"https://h.test/k?\u2026\" and https://h.test/plain"},
        {"what? no URL here?", "what? no URL here?"},
        {"ftp://h.test/x?y stays; file:///a?b too", "ftp://h.test/x?y stays; file:///a?b too"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hide_url_queries(c.in), c.out) << c.in;
    }
}

TEST(RotatingFileSink, RotatesBeforeTheLineThatWouldReachTheLimit)
{
    TempDir dir;
    const fs::path file = dir / "larkspan.log";
    write_file(file, std::string(10485700, 'x'));
    auto sink = std::make_shared<RotatingFileSink>(file, LOG_MAX_BYTES, LOG_BACKUP_COUNT);
    sink->set_pattern("%v");
    spdlog::logger log("t", sink);
    log.info(std::string(99, 'y')); // 100 bytes with the line break
    EXPECT_EQ(fs::file_size(dir / "larkspan.log.1"), 10485700u);
    EXPECT_EQ(read_file(file), std::string(99, 'y') + "\n");
}

TEST(RotatingFileSink, KeepsFiveBackupsOldestLast)
{
    TempDir dir;
    const fs::path file = dir / "larkspan.log";
    auto sink = std::make_shared<RotatingFileSink>(file, 10, LOG_BACKUP_COUNT);
    sink->set_pattern("%v");
    spdlog::logger log("t", sink);
    for (int i = 0; i <= 6; ++i)
        log.info("line {}", i); // every line fills the file, so each next one rotates
    EXPECT_EQ(read_file(file), "line 6\n");
    EXPECT_EQ(read_file(dir / "larkspan.log.1"), "line 5\n");
    EXPECT_EQ(read_file(dir / "larkspan.log.5"), "line 1\n");
    EXPECT_FALSE(fs::exists(dir / "larkspan.log.6"));
}

TEST(RotatingFileSink, ConcurrentWritersNeverInterleave)
{
    TempDir dir;
    const fs::path file = dir / "larkspan.log";
    auto sink = std::make_shared<RotatingFileSink>(file, LOG_MAX_BYTES, LOG_BACKUP_COUNT);
    sink->set_pattern("%v");
    auto log = std::make_shared<spdlog::logger>("t", sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([log, t] {
            for (int i = 0; i < 500; ++i)
                log->info("{}", std::string(50, static_cast<char>('a' + t)));
        });
    for (auto& th : threads)
        th.join();
    for (const auto& line : lines_of(read_file(file)))
        ASSERT_EQ(line, std::string(50, line[0]));
}

TEST(Logger, UnwritableLogFolderFailsSetUp)
{
    TempDir dir;
    write_file(dir / "logs", "a file where the folder should be");
    EXPECT_THROW(setup_logger("Other", spdlog::level::info, dir.path()), std::runtime_error);
}
