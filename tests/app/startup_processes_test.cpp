// Start-up as whole processes: the built program twice (primary and second
// launches), and this test program re-run as the program to see the failure
// path of the FFmpeg check from inside.
#include "app/startup.h"

#include "constants/constants.h"
#include "support/ffmpeg_fixtures.h"
#include "support/temp_dir.h"
#include "task_store/task_store.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
using namespace larkspan;

namespace {

constexpr const char* CHILD_MODE = "LARKSPAN_APP_TEST_RUN_STARTUP";

// In the child: records what start-up shows and dismisses its message box.
void watch_startup_windows()
{
    auto* timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->inherits("larkspan::MainWindow")) {
                std::cerr << "CHILD: main window shown" << std::endl;
            }
        }
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::cerr << "CHILD: box " << box->icon() << " parent "
                      << (box->parentWidget() ? box->parentWidget()->metaObject()->className() : "none") << ": "
                      << box->text().toStdString() << std::endl;
            box->accept();
        }
    });
    timer->start(20);
}

// Runs before main: when this program is started as the child, it is the
// application itself, with its first argument as the only one.
const bool ran_as_program = [] {
    if (std::getenv(CHILD_MODE) == nullptr) {
        return false;
    }
    qAddPreRoutine([] { QTimer::singleShot(0, watch_startup_windows); });
    char name[] = "larkspan";
    char* argv[] = {name, nullptr};
    int argc = 1;
    const int status = run_application(argc, argv);
    std::fflush(nullptr);
    std::_Exit(status);
}();

// One sandbox per test: its own HOME, and its own temporary folder, in which
// the local server's socket lives.
class Sandbox {
public:
    Sandbox()
    {
        fs::create_directories(home());
        fs::create_directories(root_ / "tmp");
        const auto env = [this](const std::string& name) -> std::optional<std::string> {
            if (name == "HOME") {
                return home().string();
            }
            return std::nullopt;
        };
        constants_ = make_runtime_constants(OsKind::Other, env, home());
    }

    fs::path home() const { return root_.path() / "home"; }
    fs::path tmp() const { return root_.path() / "tmp"; }
    const RuntimeConstants& constants() const { return constants_; }
    fs::path ffmpeg() const { return constants_.TOOLS_DIR / constants_.FFMPEG_EXECUTABLE; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", CHILD_MODE}) {
            env.remove(QString::fromLatin1(name));
        }
        env.insert("HOME", QString::fromStdString(home().string()));
        env.insert("TMPDIR", QString::fromStdString(tmp().string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LANG", "C.UTF-8");
        return env;
    }

private:
    test::TempDir root_{"larkspan-startup"};
    RuntimeConstants constants_;
};

// A started process whose standard error is collected while the test waits.
class Program {
public:
    Program(const QString& executable, const QStringList& arguments, const QProcessEnvironment& env)
    {
        process_.setProcessEnvironment(env);
        process_.setProgram(executable);
        process_.setArguments(arguments);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start();
    }
    ~Program()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    std::string log()
    {
        log_ += process_.readAllStandardError().toStdString();
        return log_;
    }
    bool wait_for_log(const std::string& text, int limit_ms = 15000)
    {
        return QTest::qWaitFor([&] { return log().find(text) != std::string::npos; }, limit_ms);
    }
    bool wait_finished(int limit_ms = 15000)
    {
        const bool done = QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, limit_ms);
        log();
        return done;
    }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    int exit_code() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }

private:
    QProcess process_;
    std::string log_;
};

QString larkspan_binary()
{
    return QStringLiteral(LARKSPAN_BINARY_DIR "/larkspan");
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

} // namespace

