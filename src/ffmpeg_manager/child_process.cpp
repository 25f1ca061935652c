#include "ffmpeg_manager/child_process.h"

#include "ffmpeg_manager/inherited_descriptors.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

namespace larkspan {

namespace {

// Bounds what one write hands to QProcess, so its buffer stays small.
constexpr std::size_t kWriteChunk = 1 << 20;

} // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           ChildProcessOptions options)
    : process_(std::make_unique<QProcess>())
{
    QStringList args;
    for (const auto& argument : arguments)
        args << QString::fromStdString(argument);
    // A child that inherited the terminal would read keystrokes from it (or be
    // stopped when the program runs in the background).
    if (!options.pipe_input)
        process_->setStandardInputFile(QProcess::nullDevice());
    process_->setStandardOutputFile(QProcess::nullDevice());
    if (!options.capture_errors)
        process_->setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_UNIX
    process_->setChildProcessModifier(&mark_descriptors_close_on_exec);
#endif
    process_->start(QString::fromStdU16String(std::filesystem::absolute(program).u16string()), args);
    if (!process_->waitForStarted(-1))
        throw std::runtime_error(process_->errorString().toStdString());
}

ChildProcess::~ChildProcess()
{
    if (process_->state() != QProcess::NotRunning)
        kill();
}

bool ChildProcess::wait_for_exit(std::chrono::milliseconds limit)
{
    // waitForFinished() answers false for a process that ended earlier.
    if (process_->state() == QProcess::NotRunning)
        return true;
    return process_->waitForFinished(static_cast<int>(limit.count()));
}

void ChildProcess::kill()
{
    process_->kill();
    process_->waitForFinished(-1);
}

int ChildProcess::exit_code() const
{
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

bool ChildProcess::write_input(std::string_view data, std::chrono::milliseconds stall_limit)
{
    while (!data.empty()) {
        if (process_->state() == QProcess::NotRunning)
            return false;
        const auto size = std::min(data.size(), kWriteChunk);
        if (process_->write(data.data(), static_cast<qint64>(size)) != static_cast<qint64>(size))
            return false;
        data.remove_prefix(size);
        // Also drains the child's standard error, so it never blocks on it.
        while (process_->bytesToWrite() > 0) {
            if (!process_->waitForBytesWritten(static_cast<int>(stall_limit.count())))
                return false;
        }
    }
    return true;
}

void ChildProcess::close_input()
{
    process_->closeWriteChannel();
}

std::string ChildProcess::take_error_output()
{
    return process_->readAllStandardError().toStdString();
}

} // namespace larkspan
