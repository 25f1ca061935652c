#include "native_host/window_program_link.h"

#include "constants/platform.h"
#include "ffmpeg_manager/inherited_descriptors.h"
#include "logger/logger.h"
#include "single_instance/single_instance_manager.h"

#include <QDir>
#include <QProcess>

#include <thread>

namespace larkspan {

std::filesystem::path sibling_window_program()
{
    const std::filesystem::path folder = executable_dir();
#if defined(_WIN32)
    return folder / "larkspan.exe";
#elif defined(__APPLE__)
    // Inside the bundle the two are siblings; a build tree holds the bundle itself.
    std::error_code ec;
    if (!std::filesystem::exists(folder / "larkspan", ec)) {
        return folder / "larkspan.app" / "Contents" / "MacOS" / "larkspan";
    }
    return folder / "larkspan";
#else
    return folder / "larkspan";
#endif
}

bool start_window_program(const std::filesystem::path& program)
{
    QProcess process;
    process.setProgram(QString::fromStdWString(program.wstring()));
    process.setArguments({});
    // As a desktop launcher starts it, not in the folder the browser chose.
    process.setWorkingDirectory(QDir::homePath());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The program outlives the host: it must not keep the host's log file
    // or anything else of it open. Nothing else is started from here.
    mark_descriptors_close_on_exec();
    return process.startDetached();
}

bool deliver_to_window_program(const InstanceMessage& message, const WindowProgramLink& link)
{
    const auto log = get_logger("NativeHost");
    SingleInstanceManager channel(link.server_name);
    if (channel.send_data_to_existing(message)) {
        return true;
    }
    log->info("没有正在运行的窗口程序，启动 {}", link.program.string());
    if (!start_window_program(link.program)) {
        log->error("无法启动窗口程序 {}", link.program.string());
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + link.wait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(link.retry);
        if (channel.send_data_to_existing(message)) {
            return true;
        }
    }
    log->error("窗口程序在 {} 毫秒内没有应答", link.wait.count());
    return false;
}

} // namespace larkspan