TEST(StartupProcesses, SecondLaunchesForwardTheirLinkToThePrimaryAndExitZero)
{
    Sandbox box;
    test::write_shell_script(box.ffmpeg(), "exit 0\n");
    const fs::path stale = box.constants().DOWNLOADS_DIR / "Larkspan_TMPDIR_0101_000000_ABCD";
    fs::create_directories(stale);
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(48));
    // A folder nobody claims, but younger than a day, may still be written: kept.
    const fs::path recent = box.constants().DOWNLOADS_DIR / "Larkspan_TMPDIR_0101_000000_EFGH";
    fs::create_directories(recent);

    // larkspan://download?url=<http://127.0.0.1:9/first.m3u8>
    Program primary(larkspan_binary(), {"larkspan://download?url=aHR0cDovLzEyNy4wLjAuMTo5L2ZpcnN0Lm0zdTg"},
                    box.environment());
    ASSERT_TRUE(primary.wait_for_log("解析自定义协议: URL=http://127.0.0.1:9/first.m3u8")) << primary.log();
    const std::string started = primary.log();
    EXPECT_NE(started.find("成功启动本地服务器（主实例）"), std::string::npos);
    EXPECT_LT(started.find("启动主实例"), started.find("FFmpeg 可用"));
    EXPECT_LT(started.find("FFmpeg 可用"), started.find("解析自定义协议"));
    EXPECT_EQ(started.find("FFmpeg 不可用"), std::string::npos);
    EXPECT_FALSE(fs::exists(stale)); // swept by the primary instance
    EXPECT_TRUE(fs::exists(recent));

    // While the primary shows its dialog: a task folder of the running instance.
    const fs::path live = box.constants().DOWNLOADS_DIR / "Larkspan_TMPDIR_0202_000000_WXYZ";
    fs::create_directories(live);

    struct Launch {
        const char* what;
        QStringList arguments;
        const char* received = nullptr; // what the primary logs; nothing is sent without it
    };
    const Launch launches[] = {
        {"no argument", {}},
        {"link without url", {"larkspan://download?title=5Lit5paH"}},
        {"a file path", {"/tmp/video.m3u8"}},
        {"an option", {"--minimized"}},
        {"link with url and a Chinese title",
         {"larkspan://download?url=aHR0cDovLzEyNy4wLjAuMTo5L2EubTN1OA&title=5Lit5paH"},
         R"(从客户端接收数据: {"type": "launch_with_url", "m3u8_url": "http://127.0.0.1:9/a.m3u8", )"
         R"("title": "中文", "site": null, "pageurl": null})"},
        {"a plain address whose // a launcher reduced",
         {"HTTPS:/127.0.0.1:9/b.m3u8?t=1&u=2"},
         R"(从客户端接收数据: {"type": "launch_with_url", "m3u8_url": "HTTPS://127.0.0.1:9/b.m3u8?t=1&u=2", )"
         R"("title": null, "site": null, "pageurl": null})"},
    };
    for (const Launch& launch : launches) {
        const std::size_t before = primary.log().size();
        Program second(larkspan_binary(), launch.arguments, box.environment());
        ASSERT_TRUE(second.wait_finished()) << launch.what;
        EXPECT_EQ(second.exit_code(), 0) << launch.what;
        EXPECT_NE(second.log().find("已有实例在运行"), std::string::npos) << launch.what;
        EXPECT_EQ(second.log().find("启动主实例"), std::string::npos) << launch.what;
        EXPECT_EQ(second.log().find("收到来自现有实例的响应: OK") != std::string::npos, launch.received != nullptr)
            << launch.what << second.log();
        if (launch.received) {
            EXPECT_TRUE(primary.wait_for_log(launch.received, 3000)) << launch.what << primary.log();
        } else {
            QTest::qWait(1200); // longer than the server waits for a first byte
            const std::string added = primary.log().substr(before);
            EXPECT_EQ(added.find("SingleInstanceManager"), std::string::npos) << launch.what << added;
        }
    }
    EXPECT_EQ(count_of(primary.log(), "从客户端接收数据"), 2u);
    EXPECT_TRUE(fs::exists(live)); // second launches never sweep
    EXPECT_TRUE(primary.running());
}

// An open-with launcher passes a plain address: the primary opens the dialog
// with it, the slash a launcher dropped put back.
TEST(StartupProcesses, APlainAddressAsTheFirstArgumentOpensTheDialogWithIt)
{
    Sandbox box;
    test::write_shell_script(box.ffmpeg(), "exit 0\n");
    Program primary(larkspan_binary(), {"https:/127.0.0.1:9/p.m3u8"}, box.environment());
    ASSERT_TRUE(primary.wait_for_log("解析自定义协议: URL=https://127.0.0.1:9/p.m3u8, Title=, Site=, PageURL="))
        << primary.log();
    EXPECT_LT(primary.log().find("FFmpeg 可用"), primary.log().find("解析自定义协议"));
}

// The window program brings back its own tasks from the store in the
// per-user folder, and only its own: the command-line tool's stay its own.
TEST(StartupProcesses, ThePrimaryBringsBackItsOwnTasksFromTheStore)
{
    Sandbox box;
    test::write_shell_script(box.ffmpeg(), "exit 0\n");
    {
        TaskStore store(box.constants().CONFIG_DIR / "tasks.db");
        const auto put = [&](const char* name, const char* status, const char* owner, std::int64_t created) {
            StoredTask task;
            task.task_name = name;
            task.m3u8_url = "http://127.0.0.1:9/a.m3u8";
            task.save_filename = name;
            task.status = status;
            task.owner = owner;
            task.created_at = created;
            store.put_task(task);
        };
        put("0101_000000_DONE", "completed", "window", 100);
        put("0101_000001_FAIL", "failed", "window", 101);
        put("0101_000002_TERM", "paused", "cli", 102);
    }
    Program primary(larkspan_binary(), {}, box.environment());
    ASSERT_TRUE(primary.wait_for_log("恢复了 2 个任务")) << primary.log();
    EXPECT_LT(primary.log().find("启动主实例"), primary.log().find("恢复了 2 个任务"));
    EXPECT_TRUE(primary.running());
}

TEST(StartupProcesses, FailedFFmpegDownloadEndsWithTheCriticalBoxAndStatusOne)
{
    Sandbox box;
    // A broken FFmpeg, and a tools folder in which the download cannot even
    // begin: the failure comes at once, without the network.
    test::write_shell_script(box.ffmpeg(), "exit 1\n");
    test::write_file(box.constants().TOOLS_DIR / "temp_ffmpeg", "not a folder");

    QProcessEnvironment env = box.environment();
    env.insert(CHILD_MODE, "1");
    // And no FFmpeg on the search path to fall back to.
    env.insert("PATH", QString::fromStdString(box.tmp().string()));
    Program child(QCoreApplication::applicationFilePath(), {}, env);
    ASSERT_TRUE(child.wait_finished(30000)) << child.log();
    EXPECT_EQ(child.exit_code(), 1) << child.log();
    const std::string log = child.log();
    EXPECT_NE(log.find("FFmpeg 不可用，需要下载"), std::string::npos) << log;
    EXPECT_NE(log.find("下载/安装 FFmpeg 失败"), std::string::npos) << log;
    EXPECT_NE(log.find("PATH 中没有 FFmpeg"), std::string::npos) << log;
    // The box says how to provide one: the package, or where the program goes.
    const std::size_t box_line = log.find("CHILD: box 3 parent larkspan::MainWindow: ");
    ASSERT_NE(box_line, std::string::npos) << log;
    const std::string shown = log.substr(box_line, log.find('\n', box_line) - box_line);
    EXPECT_NE(shown.find("sudo apt install ffmpeg"), std::string::npos) << shown;
    EXPECT_NE(shown.find(box.constants().TOOLS_DIR.string()), std::string::npos) << shown;
    EXPECT_EQ(log.find("CHILD: main window shown"), std::string::npos) << log;
}

TEST(StartupProcesses, UnusableLogFolderStopsStartUpWithStatusOne)
{
    Sandbox box;
    test::write_file(box.constants().CONFIG_DIR, "a file where the folder belongs");
    Program program(larkspan_binary(), {}, box.environment());
    ASSERT_TRUE(program.wait_finished());
    EXPECT_EQ(program.exit_code(), 1);
    EXPECT_NE(program.log().find("Larkspan 无法启动"), std::string::npos) << program.log();
}

TEST(StartupProcesses, VersionAndHelpPrintAndEndBeforeAnySetUp)
{
    Sandbox box;
    struct Run {
        const char* argument;
        std::string starts_with;
    };
    const Run runs[] = {
        {"--version", std::string(APP_NAME) + " " + std::string(APP_VERSION) + "\n"},
        {"--help", "Usage: larkspan [LINK | URL]\n"},
    };
    for (const Run& run : runs) {
        QProcess process;
        process.setProcessEnvironment(box.environment());
        process.start(larkspan_binary(), {run.argument});
        ASSERT_TRUE(process.waitForFinished(15000)) << run.argument;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << run.argument;
        EXPECT_EQ(process.exitCode(), 0) << run.argument;
        const std::string out = process.readAllStandardOutput().toStdString();
        EXPECT_EQ(out.rfind(run.starts_with, 0), 0u) << run.argument << ": " << out;
        // No log line, no settings, no single-instance socket.
        EXPECT_EQ(process.readAllStandardError().toStdString(), "") << run.argument;
        EXPECT_TRUE(fs::is_empty(box.home())) << run.argument;
        EXPECT_TRUE(fs::is_empty(box.tmp())) << run.argument;
    }
}
